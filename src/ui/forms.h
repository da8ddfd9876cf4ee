// The program's windows, made and cleared in one place: the main window
// (Form1) and the dialogs it opens (Form2 to Form6, Form8), as the program and the
// GUI tests alike need them. A window the program gains takes its place
// here: its global set once the main window exists, and cleared with the
// others.
#ifndef DRELMAR_UI_FORMS_H_
#define DRELMAR_UI_FORMS_H_

#include <memory>

#include "ui/unit1.h"

namespace drelmar {

class PollState;
class Resolver;

struct TForms {
  // Makes the main window, which runs its start sequence before it returns,
  // then the dialogs as its children, and sets Form1 to Form6 and Form8. `state` and
  // `resolver` must outlive the windows.
  TForms(PollState& state, Resolver& resolver, const TForm1::Settings& settings);
  // Clears Form1 to Form8, then destroys the main window; the dialogs go
  // with it.
  ~TForms();
  TForms(const TForms&) = delete;
  TForms& operator=(const TForms&) = delete;

  std::unique_ptr<TForm1> form1;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_FORMS_H_
