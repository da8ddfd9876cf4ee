/*
 * Finds the game's colour codes and tags in Windows-1251 text and turns them into reader events,
 * plain text or coloured runs. ReadColourText walks the text once, trying a tag first, then a
 * letter code, then a digit code, and otherwise passes the byte on as shown. StripColourCodes
 * walks the same way but knows no tags. ColourRuns gathers the reader's events into UTF-8 runs of
 * one colour each.
 */
#include "text/colourcodes.h"

#include <cstdio>

#include "text/windows1251.h"

namespace drelmar {

namespace {

constexpr char kCodeMark = '^';

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// 0..9 onto 0..255, rounding down (2 gives 56, 5 gives 141).
std::uint8_t ChannelOfDigit(char digit) {
  return static_cast<std::uint8_t>((digit - '0') * 255 / 9);
}

// True when `prefix` starts at pos and a '^' follows before any space: "^clan 12^x" at 0 gives end
// 9. A space, or the end of the text, before a closing '^' means no tag.
bool MatchTag(std::string_view text, std::size_t pos, std::string_view prefix, std::size_t* end) {
  if (text.size() < pos + prefix.size() || text.substr(pos, prefix.size()) != prefix) return false;
  for (std::size_t i = pos + prefix.size(); i < text.size(); ++i) {
    if (text[i] == ' ') return false;
    if (text[i] == kCodeMark) {
      *end = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ColourOfLetter(char letter, TColour* colour) {
  switch (letter) {
    case 'r':
      *colour = {255, 76, 76};
      return true;
    case 'g':
      *colour = {0, 255, 0};
      return true;
    case 'b':
      *colour = {76, 76, 255};
      return true;
    case 'k':
      *colour = {0, 0, 0};
      return true;
    case 'w':
      *colour = {255, 255, 255};
      return true;
    case 'y':
      *colour = {255, 255, 25};
      return true;
    case 'm':
      *colour = {255, 0, 255};
      return true;
    case 'c':
      *colour = {0, 255, 255};
      return true;
    default:
      return false;
  }
}

bool MatchLetterCode(std::string_view text, std::size_t pos, TColour* colour) {
  // Needs two bytes from pos; after a '^' with an unknown letter, the caller still tries a digit
  // code.
  return text.size() >= pos + 2 && text[pos] == kCodeMark && ColourOfLetter(text[pos + 1], colour);
}

bool MatchDigitCode(std::string_view text, std::size_t pos, TColour* colour) {
  // "^295" gives {56, 255, 141}; fewer than three digits after the '^' match nothing.
  if (text.size() < pos + 4 || text[pos] != kCodeMark) return false;
  if (!IsDigit(text[pos + 1]) || !IsDigit(text[pos + 2]) || !IsDigit(text[pos + 3])) return false;
  *colour = {ChannelOfDigit(text[pos + 1]), ChannelOfDigit(text[pos + 2]),
             ChannelOfDigit(text[pos + 3])};
  return true;
}

bool MatchClanTag(std::string_view text, std::size_t pos, std::size_t* end) {
  return MatchTag(text, pos, "^clan ", end);
}

bool MatchIconTag(std::string_view text, std::size_t pos, std::size_t* end) {
  return MatchTag(text, pos, "^icon ", end);
}

void ReadColourText(std::string_view text, ColourTextReader& reader) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = 0;
    TColour colour;
    // Tags come before letter codes because 'c' is a colour letter: tried later, "^clan 5^" would
    // read as a cyan code followed by "lan 5^".
    if (MatchClanTag(text, pos, &end) || MatchIconTag(text, pos, &end)) {
      pos = end;
      reader.Gap();
    } else if (MatchLetterCode(text, pos, &colour)) {
      reader.Colour(colour);
      pos += 2;
    } else if (MatchDigitCode(text, pos, &colour)) {
      reader.Colour(colour);
      pos += 4;
    } else {
      // Anything else, a '^' that starts no code included, shows as itself.
      reader.Character(text[pos]);
      pos += 1;
    }
  }
}

std::string StripColourCodes(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    TColour colour;
    // Tags are not tried here, so "^clan 5^" loses only "^c" as a cyan code and leaves "lan 5^".
    if (MatchLetterCode(text, pos, &colour)) {
      pos += 2;
    } else if (MatchDigitCode(text, pos, &colour)) {
      pos += 4;
    } else {
      plain += text[pos++];
    }
  }
  return plain;
}

std::vector<ColourRun> ColourRuns(std::string_view coded, TColour start) {
  // Starts a new run only when a character is added in a colour other than the last run's, so a
  // code with nothing shown after it adds no run, and codes that repeat the same colour keep one
  // run.
  class RunCollector final : public ColourTextReader {
   public:
    explicit RunCollector(TColour start) : colour_(start) {}
    void Colour(TColour colour) override { colour_ = colour; }
    // Each byte is decoded on its own, which works because Windows-1251 has one byte per
    // character.
    void Character(char character) override { Add({&character, 1}); }
    // A tag's gap becomes one space in the current colour.
    void Gap() override { Add(" "); }
    std::vector<ColourRun> runs;

   private:
    void Add(std::string_view text) {
      if (runs.empty() || runs.back().colour != colour_) runs.push_back({"", colour_});
      runs.back().text += Windows1251ToUtf8(text);
    }
    TColour colour_;
  } collector(start);
  ReadColourText(coded, collector);
  return std::move(collector.runs);
}

std::string RgbText(TColour colour) {
  // "#rrggbb" is seven characters plus the terminating null, which fills the buffer exactly; each
  // channel promotes to int and prints as two hex digits.
  char text[8];
  std::snprintf(text, sizeof(text), "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

}  // namespace drelmar
