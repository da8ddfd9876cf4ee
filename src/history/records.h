// What the history keeps of the rounds, as plain values: the round handed
// in to be recorded, and the raw rounds, rollups and events read back. Every
// time is in Unix seconds (UTC). Server texts are kept as the server sent
// them (Windows-1251 with colour codes); PlainText makes them readable.
#ifndef DRELMAR_HISTORY_RECORDS_H_
#define DRELMAR_HISTORY_RECORDS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "polling/serverinfo.h"
#include "utils/utils.h"

namespace drelmar::history {

inline constexpr std::int64_t kHourSeconds = 60 * 60;
inline constexpr std::int64_t kDaySeconds = 24 * kHourSeconds;

// The most players a count of the figures may say. A server answers with
// whatever count it likes, and one answer of a billion would flatten a
// month of plots: such a count is kept as sent, but peaks, averages, the
// busiest hours and the plots' scales leave out counts below 0 or above
// this, and say how many they left out. No server of the game holds more
// than a few hundred.
inline constexpr std::int32_t kMostPlayers = 100000;

// Whether a figure's count of players, or player limit, is one the
// figures take: 0 to kMostPlayers.
constexpr bool CountInBounds(std::int32_t count) {
  return count >= 0 && count <= kMostPlayers;
}

// What one server did in one round.
struct Sample {
  TServerAddress address;  // the server that answered, a broadcast entry's each under its own
  // False for "no answer": a value of its own, stored as such, never as
  // zeros. The fields below are not kept then.
  bool answered = false;
  std::int32_t players = 0;
  std::int32_t max_players = 0;
  std::int32_t ping_ms = 0;
  std::string name;  // as sent; kept as an event when it changes
  std::string map;   // as sent; kept as an event when it changes
};

// A round that ended. Only such rounds are recorded: a time when nothing was
// asked leaves no trace, and reads back as a gap.
struct Round {
  std::int64_t t = 0;  // when it ended
  // The refresh beat in force, in seconds; 0 for a round asked by hand. A
  // plot joins a round to the next one only when that came within twice it.
  std::int32_t beat_s = 0;
  std::vector<Sample> samples;  // a server named twice is recorded once, as first named
};

// The sample of one row of a round: its sender, and "no answer" for a
// silent row.
Sample SampleOf(const TServerInfo& row);
// The sample of `row` as the server at `address` gave it, or "no answer"
// when it did not `answer`: for a caller that knows both apart from the
// row, as a broadcast entry's answers each under their own address.
Sample SampleOf(const TServerInfo& row, const TServerAddress& address, bool answered);

struct Answer {
  std::int32_t players = 0;
  std::int32_t max_players = 0;
  std::int32_t ping_ms = 0;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// What `sample` answered; none for "no answer".
std::optional<Answer> AnswerOf(const Sample& sample);

// One server in one recorded round.
struct RawRound {
  std::int64_t t = 0;
  std::int32_t beat_s = 0;
  std::optional<Answer> answer;  // none: the server did not answer
  friend bool operator==(const RawRound&, const RawRound&) = default;
};

enum class Resolution { kRaw, kHour, kDay };

// The seconds one rollup covers: kHourSeconds or kDaySeconds.
std::int64_t SpanOf(Resolution resolution);

// The start of the hour or day (UTC) that holds `t`, or of any `span`.
std::int64_t BucketStart(std::int64_t t, std::int64_t span);

// One server's rounds over an hour or a day (UTC). The figures are kept so
// that rollups merge without loss: the true minimum and maximum stay, where
// a mean alone would hide a peak, and so does the moment of the maximum.
struct Rollup {
  std::int64_t t = 0;     // the start of the hour or day
  std::int64_t span = 0;  // kHourSeconds or kDaySeconds
  std::int32_t rounds = 0;
  // Of the rounds, how many the server answered. The figures below are over
  // the answered ones, and mean nothing when there are none.
  std::int32_t answered = 0;
  // Of the answered rounds, how many sent a player count out of bounds
  // (CountInBounds). The players' figures are over the others alone, and
  // mean nothing when there are none (players_counted() 0).
  std::int32_t players_left_out = 0;
  std::int32_t players_min = 0;
  std::int32_t players_max = 0;
  // When the latest round with players_max ended. A rollup written before
  // the moment was kept has the start of its hour or day here.
  std::int64_t players_max_t = 0;
  std::int64_t players_sum = 0;
  std::int32_t max_players = 0;  // the highest player limit
  std::int32_t ping_min = 0;
  std::int32_t ping_max = 0;
  std::int64_t ping_sum = 0;

  // Adds one round that ended at `at`; `answer` none for "no answer".
  void Add(const std::optional<Answer>& answer, std::int64_t at);
  // Adds the rounds of `other`, of the same server and bucket.
  void Merge(const Rollup& other);
  // The answered rounds whose player count the players' figures hold.
  std::int32_t players_counted() const { return answered - players_left_out; }
  // Over the rounds counted; none when there are none.
  std::optional<double> players_average() const;
  // Over the answered rounds; none when there are none.
  std::optional<double> ping_average() const;
  friend bool operator==(const Rollup&, const Rollup&) = default;
};

enum class EventKind : std::int32_t { kName = 1, kMap = 2 };

// A server's name or map from `t` until its next event.
struct Event {
  std::int64_t t = 0;
  std::string text;  // as sent
  friend bool operator==(const Event&, const Event&) = default;
};

// The text in force at `t` in `events` (oldest first): that of the last
// event at or before it. Empty when there is none. Views `events`.
std::string_view TextAt(std::span<const Event> events, std::int64_t t);

// The ranges a plot or an export is asked for, and the resolution each is
// read at: raw rounds for a day, hourly rollups for a week and a month,
// daily rollups for all that is kept.
enum class HistoryRange { k24h, k7d, k30d, kAll };

// "24h", "7d", "30d", "all": the range's name in file names and URLs.
std::string_view RangeName(HistoryRange range);
// The range named `name`; none for any other text.
std::optional<HistoryRange> ParseRange(std::string_view name);
// Its length in seconds; 0 for kAll, which has none.
std::int64_t RangeSeconds(HistoryRange range);
Resolution RangeResolution(HistoryRange range);

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_RECORDS_H_
