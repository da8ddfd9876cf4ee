// The drawn server list: stripes of 14 pixels, black and dark green by
// parity, dark red for the selected line, and one line of five colour-coded
// columns per server row.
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

  // The colour of line `index` of the list.
  static QColor LineColour(int index, std::int32_t selected);
  // How many rows show, at least partly, in a box `height` pixels high.
  static int VisibleRows(int height);

  // Draws the whole list into a box of `size` at the painter's origin. Rows
  // below the box are skipped: they would be clipped away.
  void paint(QPainter& painter, QtCanvas& canvas, QSize size) const;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_SERVERLISTPAINTER_H_
