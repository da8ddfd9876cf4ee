#include "ui/unit3.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "monitor/serverlistview.h"
#include "polling/serverinfo.h"
#include "text/plaintext.h"
#include "text/playerlist.h"
#include "ui/text1251.h"

namespace drelmar {

TForm3* Form3 = nullptr;

namespace {

void SetLabel(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

}  // namespace

QStringList PlayerLines(std::string_view players) {
  QStringList lines;
  for (std::string_view line : SplitPlayerList(players)) {
    // A carriage return inside a name shows as a symbol, not a line break.
    lines << QString::fromStdString(PlainText(line)).replace(QLatin1Char('\r'), QChar(0x240D));
  }
  return lines;
}

TForm3::TForm3(QWidget* parent)
    : TDialog(QStringLiteral("More Info"), QSize(313, 313), QPoint(362, 192), parent) {
  Label1 = AddLabel(QStringLiteral("IP:"), {8, 8}, this);
  Label2 = AddLabel(QStringLiteral("Ping:"), {8, 32}, this);
  Label3 = AddLabel(QStringLiteral("World:"), {8, 56}, this);
  Label4 = AddLabel(QStringLiteral("Ver:"), {8, 80}, this);
  Button1 = new QPushButton(QStringLiteral("Close"), this);
  Button1->setGeometry(232, 280, 75, 25);
  Button1->setAutoDefault(false);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(8, 128, 297, 145);
  Memo1->setReadOnly(true);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Label5 = AddLabel(QStringLiteral("Игроки:"), {8, 112}, this);
  setTabOrder(Button1, Memo1);
  connect(Button1, &QPushButton::clicked, this, &TForm3::accept);
}

void TForm3::FillFromRow(const TServerInfo& row) {
  SetLabel(Label1,
           QStringLiteral("IP: ") + QString::fromStdString(FormatAddressText(row.ip, row.port)));
  SetLabel(Label2, QStringLiteral("Пинг: ") +
                       (row.silent ? QString::fromUtf8(kNoAnswerText) : QString::number(row.ping)));
  SetLabel(Label3, QStringLiteral("Карта: ") + FromWindows1251(row.world));
  SetLabel(Label4, QStringLiteral("Версия: ") + QString::fromStdString(PlainText(row.ver)));
  Memo1->setPlainText(PlayerLines(row.players).join(QLatin1Char('\n')));
}

}  // namespace drelmar
