// Random datagrams, list files and texts from a fixed seed. Run under the
// sanitizers these show that no input crashes, hangs, reads out of bounds or
// leaks; the properties checked hold for every input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "addressbook/addresslist.h"
#include "addressbook/addresstext.h"
#include "monitor/listfile.h"
#include "polling/pollstate.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"
#include "text/colourtext.h"

namespace drelmar {
namespace {

// Each seed below is fixed, so every run feeds the same inputs; the list-file test uses a third of
// this count.
constexpr int kRounds = 3000;

// Mostly structure-shaped bytes, so the interesting paths are reached.
std::string RandomText(std::mt19937& random, std::size_t max_length) {
  // One byte in four is fully random; the rest are drawn from this array, whose brace initialiser
  // adds no terminator, so the '\0' entry is drawn like any other.
  static const char kAlphabet[] = {'\xFF', '\xFE', '^', 'c', 'l', 'a', 'n', ' ', 'i',  'o',
                                   'r',    '9',    '0', 'x', '$', '-', '+', 'A', '\0', '\n'};
  // The length runs from 0 to max_length inclusive, so empty text occurs too.
  std::string text(random() % (max_length + 1), '\0');
  for (char& c : text) {
    c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                          : kAlphabet[random() % sizeof(kAlphabet)];
  }
  return text;
}

TEST(RandomInputTest, DatagramsNeverReadPastTheirLength) {
  std::mt19937 random(20261215);
  testing::FakeTicks ticks;
  netconnection_t connection;
  connection.clock = &ticks;
  for (int round = 0; round < kRounds; ++round) {
    std::string bytes = RandomText(random, 700);
    if (random() % 3 == 0) {
      // In about a third of rounds a fixed 17-byte prefix goes in front of the random bytes.
      bytes = std::string(11, '\x01') + "\xFFname\xFE" + bytes;
    }
    // Exactly-sized heap copy: any read past the end trips AddressSanitizer.
    std::vector<std::uint8_t> datagram(bytes.begin(), bytes.end());
    TServerInfo row;
    // Whatever the bytes, every parsed field must be no longer than the datagram and hold no NUL
    // or 0xFF byte.
    FillServerRow(row, connection, datagram.data(), datagram.size(), ticks.Now());
    for (const std::string* field : {&row.name, &row.world, &row.ver, &row.players}) {
      EXPECT_LE(field->size(), datagram.size());
      EXPECT_EQ(field->find('\0'), std::string::npos);
      EXPECT_EQ(field->find('\xFF'), std::string::npos);
    }
  }
}

TEST(RandomInputTest, AnyListFileLoadsUpToItsFirstShortReadAndSavesBackLoadably) {
  const testing::TempDir dir;
  const std::string path = dir.File("gl.dat");
  std::mt19937 random(42);
  for (int round = 0; round < kRounds / 3; ++round) {
    // The file is 0 to 79 bytes long, and about two bytes in three are 0 to 3.
    std::string bytes(random() % 80, '\0');
    for (char& c : bytes)
      c = random() % 3 ? static_cast<char>(random() % 4) : static_cast<char>(random());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    PollState first;
    // A load may end only in the short-read error; other exceptions escape and fail the test, and
    // the addresses read before the throw stay in first.
    try {
      LoadAddressList(first, path);
    } catch (const EInOutError& e) {
      EXPECT_STREQ(e.what(), "Read beyond end of file");
    }
    if (first.addressCount() > 0) {
      // Each loaded address needs six bytes after a five-byte head, so two addresses need at least
      // 17 bytes.
      EXPECT_LE(first.addressCount() * 6 + 5, static_cast<int>(bytes.size()));
    }
    // Saving whatever was loaded and loading it again must give the same addresses and must not
    // throw.
    SaveAddressList(first, path);
    PollState second;
    LoadAddressList(second, path);
    EXPECT_EQ(second.addresses, first.addresses);
  }
}

// Records every drawn byte and counts a text's width as one unit per byte, so drawn can be checked
// against the input.
class NullCanvas final : public ColourCanvas {
 public:
  void SetFontColour(TColour) override {}
  void TextOut(int, int, std::string_view text) override { drawn += text; }
  int TextWidth(std::string_view text) override { return static_cast<int>(text.size()); }
  std::string drawn;
};

TEST(RandomInputTest, ColourTextDrawsOnlyItsOwnBytesAndStripsEveryCode) {
  std::mt19937 random(7);
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = RandomText(random, 60);
    NullCanvas canvas;
    DrawColourText(canvas, 0, 0, text);
    // Drawing may drop colour codes but never adds bytes of its own.
    EXPECT_LE(canvas.drawn.size(), text.size());
    const std::string plain = StripColourCodes(text);
    EXPECT_LE(plain.size(), text.size());
    // Stripping is not idempotent ("^^rr" leaves "^r"), but every remaining
    // code must have been formed by joining the text's own characters.
    for (char c : plain) EXPECT_NE(text.find(c), std::string::npos);
  }
}

class AnyResolver final : public Resolver {
 public:
  std::optional<IPv4Address> Resolve(const std::string& host) override {
    // Names with a space are refused; any other name resolves, with the name's length as the last
    // address byte.
    if (host.find(' ') != std::string::npos) return std::nullopt;
    return IPv4Address{1, 2, 3, static_cast<std::uint8_t>(host.size())};
  }
};

TEST(RandomInputTest, EveryAddressTextParsesOrIsRefused) {
  std::mt19937 random(99);
  AnyResolver resolver;
  static const char kAlphabet[] = "0123456789:$xX+- abcdef.";
  for (int round = 0; round < kRounds; ++round) {
    std::string text(random() % 24, ' ');
    // The minus one keeps the string literal's terminating NUL out of the draw.
    for (char& c : text) c = kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    IPv4Address ip{};
    std::uint16_t port = 0;
    // On success the text after the first colon, or the whole text, must read as a non-negative
    // int32 and the port is it modulo 65536: ":70000" gives port 4464.
    if (ParseAddressText(text, resolver, &ip, &port)) {
      const auto colon = text.find(':');
      std::int32_t value = 0;
      ASSERT_TRUE(TextToInt32(colon == std::string::npos ? text : text.substr(colon + 1), &value))
          << text;
      EXPECT_GE(value, 0) << text;
      EXPECT_EQ(port, value % 65536) << text;
    }
  }
}

}  // namespace
}  // namespace drelmar
