#include "ui/historyplotpainter.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <ctime>
#include <span>
#include <vector>

#include "history/reducer.h"
#include "text/plaintext.h"

namespace drelmar {

namespace {

using history::PlotColumn;
using history::Resolution;
using history::Series;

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
constexpr int kMinPingScale = 10;    // ms: a quiet ping is not drawn as a cliff
constexpr int kReadingPadding = 3;

// A range that began before the first record is drawn from a little before
// it, so that a server kept for an hour is not a sliver at a day's edge.
constexpr std::int64_t kLeadSeconds = 30;
constexpr std::int64_t kLeadShare = 20;  // of the time shown
constexpr std::int64_t kShortestShown = 2 * 60;

// The time axis's steps, the shortest that leaves labels room is taken.
constexpr std::array<std::int64_t, 12> kTickSteps = {60,
                                                     5 * 60,
                                                     15 * 60,
                                                     30 * 60,
                                                     history::kHourSeconds,
                                                     3 * history::kHourSeconds,
                                                     6 * history::kHourSeconds,
                                                     12 * history::kHourSeconds,
                                                     history::kDaySeconds,
                                                     2 * history::kDaySeconds,
                                                     5 * history::kDaySeconds,
                                                     7 * history::kDaySeconds};

// The busiest hours: the weekdays' labels, and the hours labelled above.
constexpr std::array<const char*, 7> kWeekdays = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};
constexpr int kBusyLabelWidth = 24;
constexpr int kBusyHeaderHeight = 14;
constexpr int kBusyCellHeight = 11;
constexpr int kBusyHourLabelEvery = 3;

std::vector<PlotColumn> ColumnsOf(const ServerHistory& h, Series series, std::int64_t from,
                                  std::int64_t to, int width) {
  if (h.data.resolution == Resolution::kRaw) {
    return history::Reduce(h.data.raw, series, from, to, width);
  }
  return history::Reduce(h.data.rollups, series, from, to, width);
}

std::int64_t LocalOffset(std::int64_t t) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&time, &local);
  return local.tm_gmtoff;
}

QString Number(double value) {
  return QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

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

// The reading of a raw round or a rollup.
QString ReadingOf(const history::RawRound& round) {
  if (!round.answer) return QStringLiteral("нет ответа");
  return QStringLiteral("игроков %1/%2, пинг %3 мс")
      .arg(round.answer->players)
      .arg(round.answer->max_players)
      .arg(round.answer->ping_ms);
}

QString ReadingOf(const history::Rollup& rollup) {
  if (rollup.answered == 0) return QStringLiteral("нет ответа");
  // Every count of the bucket may have been left out as out of bounds.
  const QString players = rollup.players_counted() == 0
                              ? QStringLiteral("—")
                              : QStringLiteral("%1–%2 (в среднем %3)")
                                    .arg(rollup.players_min)
                                    .arg(rollup.players_max)
                                    .arg(Number(*rollup.players_average()));
  return QStringLiteral("игроков %1/%2, пинг %3 мс")
      .arg(players)
      .arg(rollup.max_players)
      .arg(Number(*rollup.ping_average()));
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
  const auto& data = history.data;
  std::optional<std::int64_t> first;
  if (!data.raw.empty()) first = data.raw.front().t;
  if (!data.rollups.empty()) first = data.rollups.front().t;
  if (!first || *first <= data.from) return data.from;
  const std::int64_t margin = std::max(kLeadSeconds, (data.to - *first) / kLeadShare);
  const std::int64_t shown = std::min(*first - margin, data.to - kShortestShown);
  return std::max(data.from, shown);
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

std::int64_t HistoryPlotPainter::TimeAt(int x, QSize size) const {
  const QRect area = PlayersArea(size);
  const double span = static_cast<double>(history.data.to - ShownFrom());
  return ShownFrom() + static_cast<std::int64_t>((x - area.left() + 0.5) * span / area.width());
}

int HistoryPlotPainter::XOf(std::int64_t t, QSize size) const {
  const QRect area = PlayersArea(size);
  const double span = static_cast<double>(history.data.to - ShownFrom());
  return area.left() + static_cast<int>(std::floor((t - ShownFrom()) * area.width() / span));
}

QString HistoryPlotPainter::ReadingAt(int x, QSize size) const {
  const QRect area = PlayersArea(size);
  if (history.data.to <= ShownFrom() || x < area.left() || x > area.right()) return {};
  const std::int64_t t = TimeAt(x, size);
  const std::int64_t column_span =
      std::max<std::int64_t>(1, (history.data.to - ShownFrom()) / area.width());
  std::optional<std::int64_t> at;
  QString figures;
  if (history.data.resolution == Resolution::kRaw) {
    // Of the rounds in the column, the one with the most players, so that
    // the pointer finds the peak the column draws; else the last round
    // before it, while it still stands for this time.
    const auto& raw = history.data.raw;
    const std::int64_t column_start = t - column_span / 2;
    const auto by_time = [](const history::RawRound& r, std::int64_t when) { return r.t < when; };
    const auto first_in = std::lower_bound(raw.begin(), raw.end(), column_start, by_time);
    const auto players = [](const history::RawRound& r) {
      return r.answer ? r.answer->players : -1;
    };
    const history::RawRound* best = nullptr;
    for (auto it = first_in; it != raw.end() && it->t < column_start + column_span; ++it) {
      if (!best || players(*it) > players(*best)) best = &*it;
    }
    if (!best && first_in != raw.begin()) {
      const history::RawRound& before = *std::prev(first_in);
      if (t - before.t <= 2 * before.beat_s) best = &before;
    }
    if (best) {
      at = best->t;
      figures = ReadingOf(*best);
    }
  } else {
    for (const history::Rollup& rollup : history.data.rollups) {
      if (rollup.t <= t && t < rollup.t + rollup.span) {
        at = rollup.t;
        figures = ReadingOf(rollup);
      }
    }
  }
  if (!at) return QString::fromStdString(LocalTimeText(t)) + QStringLiteral(" — нет данных");
  QString reading = QString::fromStdString(LocalTimeText(*at)) + QStringLiteral(" — ") + figures;
  const std::string map = PlainText(history::TextAt(history.data.maps, *at));
  if (!map.empty()) reading += QStringLiteral(", карта ") + QString::fromStdString(map);
  return reading;
}

void HistoryPlotPainter::paint(QPainter& painter, QSize size) const {
  painter.save();
  painter.fillRect(QRect(QPoint(0, 0), size), kBackground);
  const QRect players = PlayersArea(size);
  const QRect ping = PingArea(size);
  const QFontMetrics metrics = painter.fontMetrics();
  const std::int64_t from = ShownFrom();
  const std::int64_t to = history.data.to;
  if (to <= from) {
    painter.setPen(kAxisText);
    painter.drawText(players, Qt::AlignCenter,
                     history.error.empty() ? QStringLiteral("нет данных")
                                           : QString::fromStdString(history.error));
    painter.restore();
    return;
  }

  const int width = players.width();
  const auto player_columns = ColumnsOf(history, Series::kPlayers, from, to, width);
  const auto limit_columns = ColumnsOf(history, Series::kMaxPlayers, from, to, width);
  const auto ping_columns = ColumnsOf(history, Series::kPing, from, to, width);

  // The silent stretches, across both plots, each labelled where it is
  // wide enough.
  const QString silent_text = QStringLiteral("нет ответа");
  for (int c = 0; c < width;) {
    if (!player_columns[static_cast<std::size_t>(c)].silent) {
      ++c;
      continue;
    }
    int end = c;
    while (end < width && player_columns[static_cast<std::size_t>(end)].silent) ++end;
    const QRect band(players.left() + c, players.top(), end - c, ping.bottom() - players.top() + 1);
    painter.fillRect(band, kSilentBand);
    if (metrics.horizontalAdvance(silent_text) + 4 <= band.width()) {
      painter.setPen(kSilentText);
      painter.drawText(QRect(band.left(), players.top(), band.width(), metrics.height() + 2),
                       Qt::AlignCenter, silent_text);
    }
    c = end;
  }

  // The scales: players from 0 to the highest count or limit, the ping to
  // its highest.
  double top_players = 1;
  for (const auto* columns : {&player_columns, &limit_columns}) {
    for (const PlotColumn& column : *columns) {
      if (column.has_value) top_players = std::max(top_players, column.max);
    }
  }
  double top_ping = kMinPingScale;
  for (const PlotColumn& column : ping_columns) {
    if (column.has_value) top_ping = std::max(top_ping, column.max);
  }
  painter.setPen(kGrid);
  for (const QRect& area : {players, ping}) {
    painter.drawLine(area.left(), area.top() + area.height() / 2, area.right(),
                     area.top() + area.height() / 2);
  }
  painter.setPen(kAxisText);
  const auto scale_label = [&](int y, const QString& text) {
    painter.drawText(QRect(0, y - metrics.height() / 2, kLeftMargin - 4, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, text);
  };
  scale_label(players.top(), QString::number(std::ceil(top_players)));
  scale_label(players.bottom(), QStringLiteral("0"));
  scale_label(ping.top(), QString::number(std::ceil(top_ping)) + QStringLiteral(" мс"));
  scale_label(ping.bottom(), QStringLiteral("0"));

  // The time axis: local time, a step that leaves the labels room.
  const double per_second = static_cast<double>(width) / static_cast<double>(to - from);
  std::int64_t step = kTickSteps.back();
  for (const std::int64_t candidate : kTickSteps) {
    if (candidate * per_second >= kMinTickSpacing) {
      step = candidate;
      break;
    }
  }
  const std::int64_t offset = LocalOffset(from);
  for (std::int64_t tick = ((from + offset) / step + 1) * step - offset; tick < to; tick += step) {
    const int x = XOf(tick, size);
    painter.setPen(kGrid);
    painter.drawLine(x, players.top(), x, players.bottom());
    painter.drawLine(x, ping.top(), x, ping.bottom());
    const std::time_t time = static_cast<std::time_t>(tick);
    std::tm local{};
    localtime_r(&time, &local);
    char text[16];
    if (step < history::kDaySeconds) {
      std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    } else {
      std::snprintf(text, sizeof text, "%02d.%02d", local.tm_mday, local.tm_mon + 1);
    }
    painter.setPen(kAxisText);
    painter.drawText(
        QRect(x - kMinTickSpacing / 2, ping.bottom() + 2, kMinTickSpacing, kAxisHeight - 2),
        Qt::AlignHCenter | Qt::AlignTop, QString::fromLatin1(text));
  }

  // The player limit, faint, under the players.
  std::vector<QPoint> limit;
  for (int c = 0; c < width; ++c) {
    const PlotColumn& column = limit_columns[static_cast<std::size_t>(c)];
    if (!column.has_value) continue;
    limit.emplace_back(
        players.left() + c,
        players.bottom() - static_cast<int>(column.max / top_players * (players.height() - 1)));
  }
  painter.setPen(kPlayerLimit);
  painter.drawPoints(limit.data(), static_cast<int>(limit.size()));
  const bool banded = history.data.resolution != Resolution::kRaw;
  DrawColumns(painter, players, player_columns, top_players, kPlayers,
              banded ? kPlayersBand : kPlayers);
  DrawColumns(painter, ping, ping_columns, top_ping, kPing, kPing);

  painter.setPen(kFrame);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(players.adjusted(0, 0, -1, -1));
  painter.drawRect(ping.adjusted(0, 0, -1, -1));

  // Map changes: a mark on the time axis at each, the first one (the map
  // in force at the start) left out.
  painter.setPen(Qt::NoPen);
  painter.setBrush(kMapMark);
  for (const history::Event& change : history.data.maps) {
    if (change.t < from || change.t >= to) continue;
    const int x = XOf(change.t, size);
    const QPolygon mark({QPoint(x, ping.bottom() + 1),
                         QPoint(x - kMapMarkSize, ping.bottom() + 1 + kMapMarkSize),
                         QPoint(x + kMapMarkSize, ping.bottom() + 1 + kMapMarkSize)});
    painter.drawPolygon(mark);
  }

  // The peak: a point and its count above it.
  if (history.peak && history.peak->t >= from && history.peak->t < to) {
    const int x = std::clamp(XOf(history.peak->t, size), players.left(), players.right());
    const int y = players.bottom() -
                  static_cast<int>(history.peak->players / top_players * (players.height() - 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPeak);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawEllipse(QPoint(x, y), kPointRadius + 1, kPointRadius + 1);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QString count = QString::number(history.peak->players);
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
