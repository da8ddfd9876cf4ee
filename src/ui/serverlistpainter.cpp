#include "ui/serverlistpainter.h"

#include <QPainter>
#include <string>

#include "polling/pollstate.h"
#include "ui/qtcanvas.h"

namespace drelmar {

namespace {

const QColor kEvenLine(0, 0, 0);
const QColor kOddLine(0, 68, 0);
const QColor kSelectedLine(136, 0, 0);

constexpr int kNameX = 0;
constexpr int kWorldX = 242;
constexpr int kPlayersX = 400;
constexpr int kVersionX = 475;
constexpr int kPingX = 535;

}  // namespace

QColor ServerListPainter::LineColour(int index, std::int32_t selected) {
  if (index == selected) return kSelectedLine;
  return index % 2 == 0 ? kEvenLine : kOddLine;
}

int ServerListPainter::VisibleRows(int height) {
  return (height + kRowHeight - 1) / kRowHeight;
}

void ServerListPainter::paint(QPainter& painter, QtCanvas& canvas, QSize size) const {
  // Two stripes past the last whole one, so a partly shown line is striped too.
  const int stripes = size.height() / kRowHeight + 2;
  for (int i = 0; i < stripes; ++i) {
    painter.fillRect(0, i * kRowHeight, size.width(), kRowHeight, LineColour(i, selected));
  }

  const int visible = std::min<int>(static_cast<int>(rows.size()), VisibleRows(size.height()));
  for (int j = 0; j < visible; ++j) {
    const TServerInfo& row = rows[static_cast<std::size_t>(j)];
    const int y = j * kRowHeight;
    canvas.SetBackground(LineColour(j, selected));
    DrawColourText(canvas, kNameX, y, row.name);
    DrawColourText(canvas, kWorldX, y, row.world);
    DrawColourText(canvas, kPlayersX, y, std::to_string(row.cnum) + "/" + std::to_string(row.cmax));
    DrawColourText(canvas, kVersionX, y, row.ver);
    DrawColourText(canvas, kPingX, y, std::to_string(row.ping));
  }
  canvas.Flush();
}

}  // namespace drelmar
