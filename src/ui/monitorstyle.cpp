/*
 * Gives the menu bar's overflow arrow an icon whose engine asks the base style for the real icon
 * only when it is first painted, measured or queried; every other standard icon comes straight
 * from QProxyStyle. Copies of the engine share one State through a shared_ptr, so the icon is
 * fetched once however many copies Qt makes.
 */
#include "ui/monitorstyle.h"

#include <QIconEngine>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <memory>
#include <optional>

namespace drelmar {

namespace {

// An icon made by `style` when it is first drawn or measured; every copy
// shares the one it makes.
class DeferredIconEngine : public QIconEngine {
 public:
  DeferredIconEngine(const QStyle* style, QStyle::StandardPixmap which, const QWidget* widget)
      : state_(std::make_shared<State>(State{style, which, widget, std::nullopt})) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  bool isNull() override { return Icon().isNull(); }
  // The copy shares state_, so an icon fetched through either copy serves both.
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

 private:
  struct State {
    const QStyle* style;
    QStyle::StandardPixmap which;
    // A QPointer, so a menu bar destroyed before first use is passed as null rather than as a
    // dangling pointer.
    QPointer<const QWidget> widget;
    std::optional<QIcon> icon;
  };

  const QIcon& Icon() {
    if (!state_->icon) {
      // The option is passed as null because only calls made without one are deferred.
      state_->icon = state_->style->standardIcon(state_->which, nullptr, state_->widget.data());
    }
    return *state_->icon;
  }

  std::shared_ptr<State> state_;
};

}  // namespace

QIcon MonitorStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                 const QWidget* widget) const {
  // Only a menu bar's call without an option is deferred; all other calls, including this arrow
  // for any other widget, go to the base style at once.
  if (icon == SP_ToolBarHorizontalExtensionButton && !option &&
      qobject_cast<const QMenuBar*>(widget)) {
    return QIcon(new DeferredIconEngine(baseStyle(), icon, widget));
  }
  return QProxyStyle::standardIcon(icon, option, widget);
}

}  // namespace drelmar
