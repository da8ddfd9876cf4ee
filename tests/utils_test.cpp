#include "utils/utils.h"

#include <gtest/gtest.h>

#include <optional>

namespace drelmar {
namespace {

struct IntCase {
  const char* text;
  std::optional<std::int32_t> expected;  // nullopt: refused
};

class TextToInt32Test : public ::testing::TestWithParam<IntCase> {};

TEST_P(TextToInt32Test, ConvertsOrRefuses) {
  const IntCase& c = GetParam();
  std::int32_t value = 12345;
  const bool ok = TextToInt32(c.text, &value);
  ASSERT_EQ(ok, c.expected.has_value()) << "text: '" << c.text << "'";
  if (ok) {
    EXPECT_EQ(value, *c.expected) << "text: '" << c.text << "'";
  } else {
    EXPECT_EQ(value, 12345) << "a refused text must leave the output alone";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TextToInt32Test,
    ::testing::Values(
        IntCase{"7", 7}, IntCase{" 7", 7}, IntCase{"  11235", 11235}, IntCase{"+11235", 11235},
        IntCase{"-3", -3}, IntCase{"-0", 0}, IntCase{"007", 7}, IntCase{"$1F", 31},
        IntCase{"0x1F", 31}, IntCase{"0X1f", 31}, IntCase{"x1F", 31}, IntCase{"X1F", 31},
        IntCase{"$2BE3", 11235}, IntCase{"-$1F", -31}, IntCase{"$FFFFFFFF", -1},
        IntCase{"$0000000000FF", 255}, IntCase{"2147483647", 2147483647},
        IntCase{"-2147483648", INT32_MIN}, IntCase{"0", 0},
        // Refused.
        IntCase{"", std::nullopt}, IntCase{" ", std::nullopt}, IntCase{"7 ", std::nullopt},
        IntCase{"\t7", std::nullopt}, IntCase{"+", std::nullopt}, IntCase{"-", std::nullopt},
        IntCase{"$", std::nullopt}, IntCase{"0x", std::nullopt}, IntCase{"- 7", std::nullopt},
        IntCase{"+-7", std::nullopt}, IntCase{"112 35", std::nullopt}, IntCase{"1a", std::nullopt},
        IntCase{"$1G", std::nullopt}, IntCase{"2147483648", std::nullopt},
        IntCase{"-2147483649", std::nullopt}, IntCase{"$100000000", std::nullopt},
        IntCase{"99999999999999999999999999", std::nullopt}, IntCase{"b:c", std::nullopt},
        IntCase{"0x-1", std::nullopt}));

TEST(FormatAddressTextTest, DottedQuadWithPortOnlyInRange) {
  const IPv4Address ip = {192, 168, 0, 1};
  EXPECT_EQ(FormatAddressText(ip, 11235), "192.168.0.1:11235");
  EXPECT_EQ(FormatAddressText(ip, 0), "192.168.0.1:0");
  EXPECT_EQ(FormatAddressText(ip, 65535), "192.168.0.1:65535");
  EXPECT_EQ(FormatAddressText(ip, -1), "192.168.0.1");
  EXPECT_EQ(FormatAddressText(ip, 65536), "192.168.0.1");
  EXPECT_EQ(FormatAddressText({0, 0, 0, 0}, 0), "0.0.0.0:0");
  EXPECT_EQ(FormatAddressText({255, 255, 255, 255}, 1), "255.255.255.255:1");
}

TEST(TextFromCStringTest, StopsAtNulOrLengthAndNeverReadsPastIt) {
  const std::uint8_t data[] = {'a', 'b', 0, 'c', 'd', 'X'};
  EXPECT_EQ(TextFromCString(data, 6, 0), "ab");
  EXPECT_EQ(TextFromCString(data, 6, 2), "");
  EXPECT_EQ(TextFromCString(data, 6, 3), "cdX");
  EXPECT_EQ(TextFromCString(data, 5, 3), "cd") << "the length bounds the text";
  EXPECT_EQ(TextFromCString(data, 5, 5), "");
  EXPECT_EQ(TextFromCString(data, 5, 9), "");
}

TEST(UnscrambleTextTest, SubtractsOffsetModulo256AndRecoversTheStoredLine) {
  EXPECT_EQ(UnscrambleText("\x03\x04", 3), std::string("\x00\x01", 2));
  EXPECT_EQ(UnscrambleText("\x01", 2), "\xFF");
  EXPECT_EQ(UnscrambleText("", 7), "");
  const std::string line = "Drelmar \xCC\xEE\xED\xE8\xF2\xEE\xF0";
  std::string stored = line;
  for (char& c : stored) c = static_cast<char>(static_cast<std::uint8_t>(c) + 0x5A);
  EXPECT_EQ(UnscrambleText(stored, 0x5A), line);
}

}  // namespace
}  // namespace drelmar
