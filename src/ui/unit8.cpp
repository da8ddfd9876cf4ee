/*
 * Edits the command that joins a game server. The constructor lays out two line edits, a text box
 * and two buttons at fixed places, and wires every text change to ShowPreview so the read-only
 * preview follows each keystroke. Fill loads a copy of the settings and the selected server. Typed
 * builds the command from the texts as they stand now, and both ShowPreview and Button1Click go
 * through it. Готово accepts only when CommandRefusal finds nothing; otherwise a warning is shown
 * and the dialog stays open.
 */
#include "ui/unit8.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "monitor/gamecommand.h"

namespace drelmar {

TForm8* Form8 = nullptr;

TForm8::TForm8(QWidget* parent)
    : TDialog(QStringLiteral("Команда игры"), QSize(361, 289), QPoint(320, 140), parent) {
  AddLabel(QStringLiteral("Программа (путь или имя из PATH):"), {8, 8}, this);
  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(8, 26, 345, 21);
  Edit1->setAccessibleName(QStringLiteral("Программа"));
  AddLabel(QStringLiteral("Аргументы, по одному в строке:"), {8, 56}, this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(8, 74, 345, 97);
  Memo1->setAccessibleName(QStringLiteral("Аргументы"));
  // Tab moves on to the next control instead of typing a tab into an argument.
  Memo1->setTabChangesFocus(true);
  AddLabel(QStringLiteral("%h — адрес, %p — порт, %a — адрес:порт, %% — знак %"), {8, 176}, this);
  AddLabel(QStringLiteral("Команда для выбранного сервера:"), {8, 204}, this);
  Edit2 = new QLineEdit(this);
  Edit2->setGeometry(8, 222, 345, 21);
  Edit2->setReadOnly(true);
  Edit2->setAccessibleName(QStringLiteral("Команда для выбранного сервера"));
  Button1 = new QPushButton(QStringLiteral("Готово"), this);
  Button1->setGeometry(197, 256, 75, 25);
  Button1->setAutoDefault(false);
  Button2 = new QPushButton(QStringLiteral("Отмена"), this);
  Button2->setGeometry(278, 256, 75, 25);
  Button2->setAutoDefault(false);
  setTabOrder(Edit1, Memo1);
  setTabOrder(Memo1, Edit2);
  setTabOrder(Edit2, Button1);
  setTabOrder(Button1, Button2);
  connect(Edit1, &QLineEdit::textChanged, this, &TForm8::ShowPreview);
  connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm8::ShowPreview);
  connect(Button1, &QPushButton::clicked, this, &TForm8::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm8::reject);
}

void TForm8::Fill(const MonitorSettings& settings, const std::optional<TServerAddress>& selected) {
  // Set before the texts change, since setText and setPlainText fire the change signals whose
  // preview must already use this server.
  settings_ = settings;
  selected_ = selected;
  Edit1->setText(QString::fromStdString(settings.gameProgram));
  Memo1->setPlainText(QString::fromStdString(ArgumentsText(settings.gameArguments)));
  // Also covers texts equal to those already shown, for which no change need be signalled.
  ShowPreview();
  Edit1->setFocus();
}

GameCommand TForm8::Typed() const {
  return {program(), arguments()};
}

std::string TForm8::program() const {
  return ProgramOfText(Edit1->text().toStdString());
}

std::vector<std::string> TForm8::arguments() const {
  return ArgumentsOfText(Memo1->toPlainText().toStdString());
}

void TForm8::ShowPreview() {
  Edit2->setText(QString::fromStdString(CommandPreview(Typed(), selected_)));
  // A command longer than the field shows from its start rather than its end.
  Edit2->setCursorPosition(0);
}

void TForm8::Button1Click() {
  const std::optional<std::string> refused = CommandRefusal(settings_, Typed());
  if (!refused) {
    accept();
    return;
  }
  QMessageBox box(QMessageBox::Warning, windowTitle(), QString::fromStdString(*refused),
                  QMessageBox::Ok, this);
  box.exec();
}

}  // namespace drelmar
