/*
 * Edits the friends list as text, one name a line. Fill keeps a copy of the settings and shows
 * their friends, friends() parses the memo back through FriendsOfText, and Готово accepts only
 * when FriendsRefusal finds nothing wrong with those names in the kept settings. Fill must come
 * first, since the check uses the settings it stored; Отмена rejects with no check.
 */
#include "ui/unit6.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <optional>

#include "monitor/friends.h"

namespace drelmar {

TForm6* Form6 = nullptr;

TForm6::TForm6(QWidget* parent)
    : TDialog(QStringLiteral("Друзья"), QSize(241, 273), QPoint(360, 160), parent) {
  AddLabel(QStringLiteral("Имена, по одному в строке:"), {8, 8}, this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(8, 28, 225, 205);
  Memo1->setAccessibleName(QStringLiteral("Друзья"));
  // Tab moves to the buttons instead of typing a tab into a name.
  Memo1->setTabChangesFocus(true);
  Button1 = new QPushButton(QStringLiteral("Готово"), this);
  Button1->setGeometry(77, 240, 75, 25);
  Button1->setAutoDefault(false);
  Button2 = new QPushButton(QStringLiteral("Отмена"), this);
  Button2->setGeometry(158, 240, 75, 25);
  Button2->setAutoDefault(false);
  setTabOrder(Memo1, Button1);
  setTabOrder(Button1, Button2);
  connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm6::reject);
}

void TForm6::Fill(const MonitorSettings& settings) {
  // A copy: Button1Click weighs the edited names against these settings as they were at Fill.
  settings_ = settings;
  Memo1->setPlainText(QString::fromStdString(FriendsText(settings.friends)));
  Memo1->setFocus();
}

void TForm6::Button1Click() {
  // A file past its bound would be refused at the next start, friends and
  // all: the names are left to be cut here instead.
  const std::optional<std::string> refused = FriendsRefusal(settings_, friends());
  if (!refused) {
    accept();
    return;
  }
  // The box shows the refusal's text. The dialog stays open with the text as typed, so names can
  // be cut and Готово pressed again.
  QMessageBox box(QMessageBox::Warning, windowTitle(), QString::fromStdString(*refused),
                  QMessageBox::Ok, this);
  box.exec();
}

std::vector<std::string> TForm6::friends() const {
  return FriendsOfText(Memo1->toPlainText().toStdString());
}

}  // namespace drelmar
