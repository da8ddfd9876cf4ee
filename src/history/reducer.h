// Points over a time range reduced to pixel columns, for a plot of any
// size: at most a minimum and a maximum a column, whatever the number of
// rounds. A silent stretch ("no answer") and a gap (no rounds at all) stay
// apart from values and from each other, so that neither is ever drawn as
// a line down to zero. The plot's layout (plotmodel.h) is made of the
// columns, and every painter draws from it.
#ifndef DRELMAR_HISTORY_REDUCER_H_
#define DRELMAR_HISTORY_REDUCER_H_

#include <cstdint>
#include <span>
#include <vector>

#include "history/reader.h"
#include "history/records.h"

namespace drelmar::history {

// One point of a series to plot.
struct PlotSample {
  std::int64_t t = 0;
  // The line from this sample goes on to the next one only when that comes
  // at or before `reach`; reach <= t makes the sample a lone point.
  std::int64_t reach = 0;
  // The time the sample itself stands for, [t, end): a rollup's bucket; a
  // raw round's end is its t.
  std::int64_t end = 0;
  bool answered = false;  // false: "no answer" from t on, while the line would go on
  double low = 0;         // equal for a raw round; a rollup's band
  double high = 0;
};

// Which figure a plot shows.
enum class Series {
  kPlayers,     // raw: the count; rollups: the band from minimum to maximum
  kMaxPlayers,  // the player limit (a rollup's highest)
  kPing,        // raw: the ping; rollups: the average
};

// The samples of `series`, in the order given (oldest first). A raw round
// reaches twice its beat, and one asked by hand (beat 0) is a lone point; a
// rollup reaches the end of its bucket. A player count or limit out of
// bounds (CountInBounds) makes no sample, so that it never sets a plot's
// scale: a round's, or a rollup whose rounds were all left out.
std::vector<PlotSample> SamplesOf(std::span<const RawRound> rounds, Series series);
std::vector<PlotSample> SamplesOf(std::span<const Rollup> rollups, Series series);

// One pixel column of the plot.
struct PlotColumn {
  bool has_value = false;  // min and max hold the values in the column, the line's included
  double min = 0;
  double max = 0;
  bool silent = false;    // some of the column's time had no answer
  bool line_in = false;   // the line comes in from the column before
  bool line_out = false;  // the line goes on into the column after
  // Nothing at all: no rounds were recorded in the column's time.
  bool gap() const { return !has_value && !silent; }
  // A value neither joined to the left nor to the right: drawn as a point.
  bool point() const { return has_value && !line_in && !line_out; }
  friend bool operator==(const PlotColumn&, const PlotColumn&) = default;
};

// `samples` (oldest first) over [from, to) in `columns` columns of equal
// time. Where the line crosses columns without a sample, the columns get
// its values there. Samples outside the range count only for the lines and
// silent stretches that reach into it. Returns `columns` columns; none when
// columns <= 0 or to <= from.
std::vector<PlotColumn> Reduce(std::span<const PlotSample> samples, std::int64_t from,
                               std::int64_t to, int columns);
// The same as Reduce(SamplesOf(rounds, series), from, to, columns), in one
// pass over the rounds with no samples kept in between: what a plot of many
// rounds calls at each paint.
std::vector<PlotColumn> Reduce(std::span<const RawRound> rounds, Series series, std::int64_t from,
                               std::int64_t to, int columns);
std::vector<PlotColumn> Reduce(std::span<const Rollup> rollups, Series series, std::int64_t from,
                               std::int64_t to, int columns);
// The columns of `data`'s points at its resolution: its raw rounds, or its
// rollups.
std::vector<PlotColumn> Reduce(const RangeData& data, Series series, std::int64_t from,
                               std::int64_t to, int columns);

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_REDUCER_H_
