#include "ui/historyplotpainter.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>
#include <vector>

#include "history/plotmodel.h"
#include "history/reducer.h"

namespace drelmar {

namespace {

using history::PlotColumn;

const QColor kBackground(255, 255, 255);
const QColor kFrame(160, 160, 160);
const QColor kGrid(232, 232, 232);
const QColor kAxisText(80, 80, 80);
const QColor kPlayers(0, 70, 160);
// A rollup's minimum to maximum: the players' colour, lighter.
const QColor kPlayersBand(160, 185, 225);
const QColor kPlayerLimit(200, 200, 200);
const QColor kPing(0, 130, 60);
const QColor kSilentBand(255, 218, 218);
const QColor kSilentText(170, 40, 40);
const QColor kMapMark(210, 120, 0);
const QColor kPeak(200, 0, 0);
const QColor kPointer(120, 120, 120);
const QColor kReadingBox(255, 255, 240);
const QColor kBusyEmptyFrame(225, 225, 225);
const QColor kBusyLeast(232, 240, 252);

constexpr int kLeftMargin = 40;  // the players' and the ping's scales
constexpr int kRightMargin = 10;
constexpr int kTopMargin = 20;   // room for the peak's label and the reading
constexpr int kAxisHeight = 18;  // the time axis's labels under the plots
constexpr int kPlotsApart = 8;
constexpr double kPingShare = 0.3;  // of the height the two plots share
constexpr int kPointRadius = 2;
constexpr int kLineWidth = 2;  // pixels across the players' and the ping's lines
constexpr int kMapMarkSize = 4;
constexpr int kMinTickSpacing = 64;  // pixels between the time axis's labels
constexpr int kReadingPadding = 3;

// The busiest hours: the weekdays' labels, and the hours labelled above.
constexpr std::array<const char*, 7> kWeekdays = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};
constexpr int kBusyLabelWidth = 24;
constexpr int kBusyHeaderHeight = 14;
constexpr int kBusyCellHeight = 11;
constexpr int kBusyHourLabelEvery = 3;

// A point of the line: a disc of kPointRadius around the middle of the
// image's pixel (kPointRadius, kPointRadius), on a clear background.
QImage PointDot(const QColor& colour) {
  constexpr int kSide = 2 * kPointRadius + 2;
  QImage dot(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  dot.fill(Qt::transparent);
  QPainter painter(&dot);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(kPointRadius + 0.5, kPointRadius + 0.5), kPointRadius, kPointRadius);
  return dot;
}

// One series' columns drawn into `area` on a scale of 0 to `top`. Each
// column is a strip from its minimum to its maximum, in `span`; where the
// line goes on to the next column, a strip in `line` from the value nearest
// the next column's halfway to it, and the next column's strip takes the
// rest. A value that stands alone is a point. Strips on whole pixels are
// plain fills, so ten thousand rounds cost no more than the columns they
// fill, antialiasing or not.
void DrawColumns(QPainter& painter, QRect area, std::span<const PlotColumn> columns, double top,
                 const QColor& line, const QColor& span) {
  const auto y = [&](double value) {
    return area.bottom() - static_cast<int>(std::lround(value / top * (area.height() - 1)));
  };
  // Each column's reach of the line: from where it comes in to where it goes on.
  std::vector<std::pair<int, int>> reach(columns.size(), {INT_MAX, INT_MIN});
  const auto extend = [&](std::size_t c, int a, int b) {
    reach[c].first = std::min({reach[c].first, a, b});
    reach[c].second = std::max({reach[c].second, a, b});
  };
  painter.save();
  // The strips are on whole pixels, where antialiasing changes no pixel but
  // sends each fill through the rasterizer instead of a plain fill.
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const PlotColumn& column = columns[c];
    if (!column.has_value || column.point()) continue;
    const int x = area.left() + static_cast<int>(c);
    if (span != line)
      painter.fillRect(x, y(column.max), 1, y(column.min) - y(column.max) + 1, span);
    if (span == line) extend(c, y(column.min), y(column.max));
    if (column.line_out && c + 1 < columns.size() && columns[c + 1].has_value) {
      const PlotColumn& next = columns[c + 1];
      const int from = y(std::clamp((next.min + next.max) / 2, column.min, column.max));
      const int to = y(std::clamp((column.min + column.max) / 2, next.min, next.max));
      const int half = (from + to) / 2;
      extend(c, from, half);
      extend(c + 1, half, to);
    }
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto [high, low] = reach[c];
    if (high > low) continue;
    painter.fillRect(area.left() + static_cast<int>(c), high, kLineWidth, low - high + kLineWidth,
                     line);
  }
  // Every point is the same antialiased dot on the same pixel grid: drawn
  // once and copied, the copies are the very pixels drawing each would give.
  QImage dot;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].point()) continue;
    if (dot.isNull()) dot = PointDot(line);
    painter.drawImage(area.left() + static_cast<int>(c) - kPointRadius,
                      y(columns[c].max) - kPointRadius, dot);
  }
  painter.restore();
}

}  // namespace

QColor HistoryPlotPainter::SilentBandColour() {
  return kSilentBand;
}
QColor HistoryPlotPainter::PlayersColour() {
  return kPlayers;
}
QColor HistoryPlotPainter::PeakColour() {
  return kPeak;
}

std::int64_t HistoryPlotPainter::ShownFrom() const {
  return history::ShownFrom(history.data);
}

QRect HistoryPlotPainter::PlayersArea(QSize size) {
  const int shared = size.height() - kTopMargin - kAxisHeight - kPlotsApart;
  const int ping = static_cast<int>(shared * kPingShare);
  return {kLeftMargin, kTopMargin, std::max(1, size.width() - kLeftMargin - kRightMargin),
          std::max(1, shared - ping)};
}

QRect HistoryPlotPainter::PingArea(QSize size) {
  const QRect players = PlayersArea(size);
  const int top = players.bottom() + 1 + kPlotsApart;
  return {players.left(), top, players.width(), std::max(1, size.height() - kAxisHeight - top)};
}

history::PlotFrame HistoryPlotPainter::Frame(QSize size) const {
  return {ShownFrom(), history.data.to, PlayersArea(size).width()};
}

std::int64_t HistoryPlotPainter::TimeAt(int x, QSize size) const {
  return Frame(size).TimeAt(x - PlayersArea(size).left());
}

int HistoryPlotPainter::XOf(std::int64_t t, QSize size) const {
  return PlayersArea(size).left() + Frame(size).ColumnOf(t);
}

QString HistoryPlotPainter::ReadingAt(int x, QSize size) const {
  return QString::fromStdString(
      history::ReadingAt(history.data, Frame(size), x - PlayersArea(size).left()));
}

void HistoryPlotPainter::paint(QPainter& painter, QSize size) const {
  painter.save();
  painter.fillRect(QRect(QPoint(0, 0), size), kBackground);
  const QRect players = PlayersArea(size);
  const QRect ping = PingArea(size);
  const QFontMetrics metrics = painter.fontMetrics();
  const history::PlotFrame frame = Frame(size);
  if (frame.empty()) {
    painter.setPen(kAxisText);
    painter.drawText(players, Qt::AlignCenter,
                     history.error.empty() ? QStringLiteral("нет данных")
                                           : QString::fromStdString(history.error));
    painter.restore();
    return;
  }
  history::PlotOptions options;
  options.min_tick_spacing = kMinTickSpacing;
  const history::PlotModel model = history::LayOut(history.data, history.peak, frame, options);

  // The silent stretches, across both plots, each labelled where it is
  // wide enough.
  const QString silent_text = QStringLiteral("нет ответа");
  for (const history::ColumnRun& run : model.silent) {
    const QRect band(players.left() + run.first, players.top(), run.end - run.first,
                     ping.bottom() - players.top() + 1);
    painter.fillRect(band, kSilentBand);
    if (metrics.horizontalAdvance(silent_text) + 4 <= band.width()) {
      painter.setPen(kSilentText);
      painter.drawText(QRect(band.left(), players.top(), band.width(), metrics.height() + 2),
                       Qt::AlignCenter, silent_text);
    }
  }

  // The scales, each with a line across its middle.
  painter.setPen(kGrid);
  for (const QRect& area : {players, ping}) {
    painter.drawLine(area.left(), area.top() + area.height() / 2, area.right(),
                     area.top() + area.height() / 2);
  }
  painter.setPen(kAxisText);
  for (const auto& [area, scale] :
       {std::pair(players, &model.players_scale), std::pair(ping, &model.ping_scale)}) {
    for (const history::ScaleStep& step : scale->steps) {
      const int y = area.bottom() -
                    static_cast<int>(std::lround(step.value / scale->top * (area.height() - 1)));
      painter.drawText(QRect(0, y - metrics.height() / 2, kLeftMargin - 4, metrics.height()),
                       Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(step.label));
    }
  }

  // The time axis, in local time.
  for (const history::PlotTick& tick : model.ticks) {
    const int x = players.left() + tick.column;
    painter.setPen(kGrid);
    painter.drawLine(x, players.top(), x, players.bottom());
    painter.drawLine(x, ping.top(), x, ping.bottom());
    painter.setPen(kAxisText);
    painter.drawText(
        QRect(x - kMinTickSpacing / 2, ping.bottom() + 2, kMinTickSpacing, kAxisHeight - 2),
        Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(tick.label));
  }

  // The player limit, faint, under the players.
  const double top_players = model.players_scale.top;
  std::vector<QPoint> limit;
  for (std::size_t c = 0; c < model.limit.size(); ++c) {
    const PlotColumn& column = model.limit[c];
    if (!column.has_value) continue;
    limit.emplace_back(
        players.left() + static_cast<int>(c),
        players.bottom() - static_cast<int>(column.max / top_players * (players.height() - 1)));
  }
  painter.setPen(kPlayerLimit);
  painter.drawPoints(limit.data(), static_cast<int>(limit.size()));
  DrawColumns(painter, players, model.players, top_players, kPlayers,
              model.banded ? kPlayersBand : kPlayers);
  DrawColumns(painter, ping, model.ping, model.ping_scale.top, kPing, kPing);

  painter.setPen(kFrame);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(players.adjusted(0, 0, -1, -1));
  painter.drawRect(ping.adjusted(0, 0, -1, -1));

  // Map changes: a mark on the time axis at each.
  painter.setPen(Qt::NoPen);
  painter.setBrush(kMapMark);
  for (const int column : model.map_marks) {
    const int x = players.left() + column;
    const QPolygon mark({QPoint(x, ping.bottom() + 1),
                         QPoint(x - kMapMarkSize, ping.bottom() + 1 + kMapMarkSize),
                         QPoint(x + kMapMarkSize, ping.bottom() + 1 + kMapMarkSize)});
    painter.drawPolygon(mark);
  }

  // The peak: a point and its count above it.
  if (model.peak) {
    const int x = players.left() + model.peak->column;
    const int y = players.bottom() -
                  static_cast<int>(model.peak->players / top_players * (players.height() - 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPeak);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawEllipse(QPoint(x, y), kPointRadius + 1, kPointRadius + 1);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QString count = QString::fromStdString(model.peak->label);
    const int text_width = metrics.horizontalAdvance(count);
    const int left = std::clamp(x - text_width / 2, players.left(), players.right() - text_width);
    painter.setPen(kPeak);
    painter.drawText(QPoint(left, std::max(metrics.ascent(), y - kPointRadius - 3)), count);
  }

  // What the pointer reads, in a box along the top.
  if (pointer_x && *pointer_x >= players.left() && *pointer_x <= players.right()) {
    painter.setPen(QPen(kPointer, 1, Qt::DashLine));
    painter.drawLine(*pointer_x, players.top(), *pointer_x, ping.bottom());
    const QString reading = ReadingAt(*pointer_x, size);
    const int text_width = metrics.horizontalAdvance(reading) + 2 * kReadingPadding;
    const int left =
        std::clamp(*pointer_x - text_width / 2, 0, std::max(0, size.width() - text_width));
    const QRect box(left, 0, text_width, metrics.height() + 2);
    painter.setPen(kFrame);
    painter.setBrush(kReadingBox);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(kAxisText);
    painter.drawText(box, Qt::AlignCenter, reading);
  }
  painter.restore();
}

int BusyHoursPainter::Height() {
  return kBusyHeaderHeight + 7 * kBusyCellHeight + 1;
}

QString BusyHoursPainter::DayLabel(int day) {
  return QString::fromUtf8(kWeekdays[static_cast<std::size_t>(day) % kWeekdays.size()]);
}

QColor BusyHoursPainter::CellColour(double players, double most) {
  const double share = most > 0 ? std::clamp(players / most, 0.0, 1.0) : 0;
  const auto mix = [share](int least, int full) {
    return static_cast<int>(std::lround(least + (full - least) * share));
  };
  return QColor(mix(kBusyLeast.red(), kPlayers.red()), mix(kBusyLeast.green(), kPlayers.green()),
                mix(kBusyLeast.blue(), kPlayers.blue()));
}

void BusyHoursPainter::paint(QPainter& painter, QSize size) const {
  painter.save();
  painter.fillRect(QRect(QPoint(0, 0), size), kBackground);
  double most = 0;
  for (const auto& day : busy.cells) {
    for (const auto& cell : day) {
      if (cell) most = std::max(most, *cell);
    }
  }
  const double cell_width = (size.width() - kBusyLabelWidth - 1) / 24.0;
  painter.setPen(kAxisText);
  for (int hour = 0; hour < 24; hour += kBusyHourLabelEvery) {
    const int x = kBusyLabelWidth + static_cast<int>(hour * cell_width);
    painter.drawText(
        QRect(x, 0, static_cast<int>(cell_width * kBusyHourLabelEvery), kBusyHeaderHeight),
        Qt::AlignLeft | Qt::AlignVCenter, QString::number(hour));
  }
  for (int day = 0; day < 7; ++day) {
    const int y = kBusyHeaderHeight + day * kBusyCellHeight;
    painter.setPen(kAxisText);
    painter.drawText(QRect(0, y, kBusyLabelWidth - 4, kBusyCellHeight),
                     Qt::AlignRight | Qt::AlignVCenter, DayLabel(day));
    for (int hour = 0; hour < 24; ++hour) {
      const int left = kBusyLabelWidth + static_cast<int>(hour * cell_width);
      const int right = kBusyLabelWidth + static_cast<int>((hour + 1) * cell_width);
      const QRect cell(left, y, right - left, kBusyCellHeight);
      const auto& players =
          busy.cells[static_cast<std::size_t>(day)][static_cast<std::size_t>(hour)];
      if (players) painter.fillRect(cell, CellColour(*players, most));
      painter.setPen(kBusyEmptyFrame);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(cell);
    }
  }
  painter.restore();
}

}  // namespace drelmar
