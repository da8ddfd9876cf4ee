// The details dialog: the selected server's address, ping, map, version and
// player list, as they were when it opened. The texts are
// monitor/serverdetails.h's.
#ifndef DRELMAR_UI_UNIT3_H_
#define DRELMAR_UI_UNIT3_H_

#include "ui/tdialog.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace drelmar {

struct TServerInfo;

// "Больше Инфы": the selected server's details and players.
class TForm3 : public TDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent);
  Q_DISABLE_COPY_MOVE(TForm3)

  QLabel* Label1;         // IP: the address
  QLabel* Label2;         // Пинг: the ping
  QLabel* Label3;         // Карта: the map, its colour codes shown as they came
  QLabel* Label4;         // Версия: the version
  QPushButton* Button1;   // Close
  QPlainTextEdit* Memo1;  // the players, one a line
  QLabel* Label5;         // Игроки: the memo's caption

  // Sets the four labels and the memo from `row` (DetailsOf).
  void FillFromRow(const TServerInfo& row);
};

extern TForm3* Form3;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT3_H_
