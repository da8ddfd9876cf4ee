// The find-a-player dialog: one line of text and the players whose names
// contain it, each with their server, narrowed as the text is typed. Enter,
// or a double click on a match, chooses that match's server. The matches are
// monitor/playersearch.h's.
#ifndef DRELMAR_UI_UNIT5_H_
#define DRELMAR_UI_UNIT5_H_

#include <optional>
#include <vector>

#include "monitor/playersearch.h"
#include "polling/serverinfo.h"
#include "ui/tdialog.h"

class QLineEdit;
class QListWidget;

namespace drelmar {

// "Найти игрока…": finds a player on the servers in the list.
class TForm5 : public TDialog {
  Q_OBJECT

 public:
  explicit TForm5(QWidget* parent);
  Q_DISABLE_COPY_MOVE(TForm5)

  QLineEdit* Edit1;       // the name, or a part of one
  QListWidget* ListBox1;  // the matches: "Иван — Red Dragon Arena (desert)"

  // Starts a search among the players of `rows`, with the text as it was
  // left: the list shows the matches at once.
  void Fill(const std::vector<TServerInfo>& rows);
  // The server of the match chosen, once the dialog has been accepted.
  const std::optional<TServerAddress>& chosen() const { return chosen_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowMatches();
  void Choose();

  PlayerSearch search_;
  std::optional<TServerAddress> chosen_;
};

extern TForm5* Form5;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT5_H_
