// The monitor's style: the desktop's own, except that the menu bar's
// overflow arrow, which Qt reads from an image file as the bar is made,
// is read when it is first drawn. Reading any image file first loads every
// image format plugin installed, a large part of the start-up; the arrow
// only shows on a bar too narrow for its menus, which the fixed window
// never has.
#ifndef DRELMAR_UI_MONITORSTYLE_H_
#define DRELMAR_UI_MONITORSTYLE_H_

#include <QProxyStyle>

namespace drelmar {

class MonitorStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Draws as the desktop's default style does, which it makes when first
  // asked to draw.
  MonitorStyle() = default;
  Q_DISABLE_COPY_MOVE(MonitorStyle)

  // The base style's icon; for the menu bar's overflow arrow, an icon that
  // asks the base style for it at its first use.
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_MONITORSTYLE_H_
