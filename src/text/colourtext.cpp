/*
 * Draws a coded text by feeding ReadColourText into a reader that passes colour changes to the
 * canvas, draws each shown byte on its own, and moves x right by that byte's width, or by kTagGap
 * for a tag.
 */
#include "text/colourtext.h"

namespace drelmar {

namespace {

// Tags leave this gap whatever their identifier.
constexpr int kTagGap = 4;

class CanvasWriter final : public ColourTextReader {
 public:
  CanvasWriter(ColourCanvas& canvas, int x, int y) : canvas_(canvas), x_(x), y_(y) {}
  void Colour(TColour colour) override { canvas_.SetFontColour(colour); }
  void Character(char character) override {
    const std::string_view text(&character, 1);
    canvas_.TextOut(x_, y_, text);
    x_ += canvas_.TextWidth(text);
  }
  void Gap() override { x_ += kTagGap; }

 private:
  ColourCanvas& canvas_;
  int x_;
  int y_;
};

}  // namespace

void DrawColourText(ColourCanvas& canvas, int x, int y, std::string_view text, TColour start) {
  // Set before reading, so characters ahead of any code are drawn in `start`.
  canvas.SetFontColour(start);
  CanvasWriter writer(canvas, x, y);
  ReadColourText(text, writer);
}

}  // namespace drelmar
