#include "history/reducer.h"

#include <algorithm>
#include <cmath>

namespace drelmar::history {

std::vector<PlotSample> SamplesOf(std::span<const RawRound> rounds, Series series) {
  std::vector<PlotSample> samples;
  samples.reserve(rounds.size());
  for (const RawRound& round : rounds) {
    PlotSample sample;
    sample.t = sample.end = round.t;
    // The line is broken where the next round came later than twice the
    // beat; a round asked by hand joins nothing.
    sample.reach = round.beat_s > 0 ? round.t + 2 * std::int64_t{round.beat_s} : round.t;
    sample.answered = round.answer.has_value();
    if (sample.answered) {
      const Answer& a = *round.answer;
      sample.low = sample.high = series == Series::kPlayers      ? a.players
                                 : series == Series::kMaxPlayers ? a.max_players
                                                                 : a.ping_ms;
    }
    samples.push_back(sample);
  }
  return samples;
}

std::vector<PlotSample> SamplesOf(std::span<const Rollup> rollups, Series series) {
  std::vector<PlotSample> samples;
  samples.reserve(rollups.size());
  for (const Rollup& rollup : rollups) {
    PlotSample sample;
    sample.t = rollup.t;
    sample.reach = sample.end = rollup.t + rollup.span;  // joined to the very next bucket only
    sample.answered = rollup.answered > 0;
    if (sample.answered) {
      switch (series) {
        case Series::kPlayers:
          sample.low = rollup.players_min;
          sample.high = rollup.players_max;
          break;
        case Series::kMaxPlayers:
          sample.low = sample.high = rollup.max_players;
          break;
        case Series::kPing:
          sample.low = sample.high = *rollup.ping_average();
          break;
      }
    }
    samples.push_back(sample);
  }
  return samples;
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

}  // namespace

std::vector<PlotColumn> Reduce(std::span<const PlotSample> samples, std::int64_t from,
                               std::int64_t to, int columns) {
  if (columns <= 0 || to <= from) return {};
  Columns out(from, to, columns);
  // The column of the time asked last: a sample's time is asked again as
  // the next one's start, and a raw round's end is its time, so one
  // division a sample does.
  std::int64_t asked_t = 0;
  std::int64_t asked_column = out.Of(asked_t);
  const auto column_of = [&](std::int64_t t) {
    if (t != asked_t) {
      asked_t = t;
      asked_column = out.Of(t);
    }
    return asked_column;
  };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const PlotSample& s = samples[i];
    const PlotSample* next = i + 1 < samples.size() ? &samples[i + 1] : nullptr;
    const bool joined = next && s.reach > s.t && next->t <= s.reach;
    if (!s.answered) {
      out.Silent(s.t, std::max(s.end, joined ? next->t : s.t));
      continue;
    }
    // The sample's own time, flat at its value.
    const std::int64_t first = column_of(s.t);
    const std::int64_t last = column_of(std::max(s.t, s.end - 1));
    for (std::int64_t c = std::max<std::int64_t>(first, 0); c <= std::min(last, out.size() - 1);
         ++c) {
      out.Add(c, s.low, s.high);
    }
    out.Join(first, last);
    if (!joined || !next->answered) continue;
    // On to the next sample, through the columns between.
    const std::int64_t target = column_of(next->t);
    const double span = static_cast<double>(next->t - s.t);
    for (std::int64_t c = std::max<std::int64_t>(last + 1, 0); c < std::min(target, out.size());
         ++c) {
      const double f = std::clamp((out.Middle(c) - static_cast<double>(s.t)) / span, 0.0, 1.0);
      out.Add(c, s.low + f * (next->low - s.low), s.high + f * (next->high - s.high));
    }
    out.Join(last, target);
  }
  return out.Take();
}

}  // namespace drelmar::history
