// Colour-coded texts drawn on an abstract canvas, each character in the
// colour its codes give and each tag as a 4-pixel gap. It keeps no state.
#ifndef DRELMAR_TEXT_COLOURTEXT_H_
#define DRELMAR_TEXT_COLOURTEXT_H_

#include <string_view>

#include "text/colourcodes.h"

namespace drelmar {

// The drawing surface. It belongs to the caller, who also chooses the font and
// the background colour.
class ColourCanvas {
 public:
  virtual ~ColourCanvas() = default;
  virtual void SetFontColour(TColour colour) = 0;
  // Draws `text` (Windows-1251 bytes) with its top-left corner at (x, y), the
  // character cells filled with the current background colour.
  virtual void TextOut(int x, int y, std::string_view text) = 0;
  // Width in pixels of `text` in the current font.
  virtual int TextWidth(std::string_view text) = 0;
};

// Draws `text` from (x, y) to the right one character at a time, starting in
// `start` (white, unless the caller draws a text of its own) and switching
// colour at each code. The canvas's font colour is left as the last code set
// it.
void DrawColourText(ColourCanvas& canvas, int x, int y, std::string_view text,
                    TColour start = kWhite);

}  // namespace drelmar

#endif  // DRELMAR_TEXT_COLOURTEXT_H_
