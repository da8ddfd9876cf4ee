#include "ui/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <cstdio>

#include "ui/singleinstance.h"

namespace drelmar {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kJoinKey = QStringLiteral("join");
// A service keeps a notice's actions at most this many notices back: ids of
// older ones are let go, so a long day's notices do not pile up.
constexpr std::size_t kMostNoticesKept = 64;

}  // namespace

QString EscapeNotificationMarkup(const QString& text) {
  // Qt's escape leaves the apostrophe, which a service's markup parser may
  // still take for an attribute's quote.
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

Notifier::Notifier(QObject* parent) : QObject(parent) {
  // Made with the window: where no bus can be found, Qt's bus thread is
  // not started for it before the first paint.
  if (!SessionBusMayBeThere()) {
    capabilities_known_ = true;
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    capabilities_known_ = true;  // nothing to ask: Notify says why
    return;
  }
  // From any sender: the sender is checked against the owner, which may
  // change as services come and go.
  bus.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
              SLOT(ActionInvoked(uint, QString, QDBusMessage)));
  bus.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), this,
              SLOT(NotificationClosed(uint, uint, QDBusMessage)));
  auto* watcher =
      new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            // Another service: its own ids, and perhaps no actions.
            owner_ = owner;
            actions_ = false;
            capabilities_known_ = owner.isEmpty();
            joins_.clear();
            if (!owner.isEmpty()) AskService();
          });
  AskService();
}

void Notifier::AskService() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* owner = new QDBusPendingCallWatcher(
      bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), kService), this);
  connect(owner, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<QString> reply = *done;
    if (!reply.isError()) owner_ = reply.value();
    done->deleteLater();
  });
  const QDBusMessage capabilities =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
  auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(capabilities), this);
  connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<QStringList> reply = *done;
    if (!reply.isError()) actions_ = reply.value().contains(QStringLiteral("actions"));
    done->deleteLater();
    capabilities_known_ = true;
    std::vector<Notice> waiting;
    waiting.swap(waiting_);
    for (const Notice& notice : waiting) Notify(notice.summary, notice.body, notice.join);
  });
}

void Notifier::Notify(const QString& summary, const QString& body,
                      const std::optional<TServerAddress>& join) {
  if (!SessionBusMayBeThere()) {
    SayOnce(QStringLiteral("no session bus"));
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    SayOnce(QStringLiteral("no session bus"));
    return;
  }
  // The first round's notice may come before the service has said whether
  // it offers actions: it follows the answer, which nothing waits for.
  if (join && !capabilities_known_) {
    waiting_.push_back({summary, body, join});
    return;
  }
  QStringList actions;
  if (join && actions_) actions << kJoinKey << QStringLiteral("Подключиться");
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  call << QStringLiteral("Drelmar Monitor") << 0u << QStringLiteral("drelmar-monitor") << summary
       << EscapeNotificationMarkup(body) << actions << QVariantMap() << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  const std::optional<TServerAddress> offered = actions.isEmpty() ? std::nullopt : join;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, offered](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<uint> reply = *done;
            if (reply.isError()) {
              SayOnce(reply.error().message());
            } else if (offered) {
              if (joins_.size() >= kMostNoticesKept) joins_.erase(joins_.begin());
              joins_[reply.value()] = *offered;
            }
            done->deleteLater();
          });
}

void Notifier::ActionInvoked(uint id, const QString& key, const QDBusMessage& message) {
  // Anyone on the bus may send this signal; only the service's own word
  // counts.
  if (owner_.isEmpty() || message.service() != owner_ || key != kJoinKey) return;
  const auto it = joins_.find(id);
  if (it == joins_.end()) return;
  // One join a notice: a service that keeps the notice up after its
  // action (dunst does) says so again at each choice, and the game would
  // start as often.
  const TServerAddress server = it->second;
  joins_.erase(it);
  if (onJoin) onJoin(server);
}

void Notifier::NotificationClosed(uint id, uint, const QDBusMessage& message) {
  if (message.service() == owner_) joins_.erase(id);
}

void Notifier::SayOnce(const QString& why) {
  if (said_) return;
  said_ = true;
  std::fprintf(stderr, "drelmar-monitor: friends cannot be announced on the desktop: %s\n",
               qPrintable(why));
}

}  // namespace drelmar
