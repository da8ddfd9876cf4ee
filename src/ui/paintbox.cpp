/*
 * Paints the server list and keeps a copy of what it drew, so the window can skip a repaint that
 * would change nothing. paintEvent draws through a GlyphRunCanvas with ServerListPainter, then
 * records the shown rows, selection, top, row count and size; ShowsCurrentState compares these
 * with the poll state and view as they are now. Mouse and wheel events pass only a y coordinate or
 * whole rows to the callbacks, and do nothing when a callback is unset.
 */
#include "ui/paintbox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "polling/pollstate.h"
#include "ui/fonts.h"
#include "ui/qtcanvas.h"
#include "ui/serverlistpainter.h"

namespace drelmar {

TPaintBox::TPaintBox(const PollState& state, const ServerListView& view, QWidget* parent)
    : QWidget(parent),
      state_(state),
      view_(view),
      glyphs_(std::make_unique<GlyphCache>(ListFont())) {
  // Tells Qt that the paint covers the box, so Qt does not clear the background before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

TPaintBox::~TPaintBox() = default;

std::span<const TServerInfo> TPaintBox::ShownRows() const {
  // Top is clamped to the row count, so a top past the end gives an empty span: 10 rows with top
  // 12 give first 10 and count 0.
  const std::size_t first =
      std::min<std::size_t>(static_cast<std::size_t>(view_.top()), state_.rows.size());
  const std::size_t count =
      std::min<std::size_t>(state_.rows.size() - first, ServerListPainter::VisibleRows(height()));
  return {state_.rows.data() + first, count};
}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Declared after the painter, so it is destroyed first and its last run is flushed while the
  // painter still exists.
  GlyphRunCanvas canvas(painter, *glyphs_);
  const std::int32_t selected = view_.SelectedIndex(state_.rows);
  ServerListPainter{state_.rows, selected, view_.top()}.paint(painter, canvas, size());

  const auto shown = ShownRows();
  painted_rows_.assign(shown.begin(), shown.end());
  painted_selected_ = selected;
  painted_top_ = view_.top();
  painted_count_ = state_.rowCount();
  painted_size_ = size();
  painted_ = true;
}

bool TPaintBox::ShowsCurrentState() const {
  const std::int32_t top = view_.top();
  if (!painted_ || painted_size_ != size() ||
      painted_selected_ != view_.SelectedIndex(state_.rows) || painted_top_ != top) {
    return false;
  }
  // The arrow for rows below the box comes with the first row out of sight.
  const std::int32_t whole = height() / kRowHeight;
  // Whether rows run past the last whole row decides the arrow: with top 5 and 10 whole rows,
  // going from 15 rows to 16 adds it.
  if ((painted_count_ > top + whole) != (state_.rowCount() > top + whole)) {
    return false;
  }
  const auto shown = ShownRows();
  // Compares by value and by length, so a changed row or a changed number of shown rows needs a
  // repaint.
  return std::equal(painted_rows_.begin(), painted_rows_.end(), shown.begin(), shown.end());
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && onContextPress) {
    onContextPress(static_cast<int>(event->position().y()), event->globalPosition().toPoint());
  }
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
  if (onMouseUp) onMouseUp(static_cast<int>(event->position().y()));
}

void TPaintBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onDoubleClick) {
    onDoubleClick(static_cast<int>(event->position().y()));
  }
}

void TPaintBox::wheelEvent(QWheelEvent* event) {
  // Eighths of a degree, 120 a notch; high-resolution wheels and touchpads
  // send less at a time, so the parts add up to whole rows.
  wheel_eighths_ += event->angleDelta().y() * QApplication::wheelScrollLines();
  // Division truncates toward zero, so the remainder keeps its sign and partial turns in either
  // direction add up. With 3 lines a notch, one notch of 120 gives 360, which is three rows; a
  // touchpad step of 15 gives 45, and a row comes only once the sum reaches 120.
  const int rows = wheel_eighths_ / 120;
  wheel_eighths_ -= rows * 120;
  if (rows != 0 && onScroll) onScroll(rows);
  // Accepted even when no whole row is reached, so the partial turn is not passed on to the
  // parent.
  event->accept();
}

}  // namespace drelmar
