// The about dialog: the version, the credit line and a few words to the user.
#ifndef DRELMAR_UI_UNIT4_H_
#define DRELMAR_UI_UNIT4_H_

#include "ui/tdialog.h"

class QFrame;
class QLabel;
class QPushButton;

namespace drelmar {

// "Версия": the about box.
class TForm4 : public TDialog {
  Q_OBJECT

 public:
  explicit TForm4(QWidget* parent);
  Q_DISABLE_COPY_MOVE(TForm4)

  QFrame* Panel1;        // the frame around the labels
  QPushButton* Button1;  // Закрыть: close
  QLabel* Label1;        // the version
  QLabel* Label2;        // the credit line
  QLabel* Label3;        // Label3 to Label5: the request for reports
  QLabel* Label4;
  QLabel* Label5;

  // Sets Label2 to the credit line (monitor/about.h); done at every
  // opening.
  void SetCreditLine();
};

extern TForm4* Form4;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT4_H_
