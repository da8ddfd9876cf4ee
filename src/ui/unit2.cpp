#include "ui/unit2.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "addressbook/addresslist.h"
#include "addressbook/addresstext.h"
#include "ui/text1251.h"

namespace drelmar {

TForm2* Form2 = nullptr;

namespace {

// How often the dialog looks for the answer: the timer's own beat, so an
// address that needs no lookup is added as soon as before.
constexpr int kAnswerCheckMs = 10;

}  // namespace

TForm2::TForm2(PollState& state, Resolver& resolver, QWidget* parent)
    : TDialog(QStringLiteral("Добавление IP"), QSize(297, 73), QPoint(192, 114), parent),
      state_(state),
      resolver_(resolver),
      answer_check_(new QTimer(this)) {
  Edit1 = new QLineEdit(QStringLiteral("127.0.0.1:11235"), this);
  Edit1->setGeometry(8, 8, 281, 21);
  Button1 = new QPushButton(QStringLiteral("Добавить"), this);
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
  if (lookup_) return;
  lookup_.emplace([text = ToWindows1251(Edit1->text()),
                   resolver = &resolver_]() -> std::optional<TServerAddress> {
    TServerAddress address;
    if (!ParseAddressText(text, *resolver, &address.ip, &address.port)) return std::nullopt;
    return address;
  });
  ShowResolving(true);
  answer_check_->start();
}

void TForm2::TakeAnswer() {
  if (!lookup_) return;
  const std::optional<std::optional<TServerAddress>> answer = lookup_->Poll();
  if (!answer) return;
  const std::optional<TServerAddress> address = *answer;
  lookup_.reset();
  answer_check_->stop();
  ShowResolving(false);
  // An all-zero address and port is refused too: the list file would read it
  // back as its end record and lose every entry after it.
  if (address && IsStorableAddress(*address)) {
    state_.AddServerAddress(*address);
    state_.RefreshServers();
    state_.RedrawServerList();
    accept();
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Мля"),
                  QStringLiteral("Неверно введен адрес!\nНе надо использовать пробелы!"),
                  QMessageBox::Ok, nullptr);
  box.exec();
}

void TForm2::Abandon() {
  lookup_.reset();
  answer_check_->stop();
  ShowResolving(false);
}

void TForm2::done(int result) {
  // Closed while a name is looked up: its answer adds nothing.
  Abandon();
  TDialog::done(result);
}

void TForm2::ShowResolving(bool resolving) {
  Edit1->setReadOnly(resolving);
  Button1->setEnabled(!resolving);
  Button1->setText(resolving ? QStringLiteral("Поиск…") : QStringLiteral("Добавить"));
  if (resolving) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

}  // namespace drelmar
