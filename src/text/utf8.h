// UTF-8 written and read one character at a time, for the texts a person
// types or pastes and the texts of ours: on reading, a byte that starts no
// character of UTF-8 reads as U+FFFD on its own, so a stray byte never
// swallows the characters after it.
#ifndef DRELMAR_TEXT_UTF8_H_
#define DRELMAR_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace drelmar {

// U+FFFD, what a byte that is no UTF-8 reads as.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Appends the character `code` (U+0000 to U+10FFFF, no surrogate) to `utf8`
// as UTF-8.
void AppendUtf8(std::string& utf8, char32_t code);

// The character of `text` that starts at byte `*at`, and `*at` moved past
// it: one byte on for one that is no UTF-8 (U+FFFD then). `*at` must be
// below text.size().
char32_t NextCharacter(std::string_view text, std::size_t* at);

// Whether `c` is white space as Unicode counts it: the ASCII controls from
// tab to carriage return, the next line (U+0085) and every space, line and
// paragraph separator, the no-break space among them.
bool IsWhiteSpace(char32_t c);

}  // namespace drelmar

#endif  // DRELMAR_TEXT_UTF8_H_
