/*
 * Writes each error to standard error on one line, newlines turned to spaces, then waits in a
 * modal box for OK.
 */
#include "ui/errorbox.h"

#include <QMessageBox>
#include <cstdio>

namespace drelmar {

void ShowErrorBox(const QString& text) {
  std::fprintf(
      stderr, "drelmar-monitor: %s\n",
      QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toLocal8Bit().constData());
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), text,
                  QMessageBox::Ok);
  // Plain text, so a message holding markup characters shows as typed.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowErrorBox(const EInOutError& error) {
  ShowErrorBox(QString::fromLocal8Bit(error.what()) + QLatin1Char('.'));
}

}  // namespace drelmar
