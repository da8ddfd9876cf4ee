// Any text draws and strips without reading outside it. Drawing shows only
// the text's own bytes, in order; without tags it shows exactly what
// stripping keeps, and stripping keeps only bytes of the text, in order.
#include <string>
#include <string_view>

#include "text/colourtext.h"

namespace {

class RecordingCanvas final : public drelmar::ColourCanvas {
 public:
  void SetFontColour(drelmar::TColour) override {}
  void TextOut(int, int, std::string_view text) override { drawn += text; }
  int TextWidth(std::string_view text) override { return static_cast<int>(text.size()); }
  std::string drawn;
};

// Whether `part` is `whole` with some bytes left out.
bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (char c : whole) {
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the text's bytes on the heap: a read outside them is caught.
  const std::string text(reinterpret_cast<const char*>(data), size);
  RecordingCanvas canvas;
  drelmar::DrawColourText(canvas, 0, 0, text);
  const std::string plain = drelmar::StripColourCodes(text);

  if (!IsSubsequence(canvas.drawn, text)) __builtin_trap();
  if (!IsSubsequence(plain, text)) __builtin_trap();
  const bool has_tag_prefix =
      text.find("^clan ") != std::string::npos || text.find("^icon ") != std::string::npos;
  if (!has_tag_prefix && canvas.drawn != plain) __builtin_trap();
  return 0;
}
