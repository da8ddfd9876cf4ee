// The drawn server list: stripes of kRowHeight pixels, black and dark green by the
// parity of the row they stand for, dark red for the selected row, and one
// line of five colour-coded columns per server row.
#ifndef DRELMAR_UI_SERVERLISTPAINTER_H_
#define DRELMAR_UI_SERVERLISTPAINTER_H_

#include <QColor>
#include <QSize>
#include <cstdint>
#include <vector>

#include "polling/serverinfo.h"

class QPainter;

namespace drelmar {

class QtCanvas;

struct ServerListPainter {
  const std::vector<TServerInfo>& rows;
  std::int32_t selected;
  std::int32_t top = 0;  // the first row shown

  // The colour of line `index` of the list.
  static QColor LineColour(int index, std::int32_t selected);
  // How many rows show, at least partly, in a box `height` pixels high.
  static int VisibleRows(int height);

  // Draws the list from row `top` on into a box of `size` at the painter's
  // origin. Rows below the box are skipped: they would be clipped away. While
  // rows are hidden above or below, a small arrow at the box's right edge
  // says so; a list that fits looks as it always did.
  void paint(QPainter& painter, QtCanvas& canvas, QSize size) const;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_SERVERLISTPAINTER_H_
