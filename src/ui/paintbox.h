// The drawn server list: a bare drawing area that paints the rows in view
// through ServerListPainter and reports the mouse and the wheel to the
// window, which decides what they do.
#ifndef DRELMAR_UI_PAINTBOX_H_
#define DRELMAR_UI_PAINTBOX_H_

#include <QPoint>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "monitor/serverlistview.h"
#include "polling/serverinfo.h"

namespace drelmar {

class GlyphCache;
class PollState;

class TPaintBox : public QWidget {
  Q_OBJECT

 public:
  // `state` and `view` must outlive the box.
  TPaintBox(const PollState& state, const ServerListView& view, QWidget* parent);
  ~TPaintBox() override;
  Q_DISABLE_COPY_MOVE(TPaintBox)

  std::function<void(int y)> onMouseUp;
  // A double click with the left button, at `y`.
  std::function<void(int y)> onDoubleClick;
  // A press of the right button at `y`, `global` on the screen: the context
  // menu opens on the press, so the list never sees its release.
  std::function<void(int y, QPoint global)> onContextPress;
  // Whole rows the wheel turned: positive towards the top of the list.
  std::function<void(int rows)> onScroll;

  // Whether the box already shows what painting the poll state now would
  // draw: the same visible rows, selection and size.
  bool ShowsCurrentState() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The rows that show in the box, at least partly.
  std::span<const TServerInfo> ShownRows() const;

  const PollState& state_;
  const ServerListView& view_;
  std::unique_ptr<GlyphCache> glyphs_;
  int wheel_eighths_ = 0;
  // What the last paint drew.
  std::vector<TServerInfo> painted_rows_;
  std::int32_t painted_selected_ = -1;
  std::int32_t painted_top_ = 0;
  std::int32_t painted_count_ = 0;
  QSize painted_size_;
  bool painted_ = false;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_PAINTBOX_H_
