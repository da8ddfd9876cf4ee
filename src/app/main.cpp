// Drelmar Monitor: shows the status of the Drelmar game servers listed in
// "gl.dat" in the working directory.
#include <signal.h>

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "platform/resolver.h"
#include "polling/pollstate.h"
#include "ui/quitsignals.h"
#include "ui/unit1.h"
#include "ui/unit2.h"
#include "ui/unit3.h"
#include "ui/unit4.h"
#include "ui/unit5.h"
#include "ui/unit6.h"

using namespace drelmar;

int main(int argc, char* argv[]) {
  // A full disk must show up as a failed write of "gl.dat", not end the
  // program.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("drelmar-monitor"));
  app.setWindowIcon(QIcon(QStringLiteral(":/drelmar-monitor.xpm")));

  // Leave through the end sequence, so the list is saved: close whatever
  // dialog is open, then the main window. Hooked before the main window's
  // creation sends the first queries, so no signal finds it unguarded.
  static bool quit_requested = false;
  auto close_everything = [] {
    quit_requested = true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
        dialog->reject();
      }
    }
    if (Form1) QTimer::singleShot(0, Form1, [] { Form1->RequestQuit(); });
  };
  if (!InstallQuitSignals(&app, close_everything)) {
    std::fprintf(stderr,
                 "drelmar-monitor: quit signals could not be hooked; a signal ends the monitor "
                 "without saving the list\n");
  }

  PollState state;
  auto form1 = std::make_unique<TForm1>(state, TForm1::Settings{});
  Form1 = form1.get();
  Form2 = new TForm2(state, SystemResolver(), Form1);
  Form3 = new TForm3(Form1);
  Form4 = new TForm4(Form1);
  Form5 = new TForm5(Form1);
  Form6 = new TForm6(Form1);

  // The session is ending: save, or keep the list elsewhere, but never hold
  // the logout up.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, Form1,
                   [](QSessionManager&) { Form1->RequestQuit(); });

  Form1->show();
  // A signal that came while the start-up error box was open.
  if (quit_requested) QTimer::singleShot(0, Form1, [] { Form1->RequestQuit(); });
  const int status = app.exec();
  const int list_status = Form1->exitStatus();
  form1.reset();  // the dialogs go with it
  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
  Form4 = nullptr;
  Form5 = nullptr;
  Form6 = nullptr;
  return status != 0 ? status : list_status;
}
