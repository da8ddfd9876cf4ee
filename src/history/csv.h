// A range of history as CSV, for users to take elsewhere: RFC 4180 (commas,
// CRLF line ends, quotes where a field needs them), UTF-8 without a byte
// order mark. Times are ISO 8601 in UTC; "no answer" is empty fields, never
// a zero; maps are plain text without colour codes. A text that starts with
// '=', '+', '-', '@', a tab or a carriage return gets a leading "'", so that
// no spreadsheet takes it for a formula.
#ifndef DRELMAR_HISTORY_CSV_H_
#define DRELMAR_HISTORY_CSV_H_

#include <cstdint>
#include <span>
#include <string>

#include "history/records.h"
#include "utils/utils.h"

namespace drelmar::history {

// Raw rounds, one a line under "time,players,max_players,ping_ms,map"; the
// map is that in force at the round (TextAt over `maps`).
std::string CsvOfRounds(std::span<const RawRound> rounds, std::span<const Event> maps);

// Rollups, one a line under
// "time,players,max_players,ping_ms,map,players_min,players_max,rounds":
// the bucket's start, the average players, the highest limit, the average
// ping (averages over the answered rounds, to one decimal), the map in
// force at the start, the minimum and maximum players, and the rounds
// recorded. A bucket with no answer has only its time and rounds; one
// whose every count was left out (CountInBounds) no players' figures.
std::string CsvOfRollups(std::span<const Rollup> rollups, std::span<const Event> maps);

// `t` as ISO 8601 in UTC, "2026-12-15T21:00:00Z".
std::string IsoUtc(std::int64_t t);

// The name a save offers: "<ip>_<port>-<range>.csv", as
// "10.0.0.5_3122-24h.csv".
std::string CsvFileName(const TServerAddress& server, HistoryRange range);

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_CSV_H_
