// Drelmar Monitor: shows the status of the Drelmar game servers listed in
// "gl.dat" in the working directory.
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>

#include "platform/quit.h"
#include "platform/resolver.h"
#include "polling/pollstate.h"
#include "ui/forms.h"
#include "ui/monitorstyle.h"
#include "ui/quitsignals.h"
#include "ui/singleinstance.h"

// The icon as C source, built in: read from a file or a resource it would
// go through the image reader, which loads every image format plugin first.
#include "drelmar-monitor.xpm"

using namespace drelmar;

int main(int argc, char* argv[]) {
  // A full disk must show up as a failed write of "gl.dat", not end the
  // program.
  IgnoreFileSizeSignal();
  IgnoreBrokenPipeSignal();

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("drelmar-monitor"));
  app.setWindowIcon(QIcon(QPixmap(drelmar_monitor_xpm)));
  QApplication::setStyle(new MonitorStyle);

  // A copy already runs in this session: its window comes up instead, and
  // this one leaves before it touches the port or the list.
  if (RaiseRunningCopy()) return 0;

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
    if (Form1) QTimer::singleShot(0, Form1, [] { Form1->session().RequestQuit(); });
  };
  if (!InstallQuitSignals(&app, close_everything)) {
    std::fprintf(stderr,
                 "drelmar-monitor: quit signals could not be hooked; a signal ends the monitor "
                 "without saving the list\n");
  }

  PollState state;
  MonitorSession::Options options;
  options.answersSecondStarts = true;
  const TForms forms(state, SystemResolver(), options);

  // The session is ending: save, or keep the list elsewhere, but never hold
  // the logout up.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, Form1,
                   [](QSessionManager&) { Form1->session().RequestQuit(); });

  Form1->show();
  // A signal that came while the start-up error box was open.
  if (quit_requested) QTimer::singleShot(0, Form1, [] { Form1->session().RequestQuit(); });
  const int status = app.exec();
  return status != 0 ? status : Form1->session().exitStatus();
}
