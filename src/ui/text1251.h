// Server texts are Windows-1251 bytes; these turn them into what Qt shows and
// back, through text/'s 256-entry table.
#ifndef DRELMAR_UI_TEXT1251_H_
#define DRELMAR_UI_TEXT1251_H_

#include <QChar>
#include <QString>
#include <array>
#include <string>
#include <string_view>

namespace drelmar {

// The character of every byte; bytes the code page leaves undefined map to
// the Unicode character of the same number.
const std::array<QChar, 256>& Windows1251Table();

QString FromWindows1251(std::string_view bytes);

// Characters the code page cannot hold become "?".
std::string ToWindows1251(const QString& text);

}  // namespace drelmar

#endif  // DRELMAR_UI_TEXT1251_H_
