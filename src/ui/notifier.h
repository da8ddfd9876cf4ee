// Desktop notifications through the freedesktop notification service on
// the session bus. Sending never waits for the service; without a session
// bus or a service, nothing breaks and one line goes to standard error.
#ifndef DRELMAR_UI_NOTIFIER_H_
#define DRELMAR_UI_NOTIFIER_H_

#include <QObject>
#include <QString>

namespace drelmar {

class Notifier : public QObject {
  Q_OBJECT

 public:
  explicit Notifier(QObject* parent = nullptr) : QObject(parent) {}

  // Shows `summary` and `body` (plain texts). The body may be read as the
  // service's markup, so it is escaped for it.
  void Notify(const QString& summary, const QString& body);

 private:
  void SayOnce(const QString& why);

  bool said_ = false;
};

// `text` with the characters the notification markup reads (& < > " ')
// written as entities.
QString EscapeNotificationMarkup(const QString& text);

}  // namespace drelmar

#endif  // DRELMAR_UI_NOTIFIER_H_
