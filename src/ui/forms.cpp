/*
 * Builds the main window at once and hands it a callback that later makes the seven dialogs as its
 * children; the destructor nulls every global before the main window goes.
 */
#include "ui/forms.h"

#include "ui/unit2.h"
#include "ui/unit3.h"
#include "ui/unit4.h"
#include "ui/unit5.h"
#include "ui/unit6.h"
#include "ui/unit7.h"
#include "ui/unit8.h"

namespace drelmar {

TForms::TForms(PollState& state, Resolver& resolver, const MonitorSession::Options& options)
    : form1(std::make_unique<TForm1>(state, options)) {
  Form1 = form1.get();
  // After the main window's first paint, in this order, before any shows.
  Form1->makeDialogs = [&state, &resolver, options] {
    Form2 = new TForm2(state, resolver, Form1);
    Form3 = new TForm3(Form1);
    Form4 = new TForm4(Form1);
    Form5 = new TForm5(Form1);
    Form6 = new TForm6(Form1);
    Form7 = new TForm7(options.historyFile, *options.clock, Form1);
    Form8 = new TForm8(Form1);
  };
}

TForms::~TForms() {
  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
  Form4 = nullptr;
  Form5 = nullptr;
  Form6 = nullptr;
  Form7 = nullptr;
  Form8 = nullptr;
  form1.reset();
}

}  // namespace drelmar
