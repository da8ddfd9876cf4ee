// The exporter's history pages: /history.json and /history.svg for one
// server and range, and /server, the page of one server with its plots and
// figures. What a request asks is read and refused (400, 403) on the HTTP
// thread, from the list and the last round alone; the answer is made on a
// history worker from the store, so a visitor never causes a query.
#ifndef DRELMAR_SERVE_HISTORYPAGES_H_
#define DRELMAR_SERVE_HISTORYPAGES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/reader.h"
#include "history/records.h"
#include "query/serverquery.h"
#include "serve/historyplot.h"
#include "serve/httpd.h"
#include "utils/utils.h"

namespace drelmar {

enum class HistoryPage { kJson, kSvg, kServer };

// The history page at `url`; none for any other.
std::optional<HistoryPage> HistoryPageOf(std::string_view url);

// The arguments of a history request, as sent.
struct HistoryArguments {
  std::optional<std::string> target;  // HOST:PORT
  std::optional<std::string> range;   // 24h (when left out), 7d, 30d, all (JSON only)
  std::optional<std::string> size;    // full (when left out) or spark: the picture only
  std::optional<std::string> at;      // a round's end in Unix seconds: a cache key
};

// What a history request asks, once read.
struct HistoryAsk {
  HistoryPage page = HistoryPage::kJson;
  TServerAddress server;
  std::string target;  // the server's address as text
  history::HistoryRange range = history::HistoryRange::k24h;
  PlotSize size = PlotSize::kFull;
  // The picture as it stood at the round that ended then: the status page
  // asks with it, and the answer may be kept for long.
  std::optional<std::int64_t> at;
};

// Reads `arguments` for `page`. A target must be `listed` (the list by its
// address text, the index probes use), or have `answered` the last round (a
// broadcast entry's servers; sorted by AddressKey), known by its address as
// those give it: no name is looked up. Either is found in a look-up, never a
// walk, as it runs on the HTTP thread for anyone who asks. Returns the ask;
// or none, with `*refused` set: 400 for a missing target or a bad range,
// size or time, 403 for a server that is neither.
std::optional<HistoryAsk> ReadHistoryAsk(
    HistoryPage page, const HistoryArguments& arguments,
    const std::unordered_map<std::string, TServerAddress>& listed,
    std::span<const TServerAddress> answered, HttpResponse* refused);

// What the exporter knows apart from the store when it answers.
struct HistoryMoment {
  std::int64_t now = 0;  // by its calendar clock
  // How long until the next round ends: the answer's cache lifetime.
  std::int64_t fresh_seconds = 1;
  std::optional<std::int64_t> last_round;  // when the last round ended
  bool answered_last_round = false;        // whether the server answered it
};

// How long a picture asked with its round's end may be kept: it never
// changes, and the page asks for another once a new round has ended. A
// time still to come is drawn as now, which does change: that picture is
// kept only until the next round.
inline constexpr std::int64_t kPictureAtCacheSeconds = 7 * history::kDaySeconds;

// The answer to `ask`, read through `reader`; 503 with the reason when the
// store cannot be read. For a worker thread: it reads the file.
HttpResponse HistoryAnswer(const HistoryAsk& ask, history::Reader& reader,
                           const HistoryMoment& moment);

// A status round that ended at `t` on a beat of `beat_s` seconds, as the
// history records it: each server that answered with its figures, name and
// map as sent, each that did not as "no answer", a broadcast entry's under
// their own addresses.
history::Round HistoryRoundOfResults(const std::vector<QueryResult>& results, std::int64_t t,
                                     std::int32_t beat_s);

// The JSON of a range: {"target", "range", "resolution", "points", "maps"}.
// Raw points are {t, players, max_players, ping_ms}, rollups {t, rounds,
// answered, players_min, players_avg, players_max, ping_ms_avg,
// max_players}; a figure with no answer behind it is null, never 0. Maps
// are plain UTF-8, the one in force at the start first.
std::string HistoryJson(const history::RangeData& data, std::string_view target);

}  // namespace drelmar

#endif  // DRELMAR_SERVE_HISTORYPAGES_H_
