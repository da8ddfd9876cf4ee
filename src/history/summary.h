// The figures under a plot: the peak, the average over the answered rounds,
// and the busiest hours of the week, from the points a Reader gave. Each
// leaves out the player counts out of bounds (CountInBounds), and
// LeftOutOf says how many rounds that was. FiguresOf gives them all of a
// range, whatever its resolution, so that no caller picks the points.
#ifndef DRELMAR_HISTORY_SUMMARY_H_
#define DRELMAR_HISTORY_SUMMARY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "history/reader.h"
#include "history/records.h"

namespace drelmar::history {

struct Peak {
  std::int32_t players = 0;
  // When: the latest round with that count (of a rollup, its
  // players_max_t).
  std::int64_t t = 0;
  friend bool operator==(const Peak&, const Peak&) = default;
};

// The highest player count among the answered rounds; none when no round
// was answered with a count in bounds.
std::optional<Peak> PeakOf(std::span<const RawRound> rounds);
std::optional<Peak> PeakOf(std::span<const Rollup> rollups);

// The average player count over the answered rounds, silent ones left out;
// none when no round was answered with a count in bounds.
std::optional<double> AverageOf(std::span<const RawRound> rounds);
std::optional<double> AverageOf(std::span<const Rollup> rollups);

// How many answered rounds the figures above left out for a player count
// out of bounds.
std::int64_t LeftOutOf(std::span<const RawRound> rounds);
std::int64_t LeftOutOf(std::span<const Rollup> rollups);

// The figures of a range as read, over its raw rounds or its rollups.
struct RangeFigures {
  std::optional<Peak> peak;       // PeakOf
  std::optional<double> average;  // AverageOf
  std::int64_t left_out = 0;      // LeftOutOf
  std::int64_t rounds = 0;        // recorded in the range, silent ones too
  std::int64_t answered = 0;      // of them, answered
};
RangeFigures FiguresOf(const RangeData& data);

// The days of hourly rollups the busiest hours are made of.
inline constexpr std::int64_t kBusyHoursDays = 30;

// The average players by weekday and hour of the day, in local time (the
// process's TZ): cells[0] is Monday, cells[d][0] the hour from midnight.
// A cell is empty where no round of that hour was answered.
struct BusyHours {
  std::array<std::array<std::optional<double>, 24>, 7> cells;
};

// The busy hours of `hourly` rollups (the caller reads the last
// kBusyHoursDays of them). An hour that is not whole in local time (a
// zone a half hour off) counts in the local hour it starts in.
BusyHours BusiestHours(std::span<const Rollup> hourly);

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_SUMMARY_H_
