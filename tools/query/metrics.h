// What drelmar-query --serve answers: a round of status answers in the
// Prometheus text format, and the time a scrape may take.
#ifndef DRELMAR_TOOLS_QUERY_METRICS_H_
#define DRELMAR_TOOLS_QUERY_METRICS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serverquery.h"

namespace drelmar {

// `text` as a label value between double quotes: backslash, double quote and
// line feed escaped.
std::string EscapeLabelValue(std::string_view text);

// drelmar_up for every server, drelmar_players, drelmar_max_players,
// drelmar_ping_seconds and drelmar_info for those that answered, then
// drelmar_scrape_duration_seconds; each family with its HELP and TYPE. A
// server listed twice is shown once.
std::string FormatMetrics(const std::vector<QueryResult>& results, double scrape_seconds);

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

#endif  // DRELMAR_TOOLS_QUERY_METRICS_H_
