#include "ui/unit2.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "addressbook/addresslist.h"
#include "polling/pollstate.h"
#include "ui/text1251.h"

namespace drelmar {

TForm2* Form2 = nullptr;

TForm2::TForm2(PollState& state, Resolver& resolver, QWidget* parent)
    : TDialog(QStringLiteral("Добавление IP"), QSize(297, 73), QPoint(192, 114), parent),
      state_(state),
      resolver_(resolver) {
  Edit1 = new QLineEdit(QStringLiteral("127.0.0.1:11235"), this);
  Edit1->setGeometry(8, 8, 281, 21);
  Button1 = new QPushButton(QStringLiteral("Добавить"), this);
  Button1->setGeometry(216, 40, 75, 25);
  Button1->setAutoDefault(false);
  setTabOrder(Edit1, Button1);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

void TForm2::Button1Click() {
  TServerAddress address;
  // An all-zero address and port is refused too: the list file would read it
  // back as its end record and lose every entry after it.
  if (ParseAddressText(ToWindows1251(Edit1->text()), resolver_, &address.ip, &address.port) &&
      IsStorableAddress(address)) {
    state_.AddServerAddress(address);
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

}  // namespace drelmar
