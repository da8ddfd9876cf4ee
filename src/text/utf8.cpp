#include "text/utf8.h"

namespace drelmar {

char32_t NextCharacter(std::string_view text, std::size_t* at) {
  const std::size_t i = *at;
  const auto byte = static_cast<unsigned char>(text[i]);
  const int length = byte < 0x80         ? 1
                     : (byte >> 5) == 6  ? 2
                     : (byte >> 4) == 14 ? 3
                     : (byte >> 3) == 30 ? 4
                                         : 0;
  char32_t c = length == 1   ? byte
               : length == 2 ? byte & 0x1F
               : length == 3 ? byte & 0x0F
                             : byte & 0x07;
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
  return (c >= U'\t' && c <= U'\r') || c == U' ' || c == U'\u0085' || c == U'\u00A0' ||
         c == U'\u1680' || (c >= U'\u2000' && c <= U'\u200A') || c == U'\u2028' || c == U'\u2029' ||
         c == U'\u202F' || c == U'\u205F' || c == U'\u3000';
}

}  // namespace drelmar
