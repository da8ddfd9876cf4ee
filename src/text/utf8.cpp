/*
 * Encodes code points as UTF-8, decodes one sequence at a time, and tests for Unicode white space.
 * On bad input NextCharacter moves on by a single byte, so a caller can loop over any bytes
 * without stalling.
 */
#include "text/utf8.h"

namespace drelmar {

void AppendUtf8(std::string& utf8, char32_t code) {
  // U+0439 is below 0x800: 0xC0|0x10 gives 0xD0, and 0x80|0x39 gives 0xB9.
  if (code < 0x80) {
    utf8 += static_cast<char>(code);
  } else if (code < 0x800) {
    utf8 += static_cast<char>(0xC0 | (code >> 6));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (code >> 12));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (code >> 18));
    utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  }
}

char32_t NextCharacter(std::string_view text, std::size_t* at) {
  const std::size_t i = *at;
  const auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 110xxxxx gives two, 1110xxxx three and 11110xxx
  // four; a continuation byte or 0xF8 and above gives 0.
  const int length = byte < 0x80         ? 1
                     : (byte >> 5) == 6  ? 2
                     : (byte >> 4) == 14 ? 3
                     : (byte >> 3) == 30 ? 4
                                         : 0;
  char32_t c = length == 1   ? byte
               : length == 2 ? byte & 0x1F
               : length == 3 ? byte & 0x0F
                             : byte & 0x07;
  // A sequence cut short by the end of the text, or holding a byte not of the form 10xxxxxx, is
  // invalid.
  bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
  for (int k = 1; valid && k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    valid = (next & 0xC0) == 0x80;
    c = (c << 6) | (next & 0x3F);
  }
  if (!valid) {
    *at = i + 1;
    return kReplacementCharacter;
  }
  *at = i + static_cast<std::size_t>(length);
  return c;
}

bool IsWhiteSpace(char32_t c) {
  // U'\t' to U'\r' covers tab, line feed, vertical tab, form feed and carriage return.
  return (c >= U'\t' && c <= U'\r') || c == U' ' || c == U'\u0085' || c == U'\u00A0' ||
         c == U'\u1680' || (c >= U'\u2000' && c <= U'\u200A') || c == U'\u2028' || c == U'\u2029' ||
         c == U'\u202F' || c == U'\u205F' || c == U'\u3000';
}

}  // namespace drelmar
