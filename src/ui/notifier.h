// Desktop notifications through the freedesktop notification service on
// the session bus. Sending never waits for the service; without a session
// bus or a service, nothing breaks and one line goes to standard error.
// Where the service offers actions, a notice that names one server offers
// to join it.
#ifndef DRELMAR_UI_NOTIFIER_H_
#define DRELMAR_UI_NOTIFIER_H_

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "utils/utils.h"

class QDBusMessage;

namespace drelmar {

class Notifier : public QObject {
  Q_OBJECT

 public:
  // Asks the service, without waiting, whether it offers actions and which
  // connection owns it.
  explicit Notifier(QObject* parent = nullptr);

  // Called with the server of a notice whose "Подключиться" was chosen:
  // once a notice, however often the service says it was chosen.
  std::function<void(const TServerAddress&)> onJoin;

  // Shows `summary` and `body` (plain texts). The body may be read as the
  // service's markup, so it is escaped for it. With `join`, and a service
  // known to offer actions, the notice offers "Подключиться".
  void Notify(const QString& summary, const QString& body,
              const std::optional<TServerAddress>& join = std::nullopt);

 private Q_SLOTS:
  // An ActionInvoked from the bus: heeded only from the service's owner,
  // for a notice of ours not joined yet, and for our action.
  void ActionInvoked(uint id, const QString& key, const QDBusMessage& message);
  void NotificationClosed(uint id, uint reason, const QDBusMessage& message);

 private:
  void AskService();
  void SayOnce(const QString& why);

  struct Notice {
    QString summary, body;
    std::optional<TServerAddress> join;
  };

  bool said_ = false;
  bool actions_ = false;
  // Until the service has answered GetCapabilities, notices that could
  // offer to join wait for its answer.
  bool capabilities_known_ = false;
  std::vector<Notice> waiting_;
  QString owner_;                         // the unique name owning org.freedesktop.Notifications
  std::map<uint, TServerAddress> joins_;  // by the id the service gave
};

// `text` with the characters the notification markup reads (& < > " ')
// written as entities.
QString EscapeNotificationMarkup(const QString& text);

}  // namespace drelmar

#endif  // DRELMAR_UI_NOTIFIER_H_
