#include "ui/serverlistpainter.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <string>

#include "monitor/serverlistview.h"
#include "ui/qtcanvas.h"
#include "ui/text1251.h"

namespace drelmar {

namespace {

const QColor kEvenLine(0, 0, 0);
const QColor kOddLine(0, 68, 0);
const QColor kSelectedLine(136, 0, 0);
// The arrows that say rows are out of sight: light grey, plain on every
// stripe colour and unlike any text colour the codes give by default.
const QColor kMoreRows(200, 200, 200);
// A silent server's address and "no answer": plain grey, unlike anything a
// server's own colour codes are likely to give its name.
constexpr TColour kSilentText{160, 160, 160};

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
  // Two stripes past the last whole one, so a partly shown line is striped
  // too. Each stripe keeps the colour of the row it stands for.
  const int stripes = size.height() / kRowHeight + 2;
  for (int i = 0; i < stripes; ++i) {
    painter.fillRect(0, i * kRowHeight, size.width(), kRowHeight, LineColour(top + i, selected));
  }

  const int count = static_cast<int>(rows.size());
  const int end = std::min(count, top + VisibleRows(size.height()));
  for (int j = std::max(0, top); j < end; ++j) {
    const TServerInfo& row = rows[static_cast<std::size_t>(j)];
    const int y = (j - top) * kRowHeight;
    canvas.SetBackground(LineColour(j, selected));
    if (row.silent) {
      static const std::string no_answer = ToWindows1251(QString::fromUtf8(kNoAnswerText));
      DrawColourText(canvas, kNameX, y, FormatAddressText(row.ip, row.port), kSilentText);
      DrawColourText(canvas, kWorldX, y, no_answer, kSilentText);
      continue;
    }
    DrawColourText(canvas, kNameX, y, row.name);
    DrawColourText(canvas, kWorldX, y, row.world);
    DrawColourText(canvas, kPlayersX, y, std::to_string(row.cnum) + "/" + std::to_string(row.cmax));
    DrawColourText(canvas, kVersionX, y, row.ver);
    DrawColourText(canvas, kPingX, y, std::to_string(row.ping));
  }
  canvas.Flush();

  // Rows out of sight: a small arrow at the right edge, at the top for rows
  // above, at the bottom for rows below the last whole one.
  const int whole = size.height() / kRowHeight;
  const bool above = top > 0;
  const bool below = count > top + whole;
  if (!above && !below) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kMoreRows);
  const int right = size.width() - 2;
  if (above) {
    painter.drawPolygon(QPolygon({{right - 8, 9}, {right, 9}, {right - 4, 4}}));
  }
  if (below) {
    const int bottom = size.height() - 4;
    painter.drawPolygon(
        QPolygon({{right - 8, bottom - 5}, {right, bottom - 5}, {right - 4, bottom}}));
  }
  painter.restore();
}

}  // namespace drelmar
