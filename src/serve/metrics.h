// What drelmar-query --serve answers: a round of status answers in the
// Prometheus text format, and the time a scrape may take.
#ifndef DRELMAR_SERVE_METRICS_H_
#define DRELMAR_SERVE_METRICS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/serverquery.h"

namespace drelmar {

// `text` as a label value between double quotes: backslash, double quote and
// line feed escaped.
std::string EscapeLabelValue(std::string_view text);

// drelmar_up for every server, drelmar_players, drelmar_max_players,
// drelmar_ping_seconds and drelmar_info for those that answered, then
// drelmar_scrape_duration_seconds; each family with its HELP and TYPE. A
// server listed twice is shown once.
std::string FormatMetrics(const std::vector<QueryResult>& results, double scrape_seconds);

// The exporter's own series: drelmar_exporter_build_info, with the version
// and git revision it was built from, then drelmar_list_servers (`servers`)
// and drelmar_list_read_success (`list_read`: whether the last read of the
// list file succeeded).
std::string FormatExporterMetrics(std::size_t servers, bool list_read);

// The history's series, when the exporter keeps one:
// drelmar_history_rounds_dropped_total, the status rounds given up
// unwritten, and drelmar_history_write_seconds, how long the last round's
// write took.
std::string FormatHistoryMetrics(std::uint64_t dropped, double last_write_seconds);

// A probe whose target could not be asked at all (its name did not resolve,
// or not in time): drelmar_up 0 under the target as given, with `why` as a
// comment for whoever reads the text, then drelmar_scrape_duration_seconds.
std::string FormatUnreachable(std::string_view target, std::string_view why, double scrape_seconds);

// What a client sent, fit to be said back in a reason: bytes outside
// printable ASCII as %XX, so no request can put control characters on the
// terminal of whoever reads the answer.
std::string EscapeForReason(std::string_view text);

// The seconds in Prometheus' X-Prometheus-Scrape-Timeout-Seconds header;
// empty when the text is no positive number.
std::optional<double> ParseScrapeTimeout(std::string_view header);

// A scrape's timeout is taken as this at most.
inline constexpr double kMaxScrapeTimeoutSeconds = 3600;

// `base` fitted into a scrape that started at `start` and may take
// `timeout_seconds` (kMaxScrapeTimeoutSeconds at most): the round ends half a second before
// Prometheus gives up (a quarter of the time for timeouts under two seconds), so the answer still
// reaches it, and the attempts share that time.
QueryOptions FitIntoScrape(QueryOptions base, double timeout_seconds,
                           std::chrono::steady_clock::time_point start);

}  // namespace drelmar

#endif  // DRELMAR_SERVE_METRICS_H_
