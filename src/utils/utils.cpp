/*
 * Implements the address, buffer and number helpers declared in utils.h: dotted quads with an
 * optional port, bounded NUL-ended text, byte unscrambling and integer parsing. FormatAddressText
 * builds on FormatDottedQuad and TextToInt32 on HexDigitValue; each function works only on its
 * arguments.
 */
#include "utils/utils.h"

#include <cstring>

namespace drelmar {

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
  // kDottedQuadMaxLength bytes hold the longest quad, and the string takes just the returned
  // length, since no NUL is written.
  char dotted[kDottedQuadMaxLength];
  std::string text(dotted, FormatDottedQuad(ip, dotted));
  if (port >= 0 && port <= 65535) {
    text += ':';
    text += std::to_string(port);
  }
  return text;
}

std::string_view TextFromCString(const std::uint8_t* data, std::size_t length, std::size_t start) {
  // Checked first so that begin never points past the buffer.
  if (start >= length) return {};
  const auto* begin = reinterpret_cast<const char*>(data) + start;
  const std::size_t available = length - start;
  const void* nul = std::memchr(begin, 0, available);
  const std::size_t size =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : available;
  return {begin, size};
}

std::string UnscrambleText(std::string_view stored, std::uint8_t offset) {
  std::string plain(stored);
  for (char& c : plain) c = static_cast<char>(static_cast<std::uint8_t>(c) - offset);
  return plain;
}

namespace {

// Returns -1 for any non-hex character, which TextToInt32 takes as a refusal.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TextToInt32(std::string_view text, std::int32_t* out) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  bool hex = false;
  // A prefix is looked for only after the sign, so "-$10" reads as -16.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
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
    // Decimal allows one more on the negative side: "2147483648" fails, "-2147483648" passes.
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > limit) return false;
  }

  // Truncating to 32 bits keeps hex patterns, so "$FFFFFFFF" becomes -1 once cast to signed.
  auto pattern = static_cast<std::uint32_t>(value);
  if (negative) pattern = 0u - pattern;
  *out = static_cast<std::int32_t>(pattern);
  return true;
}

}  // namespace drelmar
