/*
 * Builds the about box: a boxed frame holding five labels, two in the larger FormFont, and a close
 * button. The credit label starts empty and shows nothing until SetCreditLine fills it from
 * CreditLine.
 */
#include "ui/unit4.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "monitor/about.h"
#include "ui/fonts.h"

namespace drelmar {

TForm4* Form4 = nullptr;

TForm4::TForm4(QWidget* parent)
    : TDialog(QStringLiteral("Версия"), QSize(369, 209), QPoint(250, 203), parent) {
  Panel1 = new QFrame(this);
  Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
  Panel1->setGeometry(8, 8, 353, 153);
  Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
  Button1->setGeometry(288, 176, 75, 25);
  Button1->setAutoDefault(false);
  const QFont large = FormFont(10);
  const QFont large_bold = FormFont(10, true);
  Label1 = AddLabel(QStringLiteral("Версия 1.0 как всегда beta"), {16, 16}, Panel1, &large_bold);
  // Left empty here; SetCreditLine gives it its text.
  Label2 = AddLabel(QString(), {16, 56}, Panel1, &large);
  Label3 = AddLabel(QStringLiteral("Пожалуста скажите если обнаружите ошибки"), {16, 88}, Panel1);
  Label4 = AddLabel(QStringLiteral("Или если чего то не хватает в проге"), {16, 104}, Panel1);
  Label5 = AddLabel(QStringLiteral("Постараюсь доработать"), {16, 120}, Panel1);
  setTabOrder(Panel1, Button1);
  connect(Button1, &QPushButton::clicked, this, &TForm4::accept);
}

// Replaces the text at each call, so calling it at every opening rewrites the same line.
void TForm4::SetCreditLine() {
  Label2->setText(QString::fromStdString(CreditLine()));
}

}  // namespace drelmar
