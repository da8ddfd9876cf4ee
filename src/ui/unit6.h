// The friends dialog: the names of the players whose coming on the monitor
// announces on the desktop, one a line. What it keeps of the lines, and
// what it says of too many, are monitor/friends.h's.
#ifndef DRELMAR_UI_UNIT6_H_
#define DRELMAR_UI_UNIT6_H_

#include <string>
#include <vector>

#include "monitor/monitorsettings.h"
#include "ui/tdialog.h"

class QPlainTextEdit;
class QPushButton;

namespace drelmar {

// "Друзья…": the friends' names.
class TForm6 : public TDialog {
  Q_OBJECT

 public:
  explicit TForm6(QWidget* parent);
  Q_DISABLE_COPY_MOVE(TForm6)

  QPlainTextEdit* Memo1;  // the names, one a line
  QPushButton* Button1;   // Готово: keep the names
  QPushButton* Button2;   // Отмена: leave them as they were

  // Shows the friends of `settings` to be edited. Готово keeps the names
  // only if the settings file would still take them with the rest of
  // `settings` (FriendsRefusal); otherwise a box says so and
  // the dialog stays open.
  void Fill(const MonitorSettings& settings);
  // The names as edited (UTF-8): one a line, blank lines and surrounding
  // spaces left out (FriendsOfText).
  std::vector<std::string> friends() const;

 private:
  void Button1Click();

  MonitorSettings settings_;
};

extern TForm6* Form6;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT6_H_
