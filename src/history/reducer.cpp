#include "history/reducer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace drelmar::history {

namespace {

// Makes `*sample` of `round`; false when the series leaves the round out:
// a player count or limit out of bounds is no point of the plot, and the
// line goes past it as past a round that was not there.
bool SampleOf(const RawRound& round, Series series, PlotSample* sample) {
  *sample = PlotSample{};
  sample->t = sample->end = round.t;
  // The line is broken where the next round came later than twice the
  // beat; a round asked by hand joins nothing.
  sample->reach = round.beat_s > 0 ? round.t + 2 * std::int64_t{round.beat_s} : round.t;
  sample->answered = round.answer.has_value();
  if (sample->answered) {
    const Answer& a = *round.answer;
    const std::int32_t value = series == Series::kPlayers      ? a.players
                               : series == Series::kMaxPlayers ? a.max_players
                                                               : a.ping_ms;
    if (series != Series::kPing && !CountInBounds(value)) return false;
    sample->low = sample->high = value;
  }
  return true;
}

bool SampleOf(const Rollup& rollup, Series series, PlotSample* sample) {
  *sample = PlotSample{};
  sample->t = rollup.t;
  sample->reach = sample->end = rollup.t + rollup.span;  // joined to the very next bucket only
  sample->answered = rollup.answered > 0;
  if (sample->answered) {
    switch (series) {
      case Series::kPlayers:
        if (rollup.players_counted() == 0) return false;
        sample->low = rollup.players_min;
        sample->high = rollup.players_max;
        break;
      case Series::kMaxPlayers:
        if (!CountInBounds(rollup.max_players)) return false;
        sample->low = sample->high = rollup.max_players;
        break;
      case Series::kPing:
        sample->low = sample->high = *rollup.ping_average();
        break;
    }
  }
  return true;
}

template <typename Point>
std::vector<PlotSample> SamplesOfPoints(std::span<const Point> points, Series series) {
  std::vector<PlotSample> samples;
  samples.reserve(points.size());
  PlotSample sample;
  for (const Point& point : points) {
    if (SampleOf(point, series, &sample)) samples.push_back(sample);
  }
  return samples;
}

}  // namespace

std::vector<PlotSample> SamplesOf(std::span<const RawRound> rounds, Series series) {
  return SamplesOfPoints(rounds, series);
}

std::vector<PlotSample> SamplesOf(std::span<const Rollup> rollups, Series series) {
  return SamplesOfPoints(rollups, series);
}

namespace {

class Columns {
 public:
  Columns(std::int64_t from, std::int64_t to, int count)
      : from_(from), width_(static_cast<double>(to - from) / count), columns_(count) {}

  // The column of time `t`; -1 before the range, size() after it.
  std::int64_t Of(std::int64_t t) const {
    const double c = std::floor(static_cast<double>(t - from_) / width_);
    return static_cast<std::int64_t>(std::clamp(c, -1.0, static_cast<double>(size())));
  }
  // The earliest time of column `c` or after it, 0 <= c <= size(): Of
  // never decreases with the time, so this and the next column's start
  // bound exactly the times Of puts in `c`.
  std::int64_t Start(std::int64_t c) const {
    std::int64_t t = from_ + static_cast<std::int64_t>(std::ceil(static_cast<double>(c) * width_));
    while (Of(t) >= c) --t;
    while (Of(t) < c) ++t;
    return t;
  }
  // The first and last column of [a, b), at least the column of a, within
  // the range; first > last when none is.
  std::pair<std::int64_t, std::int64_t> Span(std::int64_t a, std::int64_t b) const {
    return {std::max<std::int64_t>(Of(a), 0), std::min(Of(std::max(a, b - 1)), size() - 1)};
  }
  double Middle(std::int64_t c) const { return static_cast<double>(from_) + (c + 0.5) * width_; }
  std::int64_t size() const { return static_cast<std::int64_t>(columns_.size()); }

  void Add(std::int64_t c, double low, double high) {
    if (c < 0 || c >= size()) return;
    PlotColumn& column = columns_[static_cast<std::size_t>(c)];
    if (!column.has_value) {
      column.has_value = true;
      column.min = low;
      column.max = high;
    } else {
      column.min = std::min(column.min, low);
      column.max = std::max(column.max, high);
    }
  }
  // The line goes from column `a` to column `b` (a <= b).
  void Join(std::int64_t a, std::int64_t b) {
    if (a >= b || b < 0 || a >= size()) return;
    for (std::int64_t c = std::max<std::int64_t>(a, 0); c < std::min(b, size()); ++c) {
      columns_[static_cast<std::size_t>(c)].line_out = true;
    }
    for (std::int64_t c = std::max<std::int64_t>(a + 1, 0); c <= std::min(b, size() - 1); ++c) {
      columns_[static_cast<std::size_t>(c)].line_in = true;
    }
  }
  void Silent(std::int64_t a, std::int64_t b) {
    const auto [first, last] = Span(a, b);
    for (std::int64_t c = first; c <= last; ++c)
      columns_[static_cast<std::size_t>(c)].silent = true;
  }

  std::vector<PlotColumn> Take() { return std::move(columns_); }

 private:
  std::int64_t from_;
  double width_;
  std::vector<PlotColumn> columns_;
};

// Takes the samples one at a time, each with the one after it.
class Reducer {
 public:
  Reducer(std::int64_t from, std::int64_t to, int columns) : out_(from, to, columns) {}

  // Adds sample `s`; `next` is the sample after it, null for the last.
  void Step(const PlotSample& s, const PlotSample* next) {
    const bool joined = next && s.reach > s.t && next->t <= s.reach;
    if (!s.answered) {
      out_.Silent(s.t, std::max(s.end, joined ? next->t : s.t));
      return;
    }
    // The sample's own time, flat at its value.
    const std::int64_t first = ColumnOf(s.t);
    const std::int64_t last = ColumnOf(std::max(s.t, s.end - 1));
    for (std::int64_t c = std::max<std::int64_t>(first, 0); c <= std::min(last, out_.size() - 1);
         ++c) {
      out_.Add(c, s.low, s.high);
    }
    out_.Join(first, last);
    if (!joined || !next->answered) return;
    // On to the next sample, through the columns between.
    const std::int64_t target = ColumnOf(next->t);
    const double span = static_cast<double>(next->t - s.t);
    for (std::int64_t c = std::max<std::int64_t>(last + 1, 0); c < std::min(target, out_.size());
         ++c) {
      const double f = std::clamp((out_.Middle(c) - static_cast<double>(s.t)) / span, 0.0, 1.0);
      out_.Add(c, s.low + f * (next->low - s.low), s.high + f * (next->high - s.high));
    }
    out_.Join(last, target);
  }

  std::vector<PlotColumn> Take() { return out_.Take(); }

 private:
  // The column of `t`. Samples come in time order, many to a column, so
  // the times of the column asked last are kept: most samples are placed
  // with two comparisons, and a division or so each column.
  std::int64_t ColumnOf(std::int64_t t) {
    if (t < column_start_ || t >= column_end_) {
      column_ = out_.Of(t);
      column_start_ = column_ < 0 ? INT64_MIN : out_.Start(column_);
      column_end_ = column_ >= out_.size() ? INT64_MAX : out_.Start(column_ + 1);
    }
    return column_;
  }

  Columns out_;
  std::int64_t column_ = 0;
  std::int64_t column_start_ = 0;  // [start, end): the times of `column_`; none yet
  std::int64_t column_end_ = 0;
};

// Reduces the samples `series` makes of `points`, oldest first, each made
// once as it is reached and none kept but the one before.
template <typename Point>
std::vector<PlotColumn> ReduceSeries(std::span<const Point> points, Series series,
                                     std::int64_t from, std::int64_t to, int columns) {
  if (columns <= 0 || to <= from) return {};
  Reducer reducer(from, to, columns);
  PlotSample pair[2];
  int made = 0;  // samples made so far; the latest is pair[made % 2]
  for (const Point& point : points) {
    PlotSample& next = pair[(made + 1) % 2];
    if (!SampleOf(point, series, &next)) continue;
    if (made > 0) reducer.Step(pair[made % 2], &next);
    ++made;
  }
  if (made > 0) reducer.Step(pair[made % 2], nullptr);
  return reducer.Take();
}

}  // namespace

std::vector<PlotColumn> Reduce(std::span<const PlotSample> samples, std::int64_t from,
                               std::int64_t to, int columns) {
  if (columns <= 0 || to <= from) return {};
  Reducer reducer(from, to, columns);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    reducer.Step(samples[i], i + 1 < samples.size() ? &samples[i + 1] : nullptr);
  }
  return reducer.Take();
}

std::vector<PlotColumn> Reduce(std::span<const RawRound> rounds, Series series, std::int64_t from,
                               std::int64_t to, int columns) {
  return ReduceSeries(rounds, series, from, to, columns);
}

std::vector<PlotColumn> Reduce(std::span<const Rollup> rollups, Series series, std::int64_t from,
                               std::int64_t to, int columns) {
  return ReduceSeries(rollups, series, from, to, columns);
}

std::vector<PlotColumn> Reduce(const RangeData& data, Series series, std::int64_t from,
                               std::int64_t to, int columns) {
  if (data.resolution == Resolution::kRaw) return Reduce(data.raw, series, from, to, columns);
  return Reduce(data.rollups, series, from, to, columns);
}

}  // namespace drelmar::history
