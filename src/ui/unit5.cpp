/*
 * Runs the find-a-player dialog. Each edit of the text reruns PlayerSearch::Search, refills the
 * list and selects its first match. Enter or a double click asks the search for the server of the
 * current row, and the dialog is accepted only when one comes back. Fill hands the rows to the
 * search and clears the last choice, so it comes before each opening.
 */
#include "ui/unit5.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <algorithm>

namespace drelmar {

TForm5* Form5 = nullptr;

TForm5::TForm5(QWidget* parent)
    : TDialog(QStringLiteral("Найти игрока"), QSize(329, 241), QPoint(328, 160), parent) {
  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(8, 8, 313, 21);
  Edit1->setAccessibleName(QStringLiteral("Имя игрока"));
  ListBox1 = new QListWidget(this);
  ListBox1->setGeometry(8, 36, 313, 197);
  ListBox1->setAccessibleName(QStringLiteral("Найденные игроки"));
  setTabOrder(Edit1, ListBox1);
  connect(Edit1, &QLineEdit::textChanged, this, &TForm5::ShowMatches);
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TForm5::Choose);
}

void TForm5::Fill(const std::vector<TServerInfo>& rows) {
  search_.SetRows(rows);
  // Cleared so that a choice from an earlier opening is not read as this one's.
  chosen_.reset();
  ShowMatches();
  Edit1->setFocus();
  Edit1->selectAll();
}

void TForm5::ShowMatches() {
  ListBox1->clear();
  for (const PlayerMatch& match : search_.Search(Edit1->text().toStdString())) {
    ListBox1->addItem(QString::fromStdString(match.text));
  }
  // When nothing matches, no row is made current.
  if (ListBox1->count() > 0) ListBox1->setCurrentRow(0);
}

void TForm5::Choose() {
  // Assigned even when empty, so a failed choice also clears an earlier one; the dialog then stays
  // open.
  chosen_ = search_.ServerOf(ListBox1->currentRow());
  if (chosen_) accept();
}

void TForm5::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Choose();
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // From the text, the keys move through the matches. Asked of the
      // dialog, not of the application: a key typed before the window
      // manager made the dialog active still goes where the cursor is.
      if (focusWidget() == Edit1 && ListBox1->count() > 0) {
        // The row stays within 0 to count - 1: with three matches at row 2, Down gives clamp(3, 0,
        // 2) = 2, and Up on row 0 stays on row 0.
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        ListBox1->setCurrentRow(
            std::clamp(ListBox1->currentRow() + step, 0, ListBox1->count() - 1));
        return;
      }
      // Outside the text, or with no matches, the keys go to the base class as usual.
      break;
    case Qt::Key_Escape:
      // Escape rejects at once and sets no server.
      reject();
      return;
  }
  TDialog::keyPressEvent(event);
}

}  // namespace drelmar
