// The game's in-line colour codes. A text may hold "^" plus one of eight
// colour letters, "^" plus three digits (one per channel, 0..9 scaled to
// 0..255), and the tags "^clan <id>^" and "^icon <id>^", which show nothing
// but leave a gap. This is the one reader of them: the monitor draws with it,
// the terminal and the JSON of drelmar-query colour with it, and plain text
// strips with it.
#ifndef DRELMAR_TEXT_COLOURCODES_H_
#define DRELMAR_TEXT_COLOURCODES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelmar {

struct TColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const TColour&, const TColour&) = default;
};

inline constexpr TColour kWhite{255, 255, 255};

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

// What a coded text shows, in order, as ReadColourText finds it.
class ColourTextReader {
 public:
  virtual ~ColourTextReader() = default;
  // The characters from here on are in `colour`.
  virtual void Colour(TColour colour) = 0;
  // One character (a Windows-1251 byte) that shows.
  virtual void Character(char character) = 0;
  // A tag: nothing shows, but a gap is left.
  virtual void Gap() = 0;
};

// Reads `text` from its start, telling `reader` each code, character and
// tag.
void ReadColourText(std::string_view text, ColourTextReader& reader);

// `text` without its letter and digit codes. Tags are not recognised here.
std::string StripColourCodes(std::string_view text);

// A stretch of a coded text in one colour: UTF-8, a tag's gap as a space.
struct ColourRun {
  std::string text;
  TColour colour;
  friend bool operator==(const ColourRun&, const ColourRun&) = default;
};

// `coded` (Windows-1251) as the runs it is drawn in, from `start` on: each
// run as long as the colour stays, empty runs left out.
std::vector<ColourRun> ColourRuns(std::string_view coded, TColour start = kWhite);

// `colour` as "#rrggbb".
std::string RgbText(TColour colour);

}  // namespace drelmar

#endif  // DRELMAR_TEXT_COLOURCODES_H_
