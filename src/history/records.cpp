/*
 * Turns polled rows into samples and answers, places times in UTC hour or day buckets, and folds
 * rounds into rollups. Add wraps one round as a one-round rollup and hands it to Merge, so both
 * paths keep the figures the same way. TextAt finds the name or map in force at a time by binary
 * search over events sorted by time. A table indexed by the range's enum value gives each range
 * its name, length and resolution.
 */
#include "history/records.h"

#include <algorithm>
#include <array>

namespace drelmar::history {

Sample SampleOf(const TServerInfo& row) {
  return SampleOf(row, row.address(), !row.silent);
}

Sample SampleOf(const TServerInfo& row, const TServerAddress& address, bool answered) {
  Sample sample;
  sample.address = address;
  sample.answered = answered;
  if (sample.answered) {
    sample.players = row.cnum;
    sample.max_players = row.cmax;
    sample.ping_ms = row.ping;
    sample.name = row.name;
    sample.map = row.world;
  }
  return sample;
}

std::optional<Answer> AnswerOf(const Sample& sample) {
  if (!sample.answered) return std::nullopt;
  return Answer{sample.players, sample.max_players, sample.ping_ms};
}

std::int64_t SpanOf(Resolution resolution) {
  return resolution == Resolution::kDay ? kDaySeconds : kHourSeconds;
}

std::int64_t BucketStart(std::int64_t t, std::int64_t span) {
  // Floor, not truncation, so a time before 1970 lands in its own bucket.
  const std::int64_t rest = t % span;
  // For t = 7300 and span 3600, rest is 100 and the start 7200; for t = -1, rest is -1 and the
  // start -3600.
  return rest < 0 ? t - rest - span : t - rest;
}

void Rollup::Add(const std::optional<Answer>& answer, std::int64_t at) {
  ++rounds;
  if (!answer) return;
  Rollup one;
  // Zero because the round was already counted above; Merge adds other.rounds, which would
  // otherwise count it twice.
  one.rounds = 0;
  one.answered = 1;
  if (CountInBounds(answer->players)) {
    one.players_min = one.players_max = answer->players;
    one.players_max_t = at;
    one.players_sum = answer->players;
  } else {
    // An out-of-bounds count still contributes its limit and ping; only the players' figures skip
    // it.
    one.players_left_out = 1;
  }
  one.max_players = answer->max_players;
  one.ping_min = one.ping_max = answer->ping_ms;
  one.ping_sum = answer->ping_ms;
  Merge(one);
}

void Rollup::Merge(const Rollup& other) {
  rounds += other.rounds;
  if (other.answered == 0) return;
  if (other.players_counted() > 0) {
    // With no counted players, this rollup's players fields hold defaults, so they are copied
    // rather than compared; a default 0 would otherwise win every minimum.
    if (players_counted() == 0) {
      players_min = other.players_min;
      players_max = other.players_max;
      players_max_t = other.players_max_t;
    } else {
      players_min = std::min(players_min, other.players_min);
      // The later of two equal maxima, as a peak names the latest round.
      if (other.players_max > players_max ||
          (other.players_max == players_max && other.players_max_t > players_max_t)) {
        players_max = other.players_max;
        players_max_t = other.players_max_t;
      }
    }
    players_sum += other.players_sum;
  }
  // Same reason for the limit and ping: with no answered round yet, their zeros must not take part
  // in min or max.
  if (answered == 0) {
    max_players = other.max_players;
    ping_min = other.ping_min;
    ping_max = other.ping_max;
  } else {
    max_players = std::max(max_players, other.max_players);
    ping_min = std::min(ping_min, other.ping_min);
    ping_max = std::max(ping_max, other.ping_max);
  }
  answered += other.answered;
  players_left_out += other.players_left_out;
  ping_sum += other.ping_sum;
}

std::optional<double> Rollup::players_average() const {
  if (players_counted() <= 0) return std::nullopt;
  return static_cast<double>(players_sum) / players_counted();
}

std::optional<double> Rollup::ping_average() const {
  if (answered == 0) return std::nullopt;
  return static_cast<double>(ping_sum) / answered;
}

std::string_view TextAt(std::span<const Event> events, std::int64_t t) {
  // The comparator makes this the first event strictly after t, so an event exactly at t is in
  // force: with events at 10 and 20, t = 20 gives the second one's text and t = 5 an empty view.
  const auto after = std::upper_bound(events.begin(), events.end(), t,
                                      [](std::int64_t when, const Event& e) { return when < e.t; });
  return after == events.begin() ? std::string_view{} : std::string_view(std::prev(after)->text);
}

namespace {

struct RangeInfo {
  HistoryRange range;
  std::string_view name;
  std::int64_t seconds;
  Resolution resolution;
};

constexpr std::array<RangeInfo, 4> kRanges{{
    {HistoryRange::k24h, "24h", kDaySeconds, Resolution::kRaw},
    {HistoryRange::k7d, "7d", 7 * kDaySeconds, Resolution::kHour},
    {HistoryRange::k30d, "30d", 30 * kDaySeconds, Resolution::kHour},
    {HistoryRange::kAll, "all", 0, Resolution::kDay},
}};

const RangeInfo& InfoOf(HistoryRange range) {
  // The table's order must follow HistoryRange's, as the enum value is the index.
  return kRanges[static_cast<std::size_t>(range)];
}

}  // namespace

std::string_view RangeName(HistoryRange range) {
  return InfoOf(range).name;
}

std::optional<HistoryRange> ParseRange(std::string_view name) {
  for (const RangeInfo& info : kRanges) {
    // An exact, case-sensitive match on the name.
    if (info.name == name) return info.range;
  }
  return std::nullopt;
}

std::int64_t RangeSeconds(HistoryRange range) {
  return InfoOf(range).seconds;
}

Resolution RangeResolution(HistoryRange range) {
  return InfoOf(range).resolution;
}

}  // namespace drelmar::history
