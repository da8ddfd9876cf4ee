/*
 * Turns the points a Reader gave for a range into the figures under a plot: the peak, the average,
 * the count of out-of-bounds answers, the round totals, and a weekday-by-hour grid of averages.
 * Each figure has one overload over raw rounds and one over rollups, and FiguresOf picks between
 * them by the range's resolution. The raw average folds its rounds into a single Rollup, so both
 * paths average through Rollup's own counting.
 */
#include "history/summary.h"

#include <ctime>

#include "platform/wallclock.h"

namespace drelmar::history {

std::optional<Peak> PeakOf(std::span<const RawRound> rounds) {
  std::optional<Peak> peak;
  for (const RawRound& round : rounds) {
    if (round.answer && CountInBounds(round.answer->players) &&
        (!peak || round.answer->players >= peak->players)) {
      peak = Peak{round.answer->players, round.t};
    }
  }
  return peak;
}

std::optional<Peak> PeakOf(std::span<const Rollup> rollups) {
  std::optional<Peak> peak;
  for (const Rollup& rollup : rollups) {
    // A rollup with no counted players gives no peak, and >= again lets the later rollup win a
    // tie.
    if (rollup.players_counted() > 0 && (!peak || rollup.players_max >= peak->players)) {
      peak = Peak{rollup.players_max, rollup.players_max_t};
    }
  }
  return peak;
}

std::optional<double> AverageOf(std::span<const RawRound> rounds) {
  Rollup all;
  // Every round goes to Add, silent ones included, so raw rounds are averaged exactly as a rollup
  // of them would be.
  for (const RawRound& round : rounds) all.Add(round.answer, round.t);
  return all.players_average();
}

std::optional<double> AverageOf(std::span<const Rollup> rollups) {
  Rollup all;
  for (const Rollup& rollup : rollups) all.Merge(rollup);
  return all.players_average();
}

std::int64_t LeftOutOf(std::span<const RawRound> rounds) {
  std::int64_t left_out = 0;
  for (const RawRound& round : rounds) {
    // The bool adds 0 or 1, so only answered rounds whose count is out of bounds are counted and
    // silent rounds never are.
    left_out += round.answer && !CountInBounds(round.answer->players);
  }
  return left_out;
}

std::int64_t LeftOutOf(std::span<const Rollup> rollups) {
  std::int64_t left_out = 0;
  for (const Rollup& rollup : rollups) left_out += rollup.players_left_out;
  return left_out;
}

RangeFigures FiguresOf(const RangeData& data) {
  RangeFigures figures;
  if (data.resolution == Resolution::kRaw) {
    figures.peak = PeakOf(data.raw);
    figures.average = AverageOf(data.raw);
    figures.left_out = LeftOutOf(data.raw);
    figures.rounds = static_cast<std::int64_t>(data.raw.size());
    for (const RawRound& round : data.raw) figures.answered += round.answer.has_value();
  } else {
    figures.peak = PeakOf(data.rollups);
    figures.average = AverageOf(data.rollups);
    figures.left_out = LeftOutOf(data.rollups);
    for (const Rollup& rollup : data.rollups) {
      figures.rounds += rollup.rounds;
      figures.answered += rollup.answered;
    }
  }
  return figures;
}

BusyHours BusiestHours(std::span<const Rollup> hourly) {
  // Hours of different weeks with the same weekday and hour merge into one Rollup, and each cell
  // is averaged from that merged rollup.
  std::array<std::array<Rollup, 24>, 7> sums{};
  for (const Rollup& rollup : hourly) {
    const std::tm local = LocalCalendar(rollup.t);
    // Sunday (0) becomes 6 and Monday (1) becomes 0.
    const int monday_first = (local.tm_wday + 6) % 7;  // tm_wday counts from Sunday
    sums[static_cast<std::size_t>(monday_first)][static_cast<std::size_t>(local.tm_hour)].Merge(
        rollup);
  }
  BusyHours busy;
  for (std::size_t day = 0; day < sums.size(); ++day) {
    for (std::size_t hour = 0; hour < sums[day].size(); ++hour) {
      busy.cells[day][hour] = sums[day][hour].players_average();
    }
  }
  return busy;
}

}  // namespace drelmar::history
