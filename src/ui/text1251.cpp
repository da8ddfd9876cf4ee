#include "ui/text1251.h"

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
  return Utf8ToWindows1251(text.toStdString());
}

}  // namespace drelmar
