#include "ui/unit2.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace drelmar {

TForm2* Form2 = nullptr;

namespace {

// How often the dialog looks for the answer: the timer's own beat, so an
// address that needs no lookup is added as soon as before.
constexpr int kAnswerCheckMs = 10;

}  // namespace

TForm2::TForm2(PollState& state, Resolver& resolver, QWidget* parent)
    : TDialog(QStringLiteral("Добавление IP"), QSize(297, 73), QPoint(192, 114), parent),
      entry_(state, resolver),
      answer_check_(new QTimer(this)) {
  Edit1 = new QLineEdit(QString::fromUtf8(kFirstAddressText), this);
  Edit1->setGeometry(8, 8, 281, 21);
  Button1 = new QPushButton(QString::fromUtf8(entry_.ButtonText()), this);
  Button1->setGeometry(216, 40, 75, 25);
  Button1->setAutoDefault(false);
  setTabOrder(Edit1, Button1);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  answer_check_->setInterval(kAnswerCheckMs);
  connect(answer_check_, &QTimer::timeout, this, &TForm2::TakeAnswer);
}

TForm2::~TForm2() {
  Abandon();
}

void TForm2::Button1Click() {
  if (!entry_.Start(Edit1->text().toStdString())) return;
  ShowLooking();
  answer_check_->start();
}

void TForm2::TakeAnswer() {
  const AddressEntry::Outcome outcome = entry_.Poll();
  if (outcome == AddressEntry::Outcome::kNone) return;
  answer_check_->stop();
  ShowLooking();
  if (outcome == AddressEntry::Outcome::kAdded) {
    accept();
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kBadAddressCaption),
                  QString::fromUtf8(kBadAddressText), QMessageBox::Ok, nullptr);
  box.exec();
}

void TForm2::Abandon() {
  entry_.Abandon();
  answer_check_->stop();
  ShowLooking();
}

void TForm2::done(int result) {
  // Closed while a name is looked up: its answer adds nothing.
  Abandon();
  TDialog::done(result);
}

void TForm2::ShowLooking() {
  const bool looking = entry_.looking();
  Edit1->setReadOnly(looking);
  Button1->setEnabled(!looking);
  Button1->setText(QString::fromUtf8(entry_.ButtonText()));
  if (looking) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

}  // namespace drelmar
