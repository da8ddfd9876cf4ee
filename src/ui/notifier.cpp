#include "ui/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <cstdio>

namespace drelmar {

QString EscapeNotificationMarkup(const QString& text) {
  // Qt's escape leaves the apostrophe, which a service's markup parser may
  // still take for an attribute's quote.
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

void Notifier::Notify(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    SayOnce(QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QStringLiteral("Drelmar Monitor") << 0u << QStringLiteral("drelmar-monitor") << summary
       << EscapeNotificationMarkup(body) << QStringList() << QVariantMap() << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    if (done->isError()) SayOnce(done->error().message());
    done->deleteLater();
  });
}

void Notifier::SayOnce(const QString& why) {
  if (said_) return;
  said_ = true;
  std::fprintf(stderr, "drelmar-monitor: friends cannot be announced on the desktop: %s\n",
               qPrintable(why));
}

}  // namespace drelmar
