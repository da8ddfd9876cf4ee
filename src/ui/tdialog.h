// The common frame of the dialogs the main window opens (TForm2 to TForm6,
// and TForm8): fixed size, a caption and a close box only, a fixed first
// position on the screen, and no keys of their own (no default or cancel
// button: Enter and Escape press nothing).
#ifndef DRELMAR_UI_TDIALOG_H_
#define DRELMAR_UI_TDIALOG_H_

#include <QDialog>

class QLabel;

namespace drelmar {

// A plain-text label at `position`, in `font` when given. Server texts go into
// labels too, so they are never read as markup. Labels size themselves to
// their text when their dialog shows.
QLabel* AddLabel(const QString& text, QPoint position, QWidget* parent,
                 const QFont* font = nullptr);

class TDialog : public QDialog {
  Q_OBJECT

 public:
  TDialog(const QString& caption, QSize client_size, QPoint position, QWidget* parent);
  Q_DISABLE_COPY_MOVE(TDialog)

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_TDIALOG_H_
