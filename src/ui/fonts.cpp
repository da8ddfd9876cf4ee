#include "ui/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace drelmar {

QFont FormFont(int point_size, bool bold) {
  // Decided once from the installed families: asking for a family that is
  // missing makes every font lookup search for substitutes, which costs a
  // noticeable part of start-up.
  // Looked up in the list of families, not with hasFamily: that first runs
  // each name through the system's substitution rules, a cost the list,
  // read anyway to find any font, does not have.
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* name : {"MS Sans Serif", "DejaVu Sans Condensed"}) {
      const QString wanted = QString::fromLatin1(name);
      if (installed.contains(wanted, Qt::CaseInsensitive)) return wanted;
    }
    return QString();
  }();
  // The condensed face keeps the fixed-width captions and columns, laid out
  // for MS Sans Serif, from being cut off.
  QFont font(family, point_size, bold ? QFont::Bold : QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont ListFont() {
  QFont font = FormFont();
  // Crisp like the bitmap face the layout was made for, and every pixel of a
  // coloured text exactly its colour.
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

}  // namespace drelmar
