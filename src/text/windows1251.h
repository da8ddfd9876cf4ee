// Server texts travel and are stored as Windows-1251 bytes, one byte a
// character; these give the characters they stand for.
#ifndef DRELMAR_TEXT_WINDOWS1251_H_
#define DRELMAR_TEXT_WINDOWS1251_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace drelmar {

// The Unicode character of one Windows-1251 byte. The one byte the code page
// leaves undefined (0x98) maps to the character of the same number.
char32_t Windows1251ToUnicode(std::uint8_t byte);

// `text` (Windows-1251) as UTF-8.
std::string Windows1251ToUtf8(std::string_view text);

// `text` (UTF-8) as Windows-1251, as a typed text is sent and looked up: a
// character the code page cannot hold, and a byte that is no UTF-8, become
// "?".
std::string Utf8ToWindows1251(std::string_view text);

}  // namespace drelmar

#endif  // DRELMAR_TEXT_WINDOWS1251_H_
