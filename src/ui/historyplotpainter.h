// The drawing of one server's history: players over the range with the
// player limit as a faint line, the ping in a plot of its own below, a
// silent stretch as a marked band, a stretch with no rounds left blank, map
// changes as marks on the time axis, the peak labelled, and what the
// pointer reads. Also the busiest hours: a strip of 7 × 24 cells. The plot
// draws what history::LayOut gives, the strip the summary: neither works
// out a figure or a place in time of its own.
#ifndef DRELMAR_UI_HISTORYPLOTPAINTER_H_
#define DRELMAR_UI_HISTORYPLOTPAINTER_H_

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

#include "history/plotmodel.h"
#include "history/summary.h"
#include "monitor/serverhistory.h"

class QPainter;

namespace drelmar {

struct HistoryPlotPainter {
  const ServerHistory& history;
  std::optional<int> pointer_x;  // where the pointer is, in the plot's pixels

  // The colours a test looks for.
  static QColor SilentBandColour();
  static QColor PlayersColour();
  static QColor PeakColour();

  // The time the plot starts at: the range's start, or a little before the
  // first point when the range holds none before it. It ends at the
  // range's end.
  std::int64_t ShownFrom() const;
  // Where the players and the ping are drawn in a plot of `size`.
  static QRect PlayersArea(QSize size);
  static QRect PingArea(QSize size);
  // The plot's time over the players' area of a plot of `size`.
  history::PlotFrame Frame(QSize size) const;
  // The time at the middle of pixel column `x`, and the column of time `t`
  // (the one the reducer draws it in), in a plot of `size`.
  std::int64_t TimeAt(int x, QSize size) const;
  int XOf(std::int64_t t, QSize size) const;

  // What the plot reads at column `x`: the time, the players, the ping and
  // the map then, as "пт 12.05 21:00 — игроков 7/16, пинг 34 мс, карта
  // dm1"; empty outside the plot.
  QString ReadingAt(int x, QSize size) const;

  // Draws the plot into a box of `size` at the painter's origin.
  void paint(QPainter& painter, QSize size) const;
};

struct BusyHoursPainter {
  const history::BusyHours& busy;

  // The height the strip needs.
  static int Height();
  // The weekday of row `day`, Monday first: "пн" to "вс".
  static QString DayLabel(int day);
  // The colour of a cell of `players` where the busiest cell has `most`.
  static QColor CellColour(double players, double most);

  // Draws the strip, Monday on top, into a box of `size`; an empty cell
  // keeps only its frame.
  void paint(QPainter& painter, QSize size) const;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_HISTORYPLOTPAINTER_H_
