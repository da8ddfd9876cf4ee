#include "ui/tdialog.h"

#include <QKeyEvent>
#include <QLabel>

#include "ui/fonts.h"

namespace drelmar {

QLabel* AddLabel(const QString& text, QPoint position, QWidget* parent, const QFont* font) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (font) label->setFont(*font);
  label->move(position);
  return label;
}

TDialog::TDialog(const QString& caption, QSize client_size, QPoint position, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(caption);
  setFont(FormFont());
  setFixedSize(client_size);
  move(position);
}

void TDialog::showEvent(QShowEvent* event) {
  // Sized here rather than at creation: measuring loads each label's font,
  // and these dialogs are created hidden at start-up.
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
  QDialog::showEvent(event);
}

void TDialog::keyPressEvent(QKeyEvent* event) {
  // Skip QDialog's handling, which would close on Escape and press the
  // default button on Enter.
  QWidget::keyPressEvent(event);
}

}  // namespace drelmar
