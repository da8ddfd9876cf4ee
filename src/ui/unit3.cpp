/*
 * Builds the details dialog at fixed positions and fills it from one server row. FillFromRow turns
 * the row into texts with DetailsOf, writes them into the four labels and joins the player lines
 * into the read-only memo. Nothing here refreshes the dialog, so it shows the row it was given
 * until it is filled again; Close only accepts.
 */
#include "ui/unit3.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include "monitor/serverdetails.h"
#include "polling/serverinfo.h"

namespace drelmar {

TForm3* Form3 = nullptr;

namespace {

// Replaces the label's whole text and resizes the label to it; the dialog has no layout to resize
// it.
void SetLabel(QLabel* label, const std::string& text) {
  label->setText(QString::fromStdString(text));
  label->adjustSize();
}

}  // namespace

TForm3::TForm3(QWidget* parent)
    : TDialog(QStringLiteral("More Info"), QSize(313, 313), QPoint(362, 192), parent) {
  Label1 = AddLabel(QStringLiteral("IP:"), {8, 8}, this);
  Label2 = AddLabel(QStringLiteral("Ping:"), {8, 32}, this);
  Label3 = AddLabel(QStringLiteral("World:"), {8, 56}, this);
  Label4 = AddLabel(QStringLiteral("Ver:"), {8, 80}, this);
  Button1 = new QPushButton(QStringLiteral("Close"), this);
  Button1->setGeometry(232, 280, 75, 25);
  Button1->setAutoDefault(false);
  // The memo is read-only but selectable, so names can be copied. It wraps at its width with no
  // horizontal bar, so a long name wraps instead of scrolling.
  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(8, 128, 297, 145);
  Memo1->setReadOnly(true);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Label5 = AddLabel(QStringLiteral("Игроки:"), {8, 112}, this);
  // Only the button and the memo take focus; the labels are skipped.
  setTabOrder(Button1, Memo1);
  connect(Button1, &QPushButton::clicked, this, &TForm3::accept);
}

void TForm3::FillFromRow(const TServerInfo& row) {
  const ServerDetails details = DetailsOf(row);
  SetLabel(Label1, details.address);
  SetLabel(Label2, details.ping);
  SetLabel(Label3, details.map);
  SetLabel(Label4, details.version);
  QStringList players;
  // With no players the joined text is empty, so the memo shows nothing.
  for (const std::string& line : details.players) players << QString::fromStdString(line);
  Memo1->setPlainText(players.join(QLatin1Char('\n')));
}

}  // namespace drelmar
