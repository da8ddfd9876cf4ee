// The add-address dialog: the user types "host:port" and adds it to the saved
// list. The typed text stays in the edit from one opening to the next.
#ifndef DRELMAR_UI_UNIT2_H_
#define DRELMAR_UI_UNIT2_H_

#include "ui/tdialog.h"

class QLineEdit;
class QPushButton;

namespace drelmar {

class PollState;
class Resolver;

class TForm2 : public TDialog {
  Q_OBJECT

 public:
  TForm2(PollState& state, Resolver& resolver, QWidget* parent);
  Q_DISABLE_COPY_MOVE(TForm2)

  QLineEdit* Edit1;
  QPushButton* Button1;

 private:
  void Button1Click();

  PollState& state_;
  Resolver& resolver_;
};

extern TForm2* Form2;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT2_H_
