// The layout of a history plot, worked out once for every painter: the
// window's (Qt today, Win32 beside it) and the exporter's SVG. A painter is
// handed the columns, the scales, the ticks, the silent runs and the marks,
// each placed in a pixel column of the plot's own area, and only draws
// them. A column is the reducer's: a mark lands in the very column that
// draws the values of its moment. The texts are plain UTF-8; a front end
// escapes them for wherever it shows them.
#ifndef DRELMAR_HISTORY_PLOTMODEL_H_
#define DRELMAR_HISTORY_PLOTMODEL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/reader.h"
#include "history/reducer.h"
#include "history/summary.h"

namespace drelmar::history {

// "4,6": one decimal after a decimal comma, whatever the process's locale;
// a tie rounds to the even tenth, as the exporter's "%.1f" does.
std::string DecimalText(double value);

// "пт 12.05 21:00": `t` in local time (the process's TZ), with the Russian
// weekday's abbreviation.
std::string LocalTimeText(std::int64_t t);

// How one point of a range reads, a raw round or a rollup.
struct PointTexts {
  bool answered = false;  // false: "no answer", and the texts below are empty
  std::string players;    // "7"; a rollup's "3–7", or "—" when its every count was left out
  std::optional<std::string> average;  // a rollup's average players, "5,0"
  std::string limit;                   // "16"
  std::string ping;                    // "30 мс"; a rollup's average, "34,5 мс"
};
PointTexts TextsOf(const RawRound& round);
PointTexts TextsOf(const Rollup& rollup);

// The points of `data` at its resolution, oldest first, and the start and
// texts of point `index` (< PointCount).
std::size_t PointCount(const RangeData& data);
std::int64_t PointTime(const RangeData& data, std::size_t index);
PointTexts PointTextsAt(const RangeData& data, std::size_t index);

// The time a window's plot starts at: the range's start, or a little before
// the first point when the range holds none before it, so that a server
// kept for an hour is no sliver at a day's edge. It ends at data.to.
std::int64_t ShownFrom(const RangeData& data);

// The time [from, to) laid over `columns` pixel columns, as Reduce lays it.
struct PlotFrame {
  std::int64_t from = 0;
  std::int64_t to = 0;
  int columns = 0;
  // No time or no columns: nothing to lay out.
  bool empty() const { return columns <= 0 || to <= from; }
  // The column that holds `t`: -1 before the frame, `columns` after it.
  int ColumnOf(std::int64_t t) const;
  // The time at the middle of `column`.
  std::int64_t TimeAt(int column) const;
};

// One value of a scale with its label; a scale runs from 0 to its top.
struct ScaleStep {
  double value = 0;
  std::string label;
};
struct PlotScale {
  double top = 1;
  std::vector<ScaleStep> steps;  // the top first, then 0
};

// A tick of the time axis, on a whole step of local time.
struct PlotTick {
  int column = 0;
  std::int64_t t = 0;
  std::string label;  // "21:00" on a step shorter than a day, else "15.05"
};

// Columns [first, end) in a row.
struct ColumnRun {
  int first = 0;
  int end = 0;
  friend bool operator==(const ColumnRun&, const ColumnRun&) = default;
};

struct PeakMark {
  int column = 0;  // within the frame, though the moment be at its very end
  std::int32_t players = 0;
  std::string label;  // the count
};

// What a painter asks to have laid out.
struct PlotOptions {
  bool ping = true;  // the ping's columns and scale
  // The ticks' step; none: the shortest of the steps the window knows that
  // leaves `min_tick_spacing` columns between ticks.
  std::optional<std::int64_t> tick_step;
  int min_tick_spacing = 64;
};

struct PlotModel {
  PlotFrame frame;
  bool banded = false;  // rollups: the players are a band from minimum to maximum
  std::vector<PlotColumn> players;
  std::vector<PlotColumn> limit;  // the player limit
  std::vector<PlotColumn> ping;   // empty unless asked
  PlotScale players_scale;        // over the players and the limit
  PlotScale ping_scale;           // "мс"; at least kMinPingScale
  std::int64_t tick_step = 0;
  std::vector<PlotTick> ticks;
  std::vector<ColumnRun> silent;  // some of each column's time had no answer
  std::vector<ColumnRun> gaps;    // no round at all was recorded then
  std::optional<PeakMark> peak;   // when the peak's moment is in the frame
  // The columns of the map changes in the frame (the map in force at its
  // start is none), one a column however often the map flipped there.
  std::vector<int> map_marks;
};

// The ping's scale reaches at least this many ms, so that a quiet ping is
// not drawn as a cliff.
inline constexpr int kMinPingScale = 10;

// The layout of `data` over `frame`, with `peak` (the range's, from
// FiguresOf) marked. An empty frame lays out nothing but the frame.
PlotModel LayOut(const RangeData& data, const std::optional<Peak>& peak, const PlotFrame& frame,
                 const PlotOptions& options);

// What the plot reads at `column` of `frame`: the time, the players, the
// ping and the map then, as "пт 12.05 21:00 — игроков 7/16, пинг 34 мс,
// карта dm1". Of a column's raw rounds, the one with the most players, so
// that the pointer finds the peak the column draws; else the round before
// it while it still stands for this time. "… — нет данных" where nothing
// does; empty outside the frame.
std::string ReadingAt(const RangeData& data, const PlotFrame& frame, int column);

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_PLOTMODEL_H_
