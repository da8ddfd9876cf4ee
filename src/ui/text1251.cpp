#include "ui/text1251.h"

#include <QHash>

#include "text/windows1251.h"

namespace drelmar {

const std::array<QChar, 256>& Windows1251Table() {
  // text/'s table, the one drelmar-query converts with too; a test holds
  // it to Qt's own codec.
  static const std::array<QChar, 256> table = [] {
    std::array<QChar, 256> chars;
    for (int byte = 0; byte < 256; ++byte) {
      chars[byte] =
          QChar(static_cast<char16_t>(Windows1251ToUnicode(static_cast<std::uint8_t>(byte))));
    }
    return chars;
  }();
  return table;
}

QString FromWindows1251(std::string_view bytes) {
  const auto& table = Windows1251Table();
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (char c : bytes) *out++ = table[static_cast<unsigned char>(c)];
  return text;
}

std::string ToWindows1251(const QString& text) {
  static const QHash<char16_t, char> reverse = [] {
    QHash<char16_t, char> map;
    const auto& table = Windows1251Table();
    for (int byte = 255; byte >= 0; --byte)
      map.insert(table[byte].unicode(), static_cast<char>(byte));
    return map;
  }();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) bytes += reverse.value(c.unicode(), '?');
  return bytes;
}

}  // namespace drelmar
