#include "ui/literaltext.h"

namespace drelmar {

QString LiteralToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  // A paragraph makes the tooltip rich text whatever the text holds, so
  // its escaped characters are read back as themselves; pre-wrap keeps
  // runs of spaces and still lets a long line wrap.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

QString LiteralMenuText(const QString& text) {
  return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString LiteralWindowTitle(const QString& text) {
  return QString(text).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

}  // namespace drelmar
