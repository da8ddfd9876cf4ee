// drelmar-query --serve --history: the status rounds recorded and the
// scrapes not, and what /history.json, /history.svg and /server answer
// from a history made through the library at chosen times, with the
// exporter's calendar clock standing at a chosen moment. The pictures are
// read by libxml2, as a strict XML reader reads them.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/reader.h"
#include "history/store.h"
#include "platform/fakes.h"
#include "query/serve/exporter.h"
#include "query/serve/historypages.h"
#include "query/serve/historyplot.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

using testing::Header;
using testing::HttpGet;
using testing::StandIn;

// Monday 2026-12-14 12:00 UTC: the exporter's "now" in these tests.
constexpr std::int64_t kNow = 1797249600;
constexpr std::int32_t kBeat = 30;
// Whatever the rounds, a picture stays within these bytes: it is drawn from
// a fixed number of pixel columns.
constexpr std::size_t kMaxFullSvgBytes = 64 * 1024;
constexpr std::size_t kMaxSparkSvgBytes = 8 * 1024;
constexpr char kHostileName[] =
    "</svg><script>alert(1)</script><svg onload=\"alert(2)\" style=\"x\">&amp;";

history::Sample Answered(std::uint16_t port, std::int32_t players, const std::string& map,
                         const std::string& name = "^rRed") {
  history::Sample sample;
  sample.address = {testing::kLoopback, port};
  sample.answered = true;
  sample.players = players;
  sample.max_players = 16;
  sample.ping_ms = 20;
  sample.name = name;
  sample.map = map;
  return sample;
}

history::Sample Silent(std::uint16_t port) {
  history::Sample sample;
  sample.address = {testing::kLoopback, port};
  return sample;
}

// The rounds, recorded through the store at their own times, as the
// exporter's writer would have recorded them.
void Record(const std::string& path, const std::vector<history::Round>& rounds) {
  testing::FakeWallClock clock(rounds.empty() ? kNow : rounds.front().t);
  history::OpenResult opened;
  const std::unique_ptr<history::Store> store = history::Store::Open(path, clock, &opened);
  ASSERT_TRUE(store) << opened.message;
  for (const history::Round& round : rounds) {
    clock.Set(round.t);
    ASSERT_TRUE(store->Record(round)) << store->error();
  }
}

// One round a beat of `sample(t)` over [from, to).
template <typename MakeSample>
void Every(std::vector<history::Round>* rounds, std::int64_t from, std::int64_t to,
           std::int32_t beat, MakeSample sample) {
  for (std::int64_t t = from; t < to; t += beat) {
    rounds->push_back({t, beat, {sample(t)}});
  }
}

// Whether the SVG `text` parses as XML with only elements and attributes
// that draw: none that runs a script, loads anything or carries a style
// sheet. Says what it found otherwise.
::testing::AssertionResult OnlyDrawing(const std::string& text) {
  static const std::set<std::string> kElements = {"svg", "title", "desc", "rect", "path", "text"};
  static const std::set<std::string> kAttributes = {"width",
                                                    "height",
                                                    "viewBox",
                                                    "role",
                                                    "x",
                                                    "y",
                                                    "fill",
                                                    "stroke",
                                                    "stroke-width",
                                                    "stroke-dasharray",
                                                    "stroke-linejoin",
                                                    "d",
                                                    "text-anchor",
                                                    "dominant-baseline",
                                                    "font-family",
                                                    "font-size"};
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "history.svg", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!document) return ::testing::AssertionFailure() << "no XML:\n" << text;
  std::vector<xmlNode*> nodes = {xmlDocGetRootElement(document.get())};
  while (!nodes.empty()) {
    xmlNode* node = nodes.back();
    nodes.pop_back();
    for (xmlNode* child = node->children; child; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) nodes.push_back(child);
    }
    const std::string name = reinterpret_cast<const char*>(node->name);
    if (!kElements.count(name)) return ::testing::AssertionFailure() << "element <" << name << ">";
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
      const std::string attribute_name = reinterpret_cast<const char*>(attribute->name);
      if (!kAttributes.count(attribute_name)) {
        return ::testing::AssertionFailure() << "attribute " << attribute_name << " on " << name;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The text of the SVG's <title>, as an XML reader reads it.
std::string TitleOf(const std::string& text) {
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "history.svg", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!document) return {};
  for (xmlNode* node = xmlDocGetRootElement(document.get())->children; node; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST "title")) {
      xmlChar* content = xmlNodeGetContent(node);
      std::string title = reinterpret_cast<const char*>(content);
      xmlFree(content);
      return title;
    }
  }
  return {};
}

class ExporterHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(up_.port, 0);
    ASSERT_NE(silent_.port, 0);
  }

  // Starts an exporter for the two stand-ins and `more` servers that are
  // listed but never asked, keeping its history in history.sqlite, with its
  // calendar clock at kNow.
  void Serve(ExporterConfig config = {}, std::vector<TServerAddress> more = {}) {
    config.addresses = {Address(up_.port), Address(silent_.port)};
    config.addresses.insert(config.addresses.end(), more.begin(), more.end());
    config.query.timeout_ms = 300;
    if (config.status_every == ExporterConfig{}.status_every) config.status_every = {};
    config.history_file = path_;
    config.clock = &clock_;
    exporter_ = std::make_unique<MetricsExporter>(config);
    port_ = exporter_->Start("127.0.0.1", 0);
  }

  static TServerAddress Address(std::uint16_t port) { return {testing::kLoopback, port}; }
  static std::string Target(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

  testing::HttpReply Get(const std::string& path) { return HttpGet(port_, path); }

  nlohmann::json Json(const std::string& query) {
    const testing::HttpReply reply = Get("/history.json?" + query);
    EXPECT_EQ(reply.status, 200) << query << ": " << reply.body;
    EXPECT_EQ(Header(reply, "Content-Type"), "application/json; charset=utf-8");
    return nlohmann::json::parse(reply.body, nullptr, false);
  }

  testing::TempDir dir_;
  const std::string path_ = dir_.File("history.sqlite");
  testing::FakeWallClock clock_{kNow};
  StandIn up_{{"--cnum", "7", "--cmax", "12", "--name", "^rRed ^gGreen", "--world", "^gdm1"}};
  StandIn silent_{{"--silent"}};
  std::unique_ptr<MetricsExporter> exporter_;
  std::uint16_t port_ = 0;
};

// A day of rounds with a silent stretch, a gap and a map change, and one
// older day: each range at its resolution, "no answer" as null, and the
// maps as plain text with the one in force at the range's start.
TEST_F(ExporterHistoryTest, JsonKeepsNoAnswerAsNullAtEachRangesResolutionWithItsMaps) {
  const std::uint16_t port = up_.port;
  std::vector<history::Round> rounds;
  const std::int64_t old_day = kNow - 10 * history::kDaySeconds;
  Every(&rounds, old_day, old_day + 4 * kBeat, kBeat,
        [&](std::int64_t) { return Answered(port, 1, "^wdm0"); });
  const std::int64_t start = kNow - 3 * history::kHourSeconds;
  Every(&rounds, start, kNow - 2 * history::kHourSeconds, kBeat, [&](std::int64_t t) {
    return Answered(port, 2 + static_cast<int>(t / kBeat % 5), "^gdm1");
  });
  const std::int64_t silent_from = kNow - 2 * history::kHourSeconds;
  const std::int64_t silent_to = silent_from + history::kHourSeconds / 2;
  Every(&rounds, silent_from, silent_to, kBeat, [&](std::int64_t) { return Silent(port); });
  // Nothing asked from silent_to for half an hour: a gap.
  const std::int64_t last_hour = kNow - history::kHourSeconds;
  Every(&rounds, last_hour, kNow, kBeat,
        [&](std::int64_t) { return Answered(port, 10, "^rq^wdm2"); });
  Record(path_, rounds);
  Serve();
  const std::string target = "target=" + Target(port);

  const nlohmann::json day = Json(target);
  EXPECT_EQ(day["target"], Target(port));
  EXPECT_EQ(day["range"], "24h");
  EXPECT_EQ(day["resolution"], "raw");
  const std::size_t in_day = rounds.size() - 4;
  ASSERT_EQ(day["points"].size(), in_day);
  EXPECT_EQ(day["points"][0],
            nlohmann::json::parse(R"({"t":)" + std::to_string(start) + R"(,"players":)" +
                                  std::to_string(2 + start / kBeat % 5) +
                                  R"(,"max_players":16,"ping_ms":20})"));
  int nulls = 0;
  for (const nlohmann::json& point : day["points"]) {
    const std::int64_t t = point["t"];
    EXPECT_FALSE(t >= silent_to && t < last_hour) << "a round in the gap at " << t;
    const bool silent = t >= silent_from && t < silent_to;
    for (const char* figure : {"players", "max_players", "ping_ms"}) {
      EXPECT_EQ(point[figure].is_null(), silent) << figure << " at " << t;
    }
    nulls += silent;
  }
  EXPECT_EQ(nulls, (silent_to - silent_from) / kBeat);
  EXPECT_EQ(day["maps"],
            nlohmann::json::parse(R"([{"t":)" + std::to_string(old_day) + R"(,"map":"dm0"},{"t":)" +
                                  std::to_string(start) + R"(,"map":"dm1"},{"t":)" +
                                  std::to_string(last_hour) + R"(,"map":"qdm2"}])"));

  // A week and a month by the hour: an hour with rounds but no answer has
  // its rounds and nulls for its figures; an hour with no rounds is absent.
  for (const char* range : {"7d", "30d"}) {
    const nlohmann::json hours = Json(target + "&range=" + range);
    EXPECT_EQ(hours["resolution"], "hour") << range;
    std::map<std::int64_t, nlohmann::json> by_hour;
    for (const nlohmann::json& point : hours["points"]) by_hour[point["t"]] = point;
    ASSERT_TRUE(by_hour.count(silent_from)) << range << hours.dump();
    EXPECT_EQ(by_hour[silent_from],
              nlohmann::json::parse(R"({"t":)" + std::to_string(silent_from) +
                                    R"(,"rounds":60,"answered":0,"players_min":null,)"
                                    R"("players_avg":null,"players_max":null,)"
                                    R"("ping_ms_avg":null,"max_players":null})"));
    EXPECT_EQ(by_hour[start]["players_min"], 2) << range;
    EXPECT_EQ(by_hour[start]["players_max"], 6) << range;
    EXPECT_EQ(by_hour[start]["answered"], 120) << range;
    EXPECT_EQ(by_hour[last_hour]["players_avg"], 10.0) << range;
    EXPECT_EQ(by_hour.count(old_day), std::string(range) == "30d") << range;
  }
  const nlohmann::json all = Json(target + "&range=all");
  EXPECT_EQ(all["resolution"], "day");
  ASSERT_GE(all["points"].size(), 2u);
  EXPECT_EQ(all["points"][0]["t"], history::BucketStart(old_day, history::kDaySeconds));
  EXPECT_EQ(all["points"][0]["rounds"], 4);
}

// Who may be asked about, and how: a server of the list or of the last
// round, a known range and size; without --history there are no such pages.
TEST_F(ExporterHistoryTest, RefusesUnlistedTargetsAndBadArgumentsWithAReason) {
  Serve();
  const std::string up = "target=" + Target(up_.port);
  struct Case {
    std::string path;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"/history.json?" + up, 200, "\"resolution\":\"raw\""},
      {"/history.svg?" + up + "&range=7d&size=spark", 200, "<svg"},
      {"/server?" + up, 200, "<h1>"},
      {"/history.json?target=127.0.0.1:9", 403, "not a listed server"},
      {"/history.svg?target=127.0.0.1:9", 403, "not a listed server"},
      {"/server?target=127.0.0.1:9", 403, "not a listed server"},
      // Known by its address as listed, never by a name that would be looked up.
      {"/history.json?target=localhost:" + std::to_string(up_.port), 403, "not a listed server"},
      {"/history.json?" + up + "0", 403, "not a listed server"},
      {"/history.json", 400, "needs a target"},
      {"/history.json?" + up + "&range=1y", 400, "no range '1y'"},
      {"/history.json?" + up + "&range=", 400, "no range ''"},
      {"/history.svg?" + up + "&range=all", 400, "no range 'all'"},
      {"/history.svg?" + up + "&size=huge", 400, "no size 'huge'"},
      {"/history.svg?" + up + "&at=soon", 400, "at 'soon'"},
      {"/history.svg?" + up + "&range=%1b[2J", 400, "no range '%1B[2J'"},
  };
  for (const Case& c : cases) {
    const testing::HttpReply reply = Get(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << c.path << ": " << reply.body;
  }

  // Kept until the next round ends; a picture asked at a round's end, long.
  const testing::HttpReply json = Get("/history.json?" + up);
  EXPECT_EQ(Header(json, "Cache-Control").value_or("").rfind("max-age=", 0), 0u);
  const testing::HttpReply picture = Get("/history.svg?" + up + "&at=" + std::to_string(kNow));
  EXPECT_EQ(Header(picture, "Content-Type"), "image/svg+xml");
  EXPECT_EQ(Header(picture, "Cache-Control"), "max-age=604800, immutable");
  EXPECT_NE(Header(picture, "Content-Security-Policy").value_or("").find("default-src 'none'"),
            std::string::npos);

  exporter_->Stop();
  ExporterConfig plain;
  plain.addresses = {Address(up_.port)};
  exporter_ = std::make_unique<MetricsExporter>(plain);
  port_ = exporter_->Start("127.0.0.1", 0);
  for (const char* page : {"/history.json?", "/history.svg?", "/server?"}) {
    const testing::HttpReply reply = Get(page + up);
    EXPECT_EQ(reply.status, 404) << page;
    EXPECT_NE(reply.body.find("without --history"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(Get("/").body.find("data-spark"), std::string::npos) << "no sparklines without it";
}

// A server whose name is markup, whose map changes at every round of a
// dense day: every picture is XML that only draws, says the name as text,
// and keeps to its size. One with no rounds is a picture that says so.
TEST_F(ExporterHistoryTest, PicturesOnlyDrawAndKeepToTheirSizeWhateverTheRounds) {
  const std::uint16_t port = up_.port;
  const TServerAddress unrecorded = {testing::kLoopback, 9};
  std::vector<history::Round> rounds;
  // A round every 10 s for a day, the players and the map new at each, and
  // every tenth round silent.
  constexpr std::int32_t kDenseBeat = 10;
  Every(&rounds, kNow - history::kDaySeconds, kNow, kDenseBeat, [&](std::int64_t t) {
    if (t / kDenseBeat % 10 == 0) return Silent(port);
    return Answered(port, static_cast<std::int32_t>(t * 7919 % 17),
                    "<style>" + std::to_string(t) + "</style>", kHostileName);
  });
  Record(path_, rounds);
  Serve({}, {unrecorded});

  std::size_t largest = 0;
  for (const char* range : {"24h", "7d", "30d"}) {
    for (const char* size : {"spark", "full"}) {
      const std::string what = std::string(range) + " " + size;
      const testing::HttpReply reply =
          Get("/history.svg?target=" + Target(port) + "&range=" + range + "&size=" + size);
      ASSERT_EQ(reply.status, 200) << what;
      EXPECT_TRUE(OnlyDrawing(reply.body)) << what;
      EXPECT_EQ(reply.body.find("<script"), std::string::npos) << what;
      EXPECT_NE(
          TitleOf(reply.body)
              .find("</svg><script>alert(1)</script><svg onload=\"alert(2)\" style=\"x\">&amp;"),
          std::string::npos)
          << what << ": " << TitleOf(reply.body);
      EXPECT_LE(reply.body.size(),
                std::string(size) == "full" ? kMaxFullSvgBytes : kMaxSparkSvgBytes)
          << what;
      largest = std::max(largest, reply.body.size());
    }
  }
  EXPECT_GT(largest, 2000u) << "the dense day is drawn";

  for (const char* size : {"spark", "full"}) {
    const testing::HttpReply none =
        Get("/history.svg?target=127.0.0.1:9&size=" + std::string(size));
    EXPECT_EQ(none.status, 200) << size;
    EXPECT_TRUE(OnlyDrawing(none.body)) << size;
    EXPECT_NE(none.body.find(">нет данных</text>"), std::string::npos) << none.body;
  }
}

// Only the status beat records: a scrape of /metrics or /probe asks the
// servers and writes nothing, and each round that ends is kept whole, the
// silent server as "no answer". The exporter's own series say how the
// writes go.
TEST_F(ExporterHistoryTest, StatusRoundsAreRecordedAndScrapesAreNot) {
  Serve();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Get("/metrics").status, 200);
    ASSERT_EQ(Get("/probe?target=" + Target(up_.port)).status, 200);
  }
  const std::string metrics = Get("/metrics").body;
  EXPECT_NE(metrics.find("# TYPE drelmar_history_rounds_dropped_total counter\n"
                         "drelmar_history_rounds_dropped_total 0\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\ndrelmar_history_write_seconds "), std::string::npos);
  exporter_->Stop();  // writes whatever was handed to the writer

  std::string error;
  auto reader = history::Reader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;
  std::vector<history::RawRound> raw;
  ASSERT_TRUE(reader->Raw(Address(up_.port), 0, kNow + 1, &raw));
  EXPECT_TRUE(raw.empty()) << "a scrape recorded a round";

  ExporterConfig beat;
  beat.status_every = std::chrono::seconds(5);
  Serve(beat);
  for (int i = 0; i < 200 && Get("/servers.json").status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the condition
  }
  exporter_->Stop();
  ASSERT_TRUE(reader->Raw(Address(up_.port), 0, kNow + 1, &raw));
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].t, kNow);
  EXPECT_EQ(raw[0].beat_s, 5);
  EXPECT_EQ(raw[0].answer, (history::Answer{7, 12, raw[0].answer ? raw[0].answer->ping_ms : 0}));
  ASSERT_TRUE(reader->Raw(Address(silent_.port), 0, kNow + 1, &raw));
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_FALSE(raw[0].answer) << "no answer, not zero";
  std::vector<history::Event> maps;
  ASSERT_TRUE(reader->Events(Address(up_.port), history::EventKind::kMap, 0, kNow + 1, &maps));
  EXPECT_EQ(maps, (std::vector<history::Event>{{kNow, "^gdm1"}}));
}

// The server's page: its three plots from the same origin, the figures,
// the busiest hours and the maps, with nothing from elsewhere and every
// server text escaped.
TEST_F(ExporterHistoryTest, ServerPageShowsThePlotsAndTheFiguresFromTheStore) {
  const std::uint16_t port = up_.port;
  std::vector<history::Round> rounds;
  Every(&rounds, kNow - 2 * history::kDaySeconds, kNow, 60 * kBeat, [&](std::int64_t t) {
    return Answered(port, t % history::kDaySeconds < 12 * history::kHourSeconds ? 3 : 14,
                    t < kNow - history::kDaySeconds ? "^gdm1" : "<b>dm2</b>", "<i>Clan</i> ^rhall");
  });
  Record(path_, rounds);
  Serve();
  const testing::HttpReply page = Get("/server?target=" + Target(port));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(Header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(Header(page, "Content-Security-Policy").value_or("").find("script-src 'self'"),
            std::string::npos);
  EXPECT_EQ(page.body.find("://"), std::string::npos) << "nothing from another host";
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>&lt;i&gt;Clan&lt;/i&gt; hall</h1>"), std::string::npos)
      << page.body;
  for (const char* range : {"24h", "7d", "30d"}) {
    EXPECT_NE(page.body.find("<img src=\"history.svg?target=" + Target(port) +
                             "&amp;range=" + range + "&amp;size=full"),
              std::string::npos)
        << range;
  }
  EXPECT_NE(page.body.find("peak 14"), std::string::npos);
  EXPECT_NE(page.body.find("Busiest hours"), std::string::npos);
  std::size_t weekdays = 0;
  for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    weekdays +=
        page.body.find("<th scope=\"row\">" + std::string(day) + "</th>") != std::string::npos;
  }
  EXPECT_EQ(weekdays, 7u);
  EXPECT_NE(page.body.find("&lt;b&gt;dm2&lt;/b&gt;"), std::string::npos) << "the latest map";
  EXPECT_NE(page.body.find("<th scope=\"row\">Last 24 hours</th><td class=\"number\">14</td>"),
            std::string::npos)
      << page.body;
}

// A peak that comes at 52 past an hour, and one answer of a billion
// players: every range's figures name the peak's own minute and leave the
// billion out, saying so, and the pictures keep their scale.
TEST_F(ExporterHistoryTest, ServerPageNamesThePeaksMinuteAndWhatItLeftOut) {
  const std::uint16_t port = up_.port;
  std::vector<history::Round> rounds;
  Every(&rounds, kNow - 2 * history::kDaySeconds, kNow, 1800,
        [&](std::int64_t) { return Answered(port, 3, "^gdm1"); });
  const std::int64_t peak_at = kNow - 10 * history::kHourSeconds + 52 * 60;
  const std::int64_t forged_at = kNow - 5 * history::kHourSeconds + 7 * 60;
  rounds.push_back({peak_at, 1800, {Answered(port, 15, "^gdm1")}});
  rounds.push_back({forged_at, 1800, {Answered(port, 999999999, "^gdm1")}});
  std::sort(rounds.begin(), rounds.end(),
            [](const history::Round& a, const history::Round& b) { return a.t < b.t; });
  Record(path_, rounds);
  Serve();
  const testing::HttpReply page = Get("/server?target=" + Target(port));
  ASSERT_EQ(page.status, 200);
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = page.body.find(text); at != std::string::npos;
         at = page.body.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  const std::string minute = LocalMinute(peak_at);
  EXPECT_EQ(count("peak 15 (" + minute + ")"), 3u) << page.body;
  EXPECT_EQ(count("<td>" + minute + "</td>"), 3u) << page.body;
  EXPECT_EQ(count("999999999"), 0u) << page.body;
  for (const char* range : {"Last 24 hours", "Last 7 days", "Last 30 days"}) {
    EXPECT_EQ(count(std::string("<p>") + range +
                    ": 1 round left out of the figures: fewer than 0 or more than 100000 "
                    "players.</p>"),
              1u)
        << range << "\n"
        << page.body;
  }
  for (const char* range : {"24h", "7d"}) {
    const testing::HttpReply picture =
        Get("/history.svg?target=" + Target(port) + "&range=" + range);
    ASSERT_EQ(picture.status, 200) << range;
    EXPECT_EQ(picture.body.find("999999999"), std::string::npos) << range << picture.body;
    EXPECT_NE(picture.body.find(">16</text>"), std::string::npos)
        << range << ": the limit tops the scale";
  }
}

// An hour whose every count was left out has no players' figures in the
// JSON, as an hour without an answer has none: null, never 0.
TEST(HistoryJsonTest, AnHourWhoseCountsWereAllLeftOutHasNullPlayers) {
  history::RangeData data;
  data.range = history::HistoryRange::k7d;
  data.resolution = history::Resolution::kHour;
  history::Rollup hour;
  hour.t = kNow - history::kHourSeconds;
  hour.span = history::kHourSeconds;
  hour.Add(history::Answer{999999999, 16, 20}, hour.t + 60);
  data.rollups.push_back(hour);
  const nlohmann::json json = nlohmann::json::parse(HistoryJson(data, "127.0.0.1:3122"));
  EXPECT_EQ(json["points"][0],
            nlohmann::json::parse(R"({"t":)" + std::to_string(hour.t) +
                                  R"(,"rounds":1,"answered":1,"players_min":null,)"
                                  R"("players_avg":null,"players_max":null,)"
                                  R"("ping_ms_avg":20.0,"max_players":16})"));
}

// One answer between silent stretches is a dot of its own in the picture,
// in the silent band around it.
TEST(HistoryPlotSvgTest, ALoneAnswerBetweenSilencesKeepsItsDot) {
  history::RangeData data;
  data.range = history::HistoryRange::k24h;
  data.resolution = history::Resolution::kRaw;
  data.to = kNow + 1;
  data.from = data.to - history::kDaySeconds;
  const std::int64_t answered_at = kNow - 3 * history::kHourSeconds;
  for (std::int64_t t = kNow - 6 * history::kHourSeconds; t <= kNow; t += kBeat) {
    data.raw.push_back(
        {t, kBeat, t == answered_at ? std::optional(history::Answer{8, 16, 20}) : std::nullopt});
  }
  const std::string svg = HistorySvg(data, PlotSize::kFull, "Lone");
  ASSERT_TRUE(OnlyDrawing(svg));
  const std::smatch found = [&] {
    std::smatch match;
    std::regex_search(svg, match,
                      std::regex(R"re(<path d="([^"]*)" fill="none" stroke="#4cff4c")re"));
    return match;
  }();
  ASSERT_FALSE(found.empty()) << "no line of the players at all:\n" << svg;
  // A stroke a pixel tall in one column: the answer's dot, and nothing else.
  EXPECT_TRUE(
      std::regex_match(found[1].str(), std::regex(R"re(M(\d+)\.5 [0-9.]+L\1\.5 [0-9.]+)re")))
      << found[1];
  EXPECT_NE(svg.find("fill=\"#6b1f1f\""), std::string::npos) << "the silence around it";
}

}  // namespace
}  // namespace drelmar
