// The game's in-line colour codes. A text may hold "^" plus one of eight
// colour letters, "^" plus three digits (one per channel, 0..9 scaled to
// 0..255), and the tags "^clan <id>^" and "^icon <id>^", which draw nothing
// but leave a 4-pixel gap. This module draws such texts on an abstract canvas
// and strips them for plain-text controls. It keeps no state.
#ifndef DRELMAR_UI_COLOURTEXT_H_
#define DRELMAR_UI_COLOURTEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelmar {

struct TColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const TColour&, const TColour&) = default;
};

inline constexpr TColour kWhite{255, 255, 255};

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

// The colour of one of the letters r g b k w y m c; false for any other byte.
bool ColourOfLetter(char letter, TColour* colour);

// Whether a letter code ("^" and a colour letter) starts at `pos`.
bool MatchLetterCode(std::string_view text, std::size_t pos, TColour* colour);
// Whether a digit code ("^" and three digits) starts at `pos`.
bool MatchDigitCode(std::string_view text, std::size_t pos, TColour* colour);
// Whether a "^clan " tag closed by "^" starts at `pos`; `*end` is then the
// position just past the closing "^".
bool MatchClanTag(std::string_view text, std::size_t pos, std::size_t* end);
// The same for "^icon ".
bool MatchIconTag(std::string_view text, std::size_t pos, std::size_t* end);

// Draws `text` from (x, y) to the right one character at a time, starting in
// `start` (white, unless the caller draws a text of its own) and switching
// colour at each code. The canvas's font colour is left as the last code set
// it.
void DrawColourText(ColourCanvas& canvas, int x, int y, std::string_view text,
                    TColour start = kWhite);

// `text` without its letter and digit codes. Tags are not recognised here.
std::string StripColourCodes(std::string_view text);

}  // namespace drelmar

#endif  // DRELMAR_UI_COLOURTEXT_H_
