/*
 * Checks the colour-code functions against a canvas that records each TextOut call together with
 * the font colour in force at that moment. DrawColourText is driven through a table of coded
 * strings, and each case is checked for the characters drawn, their colour, the colour left on the
 * canvas and where drawing began. The detail tests trace exact x advances and show that each call
 * starts white. The last three tests cover StripColourCodes, ColourRuns with RgbText, and the
 * single-code recognisers.
 */
#include "text/colourtext.h"

#include <gtest/gtest.h>

#include <vector>

namespace drelmar {
namespace {

// Records what is drawn. Widths differ by character so a wrong advance shows.
class RecordingCanvas final : public ColourCanvas {
 public:
  // One TextOut call with the colour set before it; the defaulted == lets a whole vector of calls
  // be compared at once.
  struct Drawn {
    int x, y;
    std::string text;
    TColour colour;
    bool operator==(const Drawn&) const = default;
  };

  void SetFontColour(TColour c) override { colour = c; }
  void TextOut(int x, int y, std::string_view text) override {
    drawn.push_back({x, y, std::string(text), colour});
  }
  int TextWidth(std::string_view text) override {
    int width = 0;
    // The cast keeps bytes such as \xC0 non-negative, so the extra is always 0 to 2: 'a' (97) is 6
    // wide and 'b' (98) is 7 wide.
    for (char c : text) width += 5 + static_cast<std::uint8_t>(c) % 3;
    return width;
  }

  // The drawn characters joined, for cases where positions are not the point.
  std::string Text() const {
    std::string all;
    for (const auto& d : drawn) all += d.text;
    return all;
  }

  // Not among the colours any case expects, so a call that never set the colour cannot pass.
  TColour colour{1, 2, 3};
  std::vector<Drawn> drawn;
};

// The colours the cases show for ^r, ^g, ^c and ^000.
constexpr TColour kRed{255, 76, 76}, kGreen{0, 255, 0}, kCyan{0, 255, 255}, kBlack{0, 0, 0};

struct DrawCase {
  const char* text;
  const char* drawn;     // all characters drawn, in order
  TColour drawn_colour;  // colour of every drawn character
  TColour final_colour;  // font colour left on the canvas
  // With -1 the position check is skipped, since nothing was drawn.
  int first_x;           // x of the first drawn character (-1: none drawn)
};

class DrawColourTextTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawColourTextTest, DrawsCharactersInTheirColours) {
  const DrawCase& c = GetParam();
  RecordingCanvas canvas;
  // x starts at 100, so a case expecting 104 shows a matched tag drawing nothing and moving x by
  // 4.
  DrawColourText(canvas, 100, 7, c.text);
  EXPECT_EQ(canvas.Text(), c.drawn) << c.text;
  for (const auto& d : canvas.drawn) {
    EXPECT_EQ(d.colour, c.drawn_colour) << c.text << " at '" << d.text << "'";
    EXPECT_EQ(d.y, 7);
    EXPECT_EQ(d.text.size(), 1u) << "one character at a time";
  }
  EXPECT_EQ(canvas.colour, c.final_colour) << c.text;
  if (c.first_x >= 0) {
    ASSERT_FALSE(canvas.drawn.empty());
    EXPECT_EQ(canvas.drawn[0].x, c.first_x) << c.text;
  }
}

// A digit d becomes d*255/9 truncated, so ^258 gives 2*255/9=56, 5*255/9=141 and 8*255/9=226.
// Fewer than three digits, uppercase letters and unknown letters are drawn as text. A tag without
// its closing ^ is not a tag, so ^clan falls back to ^c, which is cyan.
INSTANTIATE_TEST_SUITE_P(
    Codes, DrawColourTextTest,
    ::testing::Values(
        DrawCase{"", "", kWhite, kWhite, -1}, DrawCase{"abc^", "abc^", kWhite, kWhite, 100},
        DrawCase{"^x", "^x", kWhite, kWhite, 100}, DrawCase{"^R", "^R", kWhite, kWhite, 100},
        DrawCase{"ab^12", "ab^12", kWhite, kWhite, 100}, DrawCase{"^999", "", kWhite, kWhite, -1},
        DrawCase{"^000", "", kWhite, kBlack, -1},
        DrawCase{"^900Red", "Red", {255, 0, 0}, {255, 0, 0}, 100},
        DrawCase{"^1234", "4", {28, 56, 85}, {28, 56, 85}, 100},
        DrawCase{"^258x", "x", {56, 141, 226}, {56, 141, 226}, 100},
        DrawCase{"^clan 12^name", "name", kWhite, kWhite, 104},
        DrawCase{"^clan 12 name", "lan 12 name", kCyan, kCyan, 100},
        DrawCase{"^clan 1 2^X", "lan 1 2^X", kCyan, kCyan, 100},  // a space ends the tag
        DrawCase{"^icon 1 2^X", "^icon 1 2^X", kWhite, kWhite, 100},
        DrawCase{"^clan ", "lan ", kCyan, kCyan, 100}, DrawCase{"^clan", "lan", kCyan, kCyan, 100},
        DrawCase{"^icon 12 name", "^icon 12 name", kWhite, kWhite, 100},
        DrawCase{"^icon", "^icon", kWhite, kWhite, 100},
        DrawCase{"^icon 7^Bob", "Bob", kWhite, kWhite, 104},
        DrawCase{"^clan ^", "", kWhite, kWhite, -1},
        DrawCase{"^clan 12^rX", "rX", kWhite, kWhite, 104},
        DrawCase{"^clan 12^^rX", "X", kRed, kRed, 104},
        DrawCase{"^r^clan 1^A", "A", kRed, kRed, 104}, DrawCase{"^r^g", "", kWhite, kGreen, -1},
        DrawCase{"\xC0\xFF", "\xC0\xFF", kWhite, kWhite, 100}));

TEST(DrawColourTextDetailTest, AdvancesByEachCharactersWidthAndMixesColours) {
  RecordingCanvas canvas;
  // "^1" is not a code, so ^ and 1 are drawn white. Each of '^', '1' and 'a' is 6 wide, giving x
  // values 10, 16, 22 and 28. The tag and the final ^c draw nothing.
  DrawColourText(canvas, 10, 0, "^1^rab^clan x^^c");
  using D = RecordingCanvas::Drawn;
  EXPECT_EQ(canvas.drawn,
            (std::vector<D>{{10, 0, "^", kWhite},
                            {10 + 5 + '^' % 3, 0, "1", kWhite},
                            {10 + 5 + '^' % 3 + 5 + '1' % 3, 0, "a", kRed},
                            {10 + 5 + '^' % 3 + 5 + '1' % 3 + 5 + 'a' % 3, 0, "b", kRed}}));
  EXPECT_EQ(canvas.colour, kCyan) << "a code at the end still sets the colour";
}

TEST(DrawColourTextDetailTest, EveryCallStartsWhite) {
  RecordingCanvas canvas;
  // The canvas keeps red from this call, yet the next call still draws white.
  DrawColourText(canvas, 0, 0, "abc^r");
  EXPECT_EQ(canvas.colour, kRed);
  DrawColourText(canvas, 0, 0, "z");
  EXPECT_EQ(canvas.drawn.back().colour, kWhite);
  DrawColourText(canvas, 0, 0, "^^r");
  EXPECT_EQ(canvas.drawn.back(), (RecordingCanvas::Drawn{0, 0, "^", kWhite}));
  EXPECT_EQ(canvas.colour, kRed);
}

TEST(StripColourCodesTest, RemovesLetterAndDigitCodesOnly) {
  // Only ^letter and ^ddd codes go. Tags stay whole, except for a letter code found inside them,
  // as ^c in ^clan or ^y after ^icon x.
  const std::pair<const char*, const char*> cases[] = {{"^rHello ^999World", "Hello World"},
                                                       {"^clan 12^name", "lan 12^name"},
                                                       {"^icon 7^Bob", "^icon 7^Bob"},
                                                       {"abc^", "abc^"},
                                                       {"^^r", "^"},
                                                       {"", ""},
                                                       {"^icon x^y", "^icon x"},
                                                       {"^12", "^12"},
                                                       {"^R^x", "^R^x"},
                                                       {"^123^456", ""}};
  for (const auto& [text, plain] : cases) EXPECT_EQ(StripColourCodes(text), plain) << text;
}

// The runs a web page or a JSON reader draws must be what the monitor draws:
// the same colours, a tag as a gap, and Windows-1251 turned into UTF-8.
TEST(ColourRunsTest, FollowTheCodesAsTheMonitorDraws) {
  struct Case {
    const char* coded;
    std::vector<ColourRun> runs;
  };
  const TColour kGrey{198, 198, 198};
  // 777 gives 7*255/9=198 for each channel. Runs of one colour merge, runs with no text are
  // dropped, and a tag becomes a single space.
  const Case cases[] = {
      {"", {}},
      {"^r^g", {}},
      {"plain", {{"plain", kWhite}}},
      {"^rRed^777x", {{"Red", kRed}, {"x", kGrey}}},
      {"^rA^rB^gC", {{"AB", kRed}, {"C", kGreen}}},
      {"^clan 12^Bob", {{" Bob", kWhite}}},
      {"^1^rab", {{"^1", kWhite}, {"ab", kRed}}},
      {"\xcf\xf0\xe8^c\xe2\xe5\xf2", {{"При", kWhite}, {"вет", kCyan}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ColourRuns(c.coded), c.runs) << c.coded;
  // The second argument replaces white as the starting colour.
  EXPECT_EQ(ColourRuns("x", kBlack), (std::vector<ColourRun>{{"x", kBlack}}));
  EXPECT_EQ(RgbText(kRed), "#ff4c4c");
  EXPECT_EQ(RgbText(TColour{0, 10, 255}), "#000aff");
}

TEST(RecogniserTest, TagsNeedTheirPrefixAndClosingMark) {
  std::size_t end = 0;
  // end is the index just past the closing ^: the tag spans indices 2 to 10, so end is 11.
  EXPECT_TRUE(MatchClanTag("xx^clan ab^yy", 2, &end));
  EXPECT_EQ(end, 11u);
  EXPECT_FALSE(MatchClanTag("^Clan ab^", 0, &end));
  EXPECT_FALSE(MatchClanTag("^clan ab", 0, &end));
  EXPECT_FALSE(MatchIconTag("^clan a^", 0, &end));
  // An empty name still matches, ending at 7.
  EXPECT_TRUE(MatchIconTag("^icon ^", 0, &end));
  EXPECT_EQ(end, 7u);
  TColour colour;
  EXPECT_FALSE(MatchLetterCode("^", 0, &colour));
  EXPECT_FALSE(MatchDigitCode("^12", 0, &colour));
  EXPECT_FALSE(MatchDigitCode("^1a3", 0, &colour));
  EXPECT_FALSE(ColourOfLetter('R', &colour));
  EXPECT_TRUE(ColourOfLetter('y', &colour));
  EXPECT_EQ(colour, (TColour{255, 255, 25}));
}

}  // namespace
}  // namespace drelmar
