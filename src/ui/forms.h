// The program's windows, made and cleared in one place: the main window
// (Form1) and the windows it opens (Form2 to Form8), as the program and the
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
  // and sets Form1; the windows it opens are made as its children after its
  // first paint (TForm1::AfterFirstPaint), which sets Form2 to Form8.
  // `state` and `resolver` must outlive the windows.
  TForms(PollState& state, Resolver& resolver, const MonitorSession::Options& options);
  // Clears Form1 to Form8, then destroys the main window; the dialogs go
  // with it.
  ~TForms();
  TForms(const TForms&) = delete;
  TForms& operator=(const TForms&) = delete;

  std::unique_ptr<TForm1> form1;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_FORMS_H_
