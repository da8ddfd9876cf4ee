/*
 * Builds the Prometheus text bodies the exporter serves. These are the per-server families of a
 * round's results, the exporter's own build and list figures, the history's write figures, and the
 * answer for a target that cannot be asked. Each family is written as HELP and TYPE lines by
 * Family, followed by its samples, and every label value passes through EscapeLabelValue. The
 * scrape timeout header is read by ParseScrapeTimeout, and FitIntoScrape fits a query's deadline
 * and per-try timeout into it.
 */
#include "serve/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "drelmar_build_info.h"
#include "text/plaintext.h"
#include "utils/utils.h"

namespace drelmar {

namespace {

// %.9g gives nine significant digits and no trailing zeros: 0.042 prints "0.042", 1e-10 prints
// "1e-10".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

// Among the calls here, only the dropped-rounds family passes "counter"; every other family takes
// the "gauge" default.
void Family(std::string& out, const char* name, const char* help, const char* type = "gauge") {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Shared by FormatMetrics and FormatUnreachable, so both write the same drelmar_up family.
constexpr char kUpHelp[] = "Whether the server answered the status query (1) or not (0).";

void ScrapeDuration(std::string& out, double seconds) {
  Family(out, "drelmar_scrape_duration_seconds", "Time this scrape took to ask the servers.");
  out += "drelmar_scrape_duration_seconds " + Number(seconds) + "\n";
}

}  // namespace

std::string EscapeLabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormatMetrics(const std::vector<QueryResult>& results, double scrape_seconds) {
  // Prometheus takes one sample per series and scrape: a server listed twice
  // appears once.
  std::vector<const QueryResult*> servers;
  std::vector<std::string> labels;  // server="host:port", escaped
  // The first result for an IP and port wins. labels[i] is pushed together with servers[i], so the
  // two stay index for index.
  std::set<std::pair<IPv4Address, std::uint16_t>> seen;
  for (const QueryResult& r : results) {
    if (!seen.insert({r.address.ip, r.address.port}).second) continue;
    servers.push_back(&r);
    labels.push_back("server=\"" +
                     EscapeLabelValue(FormatAddressText(r.address.ip, r.address.port)) + "\"");
  }

  std::string out;
  // Writes a family whose samples come only from servers that answered, so a silent server shows
  // only its drelmar_up 0. The HELP and TYPE lines are written even when none answered.
  auto answered = [&](const char* name, const char* help, auto value) {
    Family(out, name, help);
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (!servers[i]->answered) continue;
      out += std::string(name) + "{" + labels[i] + "} " + value(*servers[i]) + "\n";
    }
  };
  Family(out, "drelmar_up", kUpHelp);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    out += "drelmar_up{" + labels[i] + "} " + (servers[i]->answered ? "1" : "0") + "\n";
  }
  answered("drelmar_players", "Players on the server.",
           [](const QueryResult& r) { return std::to_string(r.row.cnum); });
  answered("drelmar_max_players", "Player slots on the server.",
           [](const QueryResult& r) { return std::to_string(r.row.cmax); });
  answered("drelmar_ping_seconds", "Round trip of the answered status query.",
           [](const QueryResult& r) { return Number(r.row.ping / 1000.0); });
  Family(out, "drelmar_info", "The server's name, map and version, without colour codes.");
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const QueryResult& r = *servers[i];
    if (!r.answered) continue;
    // PlainText runs before the escaping, so the escaping applies to the text as it is finally
    // shown.
    out += "drelmar_info{" + labels[i] + ",name=\"" + EscapeLabelValue(PlainText(r.row.name)) +
           "\",map=\"" + EscapeLabelValue(PlainText(r.row.world)) + "\",version=\"" +
           EscapeLabelValue(PlainText(r.row.ver)) + "\"} 1\n";
  }
  ScrapeDuration(out, scrape_seconds);
  return out;
}

std::string FormatExporterMetrics(std::size_t servers, bool list_read) {
  std::string out;
  Family(out, "drelmar_exporter_build_info",
         "The exporter's version and the git revision it was built from.");
  out += "drelmar_exporter_build_info{version=\"" + EscapeLabelValue(DRELMAR_VERSION) +
         "\",revision=\"" + EscapeLabelValue(DRELMAR_REVISION) + "\"} 1\n";
  Family(out, "drelmar_list_servers", "Servers the exporter asks.");
  out += "drelmar_list_servers " + std::to_string(servers) + "\n";
  Family(out, "drelmar_list_read_success",
         "Whether the last read of the list file succeeded (1), or the last good list is "
         "asked instead (0).");
  out += "drelmar_list_read_success " + std::string(list_read ? "1" : "0") + "\n";
  return out;
}

std::string FormatHistoryMetrics(std::uint64_t dropped, double last_write_seconds) {
  std::string out;
  Family(out, "drelmar_history_rounds_dropped_total",
         "Status rounds the history gave up without writing them: the disk was slow, the file "
         "locked or damaged.",
         "counter");
  out += "drelmar_history_rounds_dropped_total " + std::to_string(dropped) + "\n";
  Family(out, "drelmar_history_write_seconds", "Time the last status round took to write.");
  out += "drelmar_history_write_seconds " + Number(last_write_seconds) + "\n";
  return out;
}

std::string FormatUnreachable(std::string_view target, std::string_view why,
                              double scrape_seconds) {
  // Target and reason go through EscapeForReason in the comment line, so a newline in either
  // cannot end the comment and start a sample.
  std::string out =
      "# drelmar-query: cannot ask " + EscapeForReason(target) + ": " + EscapeForReason(why) + "\n";
  Family(out, "drelmar_up", kUpHelp);
  out += "drelmar_up{server=\"" + EscapeLabelValue(target) + "\"} 0\n";
  ScrapeDuration(out, scrape_seconds);
  return out;
}

std::string EscapeForReason(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII is kept and any other byte becomes %XX, e.g. a newline becomes %0A; four
    // chars hold '%', two digits and the NUL.
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", byte);
      out += escaped;
    }
  }
  return out;
}

std::optional<double> ParseScrapeTimeout(std::string_view header) {
  double seconds = 0;
  const char* end = header.data() + header.size();
  const auto [stop, error] = std::from_chars(header.data(), end, seconds);
  // The whole header must be one number: "10s" stops early and is refused. from_chars also reads
  // "inf" and "nan", which isfinite refuses, and zero or negative times are refused as well.
  if (error != std::errc() || stop != end || !std::isfinite(seconds) || seconds <= 0) {
    return std::nullopt;
  }
  return seconds;
}

QueryOptions FitIntoScrape(QueryOptions base, double timeout_seconds,
                           std::chrono::steady_clock::time_point start) {
  // No scrape waits an hour; a larger header would overflow the sums below.
  timeout_seconds = std::min(timeout_seconds, kMaxScrapeTimeoutSeconds);
  // At 2 s or more, half a second is left for the answer; below that, a quarter: 10 gives 9.5 s,
  // and 1 gives 0.75 s.
  const double budget = timeout_seconds >= 2 ? timeout_seconds - 0.5 : timeout_seconds * 0.75;
  // At least 1 ms, so the deadline always lies after `start`.
  const auto budget_ms = std::max<long long>(1, std::llround(budget * 1000));
  base.deadline = start + std::chrono::milliseconds(budget_ms);
  // The budget is shared out over retries+1 tries and capped at the configured timeout: 9500 ms
  // with 2 retries gives 3166 ms each, then at most base.timeout_ms and at least 1.
  base.timeout_ms =
      static_cast<int>(std::clamp<long long>(budget_ms / (base.retries + 1), 1, base.timeout_ms));
  return base;
}

}  // namespace drelmar
