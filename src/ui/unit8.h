// The game command dialog: the program that joins a server and its
// arguments, one a line, with a preview of the command for the selected
// server. The rules of the program, the arguments and the preview are
// monitor/gamecommand.h's.
#ifndef DRELMAR_UI_UNIT8_H_
#define DRELMAR_UI_UNIT8_H_

#include <optional>
#include <string>
#include <vector>

#include "monitor/gamecommand.h"
#include "monitor/monitorsettings.h"
#include "ui/tdialog.h"
#include "utils/utils.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace drelmar {

// "Команда игры…": the user's game command.
class TForm8 : public TDialog {
  Q_OBJECT

 public:
  explicit TForm8(QWidget* parent);
  Q_DISABLE_COPY_MOVE(TForm8)

  QLineEdit* Edit1;       // the program: a path, or a name found in PATH
  QPlainTextEdit* Memo1;  // its arguments, one a line
  QLineEdit* Edit2;       // the preview, read only
  QPushButton* Button1;   // Готово: keep the command
  QPushButton* Button2;   // Отмена: leave it as it was

  // Shows the command of `settings` to be edited, and its preview for
  // `selected` (a hint to select a server without one). Готово keeps the
  // command only if the settings file would still take it
  // (CommandRefusal); otherwise a box says so and the dialog
  // stays open.
  void Fill(const MonitorSettings& settings, const std::optional<TServerAddress>& selected);
  // The program as typed (UTF-8), surrounding spaces left out
  // (ProgramOfText).
  std::string program() const;
  // The arguments as typed (UTF-8), one a line; empty lines left out,
  // spaces kept (ArgumentsOfText).
  std::vector<std::string> arguments() const;

 private:
  // The command as typed.
  GameCommand Typed() const;
  void ShowPreview();
  void Button1Click();

  MonitorSettings settings_;
  std::optional<TServerAddress> selected_;
};

extern TForm8* Form8;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT8_H_
