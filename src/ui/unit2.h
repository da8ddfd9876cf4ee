// The add-address dialog: the user types "host:port" and adds it to the saved
// list. The typed text stays in the edit from one opening to the next. The
// rules are monitor/addressentry.h's: a name is looked up on a thread of its
// own, so the monitor goes on polling and drawing meanwhile, and closing the
// dialog or the program never waits for the answer.
#ifndef DRELMAR_UI_UNIT2_H_
#define DRELMAR_UI_UNIT2_H_

#include "monitor/addressentry.h"
#include "polling/pollstate.h"
#include "ui/tdialog.h"

class QLineEdit;
class QPushButton;
class QTimer;

namespace drelmar {

class Resolver;

// "Добавить IP": asks for a server's address.
class TForm2 : public TDialog {
  Q_OBJECT

 public:
  // `resolver` must outlive every lookup it is given, the program's run for
  // the system resolver.
  TForm2(PollState& state, Resolver& resolver, QWidget* parent);
  ~TForm2() override;
  Q_DISABLE_COPY_MOVE(TForm2)

  QLineEdit* Edit1;      // the address text
  QPushButton* Button1;  // Добавить: add

  // Whether a typed address is being looked up.
  bool resolving() const { return entry_.looking(); }

 protected:
  void done(int result) override;

 private:
  void Button1Click();
  // Takes the lookup's answer once it is in: closes on an address added,
  // or says it cannot be used.
  void TakeAnswer();
  // Leaves a lookup to itself: its answer is no longer wanted.
  void Abandon();
  // Shows whether a lookup is under way.
  void ShowLooking();

  AddressEntry entry_;
  QTimer* answer_check_;
};

extern TForm2* Form2;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT2_H_
