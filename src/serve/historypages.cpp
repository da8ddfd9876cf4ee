/*
 * Serves a server's recorded past. HistoryPageOf maps an exact path to one of three pages.
 * ReadHistoryAsk checks the query arguments and admits a target only if it is listed or answered
 * the last round. HistoryAnswer reads the asked range from a history::Reader and renders it as
 * JSON, an SVG plot or the HTML server page. HistoryRoundOfResults goes the other way, packing a
 * status round's results into a history::Round for recording. Answers may be cached until the next
 * round; a picture pinned at a moment that has come is marked immutable instead.
 */
#include "serve/historypages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "history/summary.h"
#include "serve/metrics.h"
#include "text/plaintext.h"

namespace drelmar {

namespace {

using history::HistoryRange;

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kSvgType[] = "image/svg+xml";
constexpr char kHtmlType[] = "text/html; charset=utf-8";

// The map changes the server page lists, the latest first.
constexpr std::size_t kRecentMaps = 20;
// The shades of the busiest hours, from an empty hour to the busiest.
constexpr int kBusyShades = 6;
// Row labels of the busiest-hours table, taken by the same index as the rows of busy.cells.
constexpr std::array<const char*, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// The ranges of the server page, each with its plot.
constexpr std::array<HistoryRange, 3> kPageRanges = {HistoryRange::k24h, HistoryRange::k7d,
                                                     HistoryRange::k30d};

// Any range besides the three the page draws, such as the one ReadHistoryAsk accepts as "all",
// falls to the default title.
const char* RangeTitle(HistoryRange range) {
  switch (range) {
    case HistoryRange::k24h:
      return "Last 24 hours";
    case HistoryRange::k7d:
      return "Last 7 days";
    case HistoryRange::k30d:
      return "Last 30 days";
    default:
      return "Everything kept";
  }
}

// Anything other than raw or hour is named "day"; this name is the JSON's "resolution" field.
const char* ResolutionName(history::Resolution resolution) {
  switch (resolution) {
    case history::Resolution::kRaw:
      return "raw";
    case history::Resolution::kHour:
      return "hour";
    default:
      return "day";
  }
}

// Accepts only a whole, non-negative decimal: "1700000000" passes; "12x" fails because the parse
// stops before the end; "-5" parses but fails the sign test; a value too large for int64 fails
// through the error code.
std::optional<std::int64_t> Seconds(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

// The address `text` names in the one form FormatAddressText gives it
// ("127.0.0.1:27001", not "127.000.0.1:27001"), as the rounds' addresses
// are known by; none for any other text.
std::optional<TServerAddress> AddressOfText(std::string_view text) {
  TServerAddress address;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  // Parses four octets, each followed by its separator: '.' after the first three, ':' after the
  // fourth. Each parse starts just past the previous separator.
  for (std::size_t i = 0; i < address.ip.size(); ++i) {
    unsigned octet = 0;
    const auto [stop, error] = std::from_chars(at, end, octet);
    const char separator = i + 1 < address.ip.size() ? '.' : ':';
    // stop == end is tested before *stop is read, so text that ends right after an octet is
    // refused without reading past the view.
    if (error != std::errc() || octet > 255 || stop == end || *stop != separator) {
      return std::nullopt;
    }
    address.ip[i] = static_cast<std::uint8_t>(octet);
    at = stop + 1;
  }
  unsigned port = 0;
  const auto [stop, error] = std::from_chars(at, end, port);
  // The port must run to the very end of the text, so trailing characters such as "27001/x" are
  // refused.
  if (error != std::errc() || stop != end || port > 65535) return std::nullopt;
  address.port = static_cast<std::uint16_t>(port);
  if (FormatAddressText(address.ip, address.port) != text) return std::nullopt;
  return address;
}

// `value` with one decimal, or null.
nlohmann::ordered_json Tenth(std::optional<double> value) {
  if (!value) return nullptr;
  // Rounds to one decimal place: 12.345 becomes round(123.45) / 10 = 12.3.
  return std::round(*value * 10) / 10;
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// The page's answers are as fresh as the last round: kept until the next.
HttpResponse::Headers FreshUntilNextRound(const HistoryMoment& moment) {
  // max-age is the seconds the caller says are left until the next round, when new data makes the
  // answer stale.
  return {{MHD_HTTP_HEADER_CACHE_CONTROL, "max-age=" + std::to_string(moment.fresh_seconds)}};
}

// The server's name in force now, plain; its address when it never sent one.
std::string NameOf(const HistoryAsk& ask, history::Reader& reader, std::int64_t now) {
  std::vector<history::Event> names;
  // A failed read, an empty result or a name that is blank once made plain and trimmed all fall
  // back to the target text.
  if (!reader.Events(ask.server, history::EventKind::kName, now + 1, now + 2, &names) ||
      names.empty()) {
    return ask.target;
  }
  std::string name = PlainText(names.back().text);
  return std::string(Trimmed(name)).empty() ? ask.target : name;
}

std::string PictureUrl(const HistoryAsk& ask, HistoryRange range, PlotSize size,
                       const HistoryMoment& moment) {
  // The separators are written as "&amp;" because this URL is placed inside an HTML src attribute.
  std::string url = "history.svg?target=" + ask.target +
                    "&amp;range=" + std::string(history::RangeName(range)) +
                    "&amp;size=" + (size == PlotSize::kSpark ? "spark" : "full");
  // When a round has run, the URL carries its time. The picture is then pinned to that round and
  // gets a new URL each round, which lets HistoryAnswer mark it immutable.
  if (moment.last_round) url += "&amp;at=" + std::to_string(*moment.last_round);
  return url;
}

// The server's own page: the plots of a day, a week and a month with their
// peak and average, the busiest hours, the recent map changes, and the same
// figures as a table for screen readers.
std::string ServerPage(const HistoryAsk& ask, history::Reader& reader, const HistoryMoment& moment,
                       std::string* error) {
  // All three ranges are read before any markup is built. On the first failure, the reader's error
  // is handed back with an empty page, and HistoryAnswer takes the empty page as the sign of
  // failure.
  std::array<history::RangeData, kPageRanges.size()> ranges;
  for (std::size_t i = 0; i < kPageRanges.size(); ++i) {
    if (!reader.Range(ask.server, kPageRanges[i], moment.now, &ranges[i])) {
      *error = reader.error();
      return {};
    }
  }
  // The last entry of kPageRanges is k30d, so this is the month; the busiest hours and the map
  // changes draw on it.
  const history::RangeData& month = ranges.back();
  // The name is escaped once here and used in the title, the heading and each image's alt text.
  const std::string name = EscapeMarkup(NameOf(ask, reader, moment.now));
  std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + name + R"( · Drelmar servers</title>
<link rel="stylesheet" href="status.css">
</head>
<body>
<p><a href="./">All servers</a></p>
<h1>)" + name + "</h1>\n<p>" +
                     ask.target + " · " +
                     (moment.answered_last_round ? "answered the last round"
                                                 : "no answer in the last round") +
                     "</p>\n";
  for (std::size_t i = 0; i < kPageRanges.size(); ++i) {
    // The img carries the full plot's box, so the page lays out before the pictures load.
    const PlotBox box = PlotBoxOf(PlotSize::kFull);
    page += "<section>\n<h2>" + std::string(RangeTitle(kPageRanges[i])) + "</h2>\n<img src=\"" +
            PictureUrl(ask, kPageRanges[i], PlotSize::kFull, moment) + "\" width=\"" +
            std::to_string(box.width) + "\" height=\"" + std::to_string(box.height) +
            "\" alt=\"Players of " + name + ", " + RangeTitle(kPageRanges[i]) +
            "; the figures are in the table below\">\n<p>" +
            EscapeMarkup(PeakAndAverage(ranges[i])) + "</p>\n</section>\n";
  }

  // The busiest hours: a strip of a week by the hour, shaded by the average
  // players, with each figure in its cell for those who do not see shades.
  const history::BusyHours busy = history::BusiestHours(month.rollups);
  // The largest average of any cell, counting empty cells as 0; the shades are scaled to it.
  double busiest = 0;
  for (const auto& day : busy.cells) {
    for (const auto& cell : day) busiest = std::max(busiest, cell.value_or(0));
  }
  page +=
      "<section>\n<h2 id=\"busy\">Busiest hours</h2>\n<p>Average players by weekday and hour, "
      "over the last 30 days, in the exporter's local time.</p>\n"
      "<table class=\"busy\" aria-labelledby=\"busy\">\n<thead><tr><td></td>";
  for (int hour = 0; hour < 24; ++hour) {
    page += "<th scope=\"col\">" + std::to_string(hour) + "</th>";
  }
  page += "</tr></thead>\n<tbody>\n";
  for (std::size_t day = 0; day < kWeekdays.size(); ++day) {
    page += "<tr><th scope=\"row\">" + std::string(kWeekdays[day]) + "</th>";
    for (const std::optional<double>& cell : busy.cells[day]) {
      if (!cell) {
        page += "<td class=\"none\"><span class=\"sr\">no data</span></td>";
        continue;
      }
      // Maps a cell to a class from b0 to b5. With busiest 40, a cell of 20 gives 20 / 40 * 5 =
      // 2.5, which lround makes 3, so the class is "b3". When busiest is 0, every cell gets b0 and
      // nothing is divided by zero.
      const int shade =
          busiest > 0 ? static_cast<int>(std::lround(*cell / busiest * (kBusyShades - 1))) : 0;
      page += "<td class=\"b" + std::to_string(shade) + "\" title=\"" + OneDecimal(*cell) +
              "\"><span class=\"sr\">" + OneDecimal(*cell) + "</span></td>";
    }
    page += "</tr>\n";
  }
  page += "</tbody>\n</table>\n</section>\n";

  page += "<section>\n<h2>Recent map changes</h2>\n";
  std::vector<const history::Event*> changes;
  // Reads the month's maps from the back, stopping after kRecentMaps, so only the last twenty
  // entries are listed.
  for (auto map = month.maps.rbegin(); map != month.maps.rend() && changes.size() < kRecentMaps;
       ++map) {
    changes.push_back(&*map);
  }
  if (changes.empty()) {
    page += "<p>No map recorded in the last 30 days.</p>\n";
  } else {
    page += "<ul class=\"maps\">\n";
    for (const history::Event* change : changes) {
      page += "<li>" + LocalMinute(change->t) + " · " + EscapeMarkup(PlainText(change->text)) +
              "</li>\n";
    }
    page += "</ul>\n";
  }
  page += "</section>\n";

  page +=
      "<section>\n<h2 id=\"figures\">The figures</h2>\n<table aria-labelledby=\"figures\">\n"
      "<thead><tr><th scope=\"col\">Range</th><th scope=\"col\" class=\"number\">Peak</th>"
      "<th scope=\"col\">When</th><th scope=\"col\" class=\"number\">Average</th>"
      "<th scope=\"col\" class=\"number\">Rounds answered</th>"
      "<th scope=\"col\" class=\"number\">Rounds</th></tr></thead>\n<tbody>\n";
  std::string left_out;  // what each range's figures left out, said under them
  for (std::size_t i = 0; i < kPageRanges.size(); ++i) {
    const history::RangeData& data = ranges[i];
    const history::RangeFigures figures = history::FiguresOf(data);
    // Notes about rounds left out are collected apart and appended after the table, so the table
    // body holds only rows.
    if (figures.left_out > 0) {
      left_out += "<p>" + std::string(RangeTitle(kPageRanges[i])) + ": " +
                  std::to_string(figures.left_out) +
                  (figures.left_out == 1 ? " round" : " rounds") +
                  " left out of the figures: fewer than 0 or more than " +
                  std::to_string(history::kMostPlayers) + " players.</p>\n";
    }
    const std::optional<history::Peak>& peak = figures.peak;
    const std::optional<double>& average = figures.average;
    // A range without a peak or an average shows an en dash in that cell rather than a zero.
    page += "<tr><th scope=\"row\">" + std::string(RangeTitle(kPageRanges[i])) +
            "</th><td class=\"number\">" + (peak ? std::to_string(peak->players) : "–") +
            "</td><td>" + (peak ? LocalMinute(peak->t) : "–") + "</td><td class=\"number\">" +
            (average ? OneDecimal(*average) : "–") + "</td><td class=\"number\">" +
            std::to_string(figures.answered) + "</td><td class=\"number\">" +
            std::to_string(figures.rounds) + "</td></tr>\n";
  }
  page += "</tbody>\n</table>\n" + left_out + "</section>\n</body>\n</html>\n";
  return page;
}

}  // namespace

// Only these exact paths match; anything else returns none, so the caller can route it elsewhere.
std::optional<HistoryPage> HistoryPageOf(std::string_view url) {
  if (url == "/history.json") return HistoryPage::kJson;
  if (url == "/history.svg") return HistoryPage::kSvg;
  if (url == "/server") return HistoryPage::kServer;
  return std::nullopt;
}

// The arguments are checked in order: target, range, size, then at. The first bad one fills
// *refused with 400 and returns none. An argument left out keeps the default from HistoryAsk.
std::optional<HistoryAsk> ReadHistoryAsk(
    HistoryPage page, const HistoryArguments& arguments,
    const std::unordered_map<std::string, TServerAddress>& listed,
    std::span<const TServerAddress> answered, HttpResponse* refused) {
  HistoryAsk ask;
  ask.page = page;
  if (!arguments.target || arguments.target->empty()) {
    *refused = Refuse(MHD_HTTP_BAD_REQUEST, "this page needs a target: ?target=HOST:PORT");
    return std::nullopt;
  }
  if (arguments.range) {
    const auto range = history::ParseRange(*arguments.range);
    // A picture of all that is kept would draw years into a few hundred
    // pixels: the JSON has it.
    if (!range || (page == HistoryPage::kSvg && *range == HistoryRange::kAll)) {
      *refused = Refuse(MHD_HTTP_BAD_REQUEST, "no range '" + EscapeForReason(*arguments.range) +
                                                  "': use 24h, 7d, 30d" +
                                                  (page == HistoryPage::kJson ? " or all" : ""));
      return std::nullopt;
    }
    ask.range = *range;
  }
  if (arguments.size) {
    const auto size = ParsePlotSize(*arguments.size);
    if (!size) {
      *refused = Refuse(MHD_HTTP_BAD_REQUEST,
                        "no size '" + EscapeForReason(*arguments.size) + "': use spark or full");
      return std::nullopt;
    }
    ask.size = *size;
  }
  if (arguments.at) {
    ask.at = Seconds(*arguments.at);
    if (!ask.at) {
      *refused = Refuse(MHD_HTTP_BAD_REQUEST,
                        "at '" + EscapeForReason(*arguments.at) + "' is no time in Unix seconds");
      return std::nullopt;
    }
  }
  // The target is first looked up as it stands among the listed servers. That path needs no
  // parsing, so a listed name in any form is accepted.
  if (const auto found = listed.find(*arguments.target); found != listed.end()) {
    ask.server = found->second;
    ask.target = *arguments.target;
    return ask;
  }
  if (const std::optional<TServerAddress> server = AddressOfText(*arguments.target)) {
    // The binary search needs `answered` sorted by AddressKey in ascending order. lower_bound
    // returns the first entry not below the key, hence the equality test.
    const auto found = std::lower_bound(
        answered.begin(), answered.end(), AddressKey(*server),
        [](const TServerAddress& a, std::uint64_t key) { return AddressKey(a) < key; });
    if (found != answered.end() && *found == *server) {
      ask.server = *server;
      ask.target = *arguments.target;
      return ask;
    }
  }
  *refused = Refuse(MHD_HTTP_FORBIDDEN, "target " + EscapeForReason(*arguments.target) +
                                            " is not a listed server, nor one that answered the "
                                            "last round");
  return std::nullopt;
}

// One sample per result, in the results' order; t and beat_s are stored as given.
history::Round HistoryRoundOfResults(const std::vector<QueryResult>& results, std::int64_t t,
                                     std::int32_t beat_s) {
  history::Round round;
  round.t = t;
  round.beat_s = beat_s;
  round.samples.reserve(results.size());
  for (const QueryResult& result : results) {
    round.samples.push_back(history::SampleOf(result.row, result.address, result.answered));
  }
  return round;
}

// Raw rounds and rollups go into one "points" array, raw rounds first. A raw round without an
// answer has null players, max_players and ping.
std::string HistoryJson(const history::RangeData& data, std::string_view target) {
  nlohmann::ordered_json json;
  json["target"] = target;
  json["range"] = history::RangeName(data.range);
  json["resolution"] = ResolutionName(data.resolution);
  auto points = nlohmann::ordered_json::array();
  for (const history::RawRound& round : data.raw) {
    nlohmann::ordered_json point;
    point["t"] = round.t;
    point["players"] = round.answer ? nlohmann::ordered_json(round.answer->players) : nullptr;
    point["max_players"] =
        round.answer ? nlohmann::ordered_json(round.answer->max_players) : nullptr;
    point["ping_ms"] = round.answer ? nlohmann::ordered_json(round.answer->ping_ms) : nullptr;
    points.push_back(std::move(point));
  }
  for (const history::Rollup& rollup : data.rollups) {
    // max_players is known when any round of the bucket answered. players_min and players_max need
    // at least one counted player figure, since every figure can have been left out while rounds
    // still answered.
    const bool answered = rollup.answered > 0;
    auto figure = [](bool known, std::int32_t value) {
      return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
    };
    // Every count of the bucket may have been left out as out of bounds.
    const bool counted = rollup.players_counted() > 0;
    nlohmann::ordered_json point;
    point["t"] = rollup.t;
    point["rounds"] = rollup.rounds;
    point["answered"] = rollup.answered;
    point["players_min"] = figure(counted, rollup.players_min);
    point["players_avg"] = Tenth(rollup.players_average());
    point["players_max"] = figure(counted, rollup.players_max);
    point["ping_ms_avg"] = Tenth(rollup.ping_average());
    point["max_players"] = figure(answered, rollup.max_players);
    points.push_back(std::move(point));
  }
  json["points"] = std::move(points);
  auto maps = nlohmann::ordered_json::array();
  for (const history::Event& map : data.maps) {
    maps.push_back({{"t", map.t}, {"map", PlainText(map.text)}});
  }
  json["maps"] = std::move(maps);
  // Compact output with UTF-8 kept as is. A name or map holding invalid UTF-8 gets replacement
  // characters instead of making dump throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

HttpResponse HistoryAnswer(const HistoryAsk& ask, history::Reader& reader,
                           const HistoryMoment& moment) {
  // A store that cannot be read answers 503 with the reader's reason, not 500.
  auto unreadable = [&](const std::string& why) {
    return Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the history cannot be read: " + why);
  };
  if (ask.page == HistoryPage::kServer) {
    std::string error;
    std::string page = ServerPage(ask, reader, moment, &error);
    if (page.empty()) return unreadable(error);
    return {MHD_HTTP_OK, kHtmlType, std::move(page), FreshUntilNextRound(moment)};
  }
  // A picture asked at a round's end shows the store as it was then, and
  // never a time to come, whatever a client puts in the URL.
  const std::int64_t end = ask.at ? std::min(*ask.at, moment.now) : moment.now;
  history::RangeData data;
  if (!reader.Range(ask.server, ask.range, end, &data)) return unreadable(reader.error());
  if (ask.page == HistoryPage::kJson) {
    return {MHD_HTTP_OK, kJsonType, HistoryJson(data, ask.target), FreshUntilNextRound(moment)};
  }
  // The JSON, the server page and a picture without a past `at` all keep the max-age set by the
  // time left until the next round.
  HttpResponse::Headers headers = FreshUntilNextRound(moment);
  // Only a moment that has come is final; one still to come was drawn as
  // now, and the next round changes it.
  if (ask.at && *ask.at <= moment.now) {
    // A pinned past moment's data is taken as final, so its picture may be cached for
    // kPictureAtCacheSeconds and marked immutable.
    headers = {{MHD_HTTP_HEADER_CACHE_CONTROL,
                "max-age=" + std::to_string(kPictureAtCacheSeconds) + ", immutable"}};
  }
  // The name is looked up at `end`, so a pinned picture carries the name in force at that moment.
  return {MHD_HTTP_OK, kSvgType, HistorySvg(data, ask.size, NameOf(ask, reader, end)),
          std::move(headers)};
}

}  // namespace drelmar
