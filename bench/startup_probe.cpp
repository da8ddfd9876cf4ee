// Linked into a Qt Widgets program, ends it right after its first painted
// frame, so the whole process's run time is its start-up time.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace {

class FirstPaintProbe : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // The rest of this paint pass runs before the queued call.
      QTimer::singleShot(0, [] { ::_exit(0); });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

void InstallProbe() {
  qApp->installEventFilter(new FirstPaintProbe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
