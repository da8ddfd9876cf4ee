/*
 * Formats IPv4 addresses and ports as text, cuts NUL-ended strings out of byte buffers, undoes a
 * fixed byte offset, converts Windows-1251 bytes to UTF-8 and parses integer texts.
 * FormatAddressText builds on FormatDottedQuad, Windows1251ToUtf8 on the lookup in
 * Windows1251ToUnicode, and TextToInt32 on HexDigitValue; none keeps state between calls.
 */
#include "utils.h"

#include <cstring>

namespace drelmar {

// Writes each octet without leading zeros but keeps inner ones: 205 gives '2', then 205 / 10 % 10
// = 0 gives '0', then '5'; 7 gives '7' alone. Four three-digit octets and three dots make at most
// 15 bytes.
std::size_t FormatDottedQuad(const IPv4Address& ip, char* out) {
  char* at = out;
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i > 0) *at++ = '.';
    const unsigned octet = ip[i];
    if (octet >= 100) *at++ = static_cast<char>('0' + octet / 100);
    if (octet >= 10) *at++ = static_cast<char>('0' + octet / 10 % 10);
    *at++ = static_cast<char>('0' + octet % 10);
  }
  return static_cast<std::size_t>(at - out);
}

std::string FormatAddressText(const IPv4Address& ip, std::int32_t port) {
  char dotted[kDottedQuadMaxLength];
  std::string text(dotted, FormatDottedQuad(ip, dotted));
  // A negative port or one above 65535, such as -1, leaves the colon out.
  if (port >= 0 && port <= 65535) {
    text += ':';
    text += std::to_string(port);
  }
  return text;
}

std::string_view TextFromCString(const std::uint8_t* data, std::size_t length, std::size_t start) {
  if (start >= length) return {};
  const auto* begin = reinterpret_cast<const char*>(data) + start;
  const std::size_t available = length - start;
  // The search is bounded by the bytes left, so a buffer with no NUL yields everything from start
  // to length.
  const void* nul = std::memchr(begin, 0, available);
  const std::size_t size =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : available;
  return {begin, size};
}

std::string UnscrambleText(std::string_view stored, std::uint8_t offset) {
  std::string plain(stored);
  // The cast to an unsigned byte makes the subtraction wrap: 0x05 less 0x10 is 0xF5.
  for (char& c : plain) c = static_cast<char>(static_cast<std::uint8_t>(c) - offset);
  return plain;
}

namespace {

// Bytes 0x80 to 0xFF; below them Windows-1251 is ASCII.
constexpr char16_t kWindows1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

char32_t Windows1251ToUnicode(std::uint8_t byte) {
  return byte < 0x80 ? byte : kWindows1251High[byte - 0x80];
}

std::string Windows1251ToUtf8(std::string_view text) {
  std::string utf8;
  // Only a starting guess: a code of 0x800 or more takes three bytes and the string grows past it.
  // None needs four, since the table holds 16-bit values.
  utf8.reserve(text.size() * 2);
  for (char c : text) {
    const char32_t code = Windows1251ToUnicode(static_cast<std::uint8_t>(c));
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two-byte form: code 0x100 gives 0xC4 then 0x80.
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (code >> 12));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

bool TextToInt32(std::string_view text, std::int32_t* out) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    // Reached only with a second character present, so "0" alone stays decimal zero, while "0x"
    // alone ends here with no digits and fails below.
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return false;  // empty, a sign alone, or a bare prefix

  // Accumulate in 64 bits and stop as soon as the value leaves its range, so
  // arbitrarily long digit runs cannot overflow.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit =
        hex ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so the 64-bit value never exceeds the limit times 16 plus 15 and
    // cannot wrap.
    if (value > limit) return false;
  }

  auto pattern = static_cast<std::uint32_t>(value);
  // Unsigned negation keeps -2147483648 defined: 0x80000000 negates to itself, and "-$1" gives
  // 0xFFFFFFFF, which is -1.
  if (negative) pattern = 0u - pattern;
  *out = static_cast<std::int32_t>(pattern);
  return true;
}

}  // namespace drelmar
