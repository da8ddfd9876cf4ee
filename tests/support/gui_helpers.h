// GUI test helpers: waiting in the event loop, and acting on modal windows
// (dialogs and message boxes) from inside their own event loops.
#ifndef DRELMAR_TESTS_SUPPORT_GUI_HELPERS_H_
#define DRELMAR_TESTS_SUPPORT_GUI_HELPERS_H_

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace drelmar::testing {

// Runs the event loop until `done` holds or `timeout_ms` passes.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// `texts` in UTF-8, as the settings keep them.
inline std::vector<std::string> Utf8(const QStringList& texts) {
  std::vector<std::string> utf8;
  for (const QString& text : texts) utf8.push_back(text.toStdString());
  return utf8;
}

// What a message box showed.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  bool hasParent = false;
};

// Watches for modal windows. Each one that appears is passed to the next
// handler in line; a handler returns true once it is done with the window
// (it must have closed it).
class ModalWatcher {
 public:
  using Handler = std::function<bool(QWidget* modal)>;

  ModalWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start();
  }
  void Then(Handler handler) { handlers_.push_back(std::move(handler)); }
  bool Done() const { return handled_ == handlers_.size(); }
  int modalsSeen() const { return seen_; }
  // A modal window that no handler finished with in time is closed by force,
  // so a failing test cannot hang in a nested event loop.
  bool timedOut() const { return timed_out_; }

  // A handler that records a message box and presses its only button.
  static Handler AcceptBox(SeenBox* seen) {
    return [seen](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return false;
      seen->title = box->windowTitle();
      seen->text = box->text();
      seen->icon = box->icon();
      seen->buttons = static_cast<int>(box->buttons().size());
      seen->hasParent = box->parentWidget() != nullptr;
      box->buttons().front()->click();
      return true;
    };
  }

 private:
  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (modal != last_) {
      ++seen_;
      since_.start();
    }
    last_ = modal;
    if (handled_ < handlers_.size() && handlers_[handled_](modal)) {
      ++handled_;
      last_ = nullptr;
    } else if (since_.elapsed() > 5000) {
      timed_out_ = true;
      modal->close();
      last_ = nullptr;
    }
  }

  QTimer timer_;
  std::vector<Handler> handlers_;
  std::size_t handled_ = 0;
  int seen_ = 0;
  bool timed_out_ = false;
  QElapsedTimer since_;
  QWidget* last_ = nullptr;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_GUI_HELPERS_H_
