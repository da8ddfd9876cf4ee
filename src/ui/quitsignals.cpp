#include "ui/quitsignals.h"

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <mutex>

#include "platform/quit.h"

namespace drelmar {

namespace {

// Where the platform's thread hands a request: the owner while it lives.
// The lock keeps a request from being posted to an owner halfway through
// its destruction.
struct QuitTarget {
  std::mutex mutex;
  QObject* owner = nullptr;
};

}  // namespace

bool InstallQuitSignals(QObject* owner, std::function<void()> on_quit) {
  auto target = std::make_shared<QuitTarget>();
  target->owner = owner;
  QObject::connect(owner, &QObject::destroyed, [target] {
    const std::lock_guard<std::mutex> lock(target->mutex);
    target->owner = nullptr;
  });
  return WatchQuitRequests(
      [target, on_quit = std::move(on_quit)] {
        const std::lock_guard<std::mutex> lock(target->mutex);
        if (target->owner) QMetaObject::invokeMethod(target->owner, on_quit, Qt::QueuedConnection);
      },
      /*session_end=*/true);
}

}  // namespace drelmar
