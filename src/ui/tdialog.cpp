#include "ui/tdialog.h"

#include <QKeyEvent>

#include "ui/unit1.h"

namespace drelmar {

TDialog::TDialog(const QString& caption, QSize client_size, QPoint position, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(caption);
  setFont(FormFont());
  setFixedSize(client_size);
  move(position);
}

void TDialog::keyPressEvent(QKeyEvent* event) {
  // Skip QDialog's handling, which would close on Escape and press the
  // default button on Enter.
  QWidget::keyPressEvent(event);
}

}  // namespace drelmar
