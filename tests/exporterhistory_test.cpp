// drelmar-query --serve --history: the status rounds recorded and the
// scrapes not, and what /history.json, /history.svg and /server answer
// from a history made through the library at chosen times, with the
// exporter's calendar clock standing at a chosen moment; that the pages
// hold while a crowd asks them for servers nobody listed, and after the
// writer moved a damaged file aside; and the program itself, twice on one
// file, and stopped while it opens a large one. The pictures are read by
// libxml2, as a strict XML reader reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/reader.h"
#include "history/store.h"
#include "platform/fakes.h"
#include "serve/exporter.h"
#include "serve/historypages.h"
#include "serve/historyplot.h"
#include "support/exporter_process.h"
#include "support/hostile_clients.h"
#include "support/http_client.h"
#include "support/large_history.h"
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

// Scrambles the root pages of the tables every round is written to, in the
// file itself, then changes a row through SQLite, so that every connection
// reads its pages anew: damage that only the next write or read meets.
::testing::AssertionResult DamageTheOpenHour(const std::string& path) {
  sqlite3* db = nullptr;
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> closer(nullptr, &sqlite3_close_v2);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return ::testing::AssertionFailure() << "cannot open " << path;
  }
  closer.reset(db);
  sqlite3_busy_timeout(db, 10000);  // a checkpoint of the writer's may be running
  auto number = [&](const std::string& sql, int column = 0) -> std::optional<std::int64_t> {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::optional<std::int64_t> value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, column);
    sqlite3_finalize(stmt);
    return value;
  };
  // Everything into the file first, so the log holds no page of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number("PRAGMA wal_checkpoint(TRUNCATE)") != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "the log was never copied into the file";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the condition
  }
  const std::optional<std::int64_t> page_size = number("PRAGMA page_size");
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (!page_size || fd < 0) return ::testing::AssertionFailure() << "cannot write " << path;
  for (const char* table : {"open_times", "open_rounds"}) {
    const std::optional<std::int64_t> page =
        number(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + table + "'");
    const std::string bytes(static_cast<std::size_t>(*page_size), '\xFF');
    if (!page || *page < 2 ||
        ::pwrite(fd, bytes.data(), bytes.size(), (*page - 1) * *page_size) !=
            static_cast<ssize_t>(bytes.size())) {
      ::close(fd);
      return ::testing::AssertionFailure() << "no root page of " << table;
    }
  }
  ::close(fd);
  if (sqlite3_exec(db, "UPDATE marks SET t = t", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return ::testing::AssertionFailure() << sqlite3_errmsg(db);
  }
  return ::testing::AssertionSuccess();
}

// The `d` of every <path> of the SVG `text` that draws players: the line
// in the plot's colour.
std::vector<std::string> PathsOf(const std::string& text) {
  std::vector<std::string> paths;
  const std::regex line("<path d=\"([^\"]*)\" fill=\"none\" stroke=\"#4cff4c\"");
  for (auto match = std::sregex_iterator(text.begin(), text.end(), line);
       match != std::sregex_iterator(); ++match) {
    paths.push_back((*match)[1]);
  }
  return paths;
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
      // A NUL would end the C text of any argument, of any page: refused,
      // not read as what comes before it.
      {"/history.json?" + up + "%00x", 400, "NUL"},
      {"/history.svg?" + up + "&size=spark%00x", 400, "NUL"},
      {"/server?" + up + "&x%00y=1", 400, "NUL"},
      {"/probe?" + up + "%00x", 400, "NUL"},
      {"/metrics?x=%00", 400, "NUL"},
      {"/servers.json?x=1%00", 400, "NUL"},
      {"/?%00", 400, "NUL"},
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

// A picture asked at a moment: one that has come is final, kept for long;
// one still to come is drawn as now, and kept only until the next round.
TEST_F(ExporterHistoryTest, APictureIsFinalOnlyAtAMomentThatHasCome) {
  const std::uint16_t port = up_.port;
  std::vector<history::Round> rounds;
  Every(&rounds, kNow - 2 * history::kDaySeconds, kNow, 10 * kBeat, [&](std::int64_t t) {
    return Answered(port, static_cast<std::int32_t>(t / history::kHourSeconds % 12), "dm1");
  });
  Record(path_, rounds);
  Serve();
  const std::string picture = "/history.svg?target=" + Target(port);
  const testing::HttpReply now = Get(picture);
  ASSERT_EQ(now.status, 200);
  const std::string fresh = Header(now, "Cache-Control").value_or("");
  ASSERT_EQ(fresh.rfind("max-age=", 0), 0u) << fresh;
  const std::string final_picture = "max-age=604800, immutable";
  struct Case {
    std::int64_t at;
    bool drawn_as_now;
    std::string cache;
  };
  const std::vector<Case> cases = {
      {kNow - history::kHourSeconds, false, final_picture},
      {kNow, true, final_picture},
      {kNow + 1, true, fresh},
      {kNow + 7 * history::kDaySeconds, true, fresh},
  };
  for (const Case& c : cases) {
    const testing::HttpReply reply = Get(picture + "&at=" + std::to_string(c.at));
    ASSERT_EQ(reply.status, 200) << c.at;
    EXPECT_EQ(reply.body == now.body, c.drawn_as_now) << "at " << c.at - kNow << " s from now";
    EXPECT_EQ(Header(reply, "Cache-Control"), c.cache) << "at " << c.at - kNow << " s from now";
  }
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
  // Beside it, a server that is empty at every round and gives no limit.
  const std::uint16_t empty_port = 10;
  for (history::Round& round : rounds) {
    history::Sample empty = Answered(empty_port, 0, "dm1");
    empty.max_players = 0;
    round.samples.push_back(std::move(empty));
  }
  Record(path_, rounds);
  Serve({}, {unrecorded, Address(empty_port)});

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

  // Nothing to scale by is no reason to draw nothing: the line lies along
  // the bottom, every coordinate a number.
  for (const char* range : {"24h", "7d", "30d"}) {
    for (const char* size : {"spark", "full"}) {
      const std::string what = std::string("empty, ") + range + " " + size;
      const testing::HttpReply reply =
          Get("/history.svg?target=" + Target(empty_port) + "&range=" + range + "&size=" + size);
      ASSERT_EQ(reply.status, 200) << what;
      const std::vector<std::string> paths = PathsOf(reply.body);
      EXPECT_FALSE(paths.empty()) << what << ": " << reply.body;
      for (const std::string& path : paths) {
        EXPECT_TRUE(std::regex_match(path, std::regex("([MLVHv] ?-?[0-9.]+( -?[0-9.]+)?)+")))
            << what << ": " << path;
      }
    }
  }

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
  testing::WaitForFirstRound(port_);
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
  // Each hour's shade from its own average, the busiest the darkest that
  // the style sheet has; the quiet hours (3 of 14) lighter.
  const std::string style = Get("/status.css").body;
  int darkest = -1;
  while (style.find("td.b" + std::to_string(darkest + 1) + " {") != std::string::npos) ++darkest;
  ASSERT_GT(darkest, 0) << style;
  std::vector<std::pair<double, int>> cells;  // average, shade
  const std::regex cell("<td class=\"b([0-9]+)\" title=\"([0-9.]+)\">");
  for (auto match = std::sregex_iterator(page.body.begin(), page.body.end(), cell);
       match != std::sregex_iterator(); ++match) {
    cells.emplace_back(std::stod((*match)[2]), std::stoi((*match)[1]));
  }
  ASSERT_FALSE(cells.empty()) << page.body;
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(cells.front().first, 3.0);
  EXPECT_EQ(cells.back().first, 14.0);
  EXPECT_EQ(cells.back().second, darkest) << "the busiest hour";
  EXPECT_LT(cells.front().second, darkest) << "a quiet hour";
  for (std::size_t i = 1; i < cells.size(); ++i) {
    EXPECT_LE(cells[i].second, darkest) << "b" << cells[i].second << " has no style";
    EXPECT_LE(cells[i - 1].second, cells[i].second)
        << cells[i - 1].first << " shaded darker than " << cells[i].first;
  }
  EXPECT_NE(page.body.find("&lt;b&gt;dm2&lt;/b&gt;"), std::string::npos) << "the latest map";
  EXPECT_NE(page.body.find("<th scope=\"row\">Last 24 hours</th><td class=\"number\">14</td>"),
            std::string::npos)
      << page.body;
}

// The last round decides more than the list: a broadcast entry's servers,
// which answered it but are not listed one by one, have their sparklines
// and pages; and a server's page says whether it answered that round.
TEST_F(ExporterHistoryTest, TheLastRoundsServersHaveTheirPagesThatSayWhetherTheyAnswered) {
  // A server of the loopback's test subnet, heard through its broadcast
  // address, which is what the list holds.
  StandIn lan{{"--bind", "127.0.0.3", "--hear-broadcast", "--name", "Lan"}};
  ASSERT_NE(lan.port, 0);
  testing::FakeInterfaces interfaces;
  interfaces.subnets = {testing::kLoopbackSubnet};
  ExporterConfig config;
  config.status_every = std::chrono::seconds(1);
  config.query.interfaces = &interfaces;
  Serve(config, {{testing::kLoopbackSubnetBroadcast, lan.port}});
  const std::string found = "127.0.0.3:" + std::to_string(lan.port);
  const std::string heard =
      "\"address\":\"127.0.0.3\",\"port\":" + std::to_string(lan.port) + ",\"status\":\"ok\"";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string servers;
  while (servers.find(heard) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    servers = Get("/servers.json").body;  // asked again until a round heard it
  }
  ASSERT_NE(servers.find(heard), std::string::npos) << servers;

  struct Case {
    std::string path;
    int status;
    std::string says;
  };
  const std::string silent = Target(silent_.port);
  const std::vector<Case> cases = {
      {"/history.svg?target=" + found + "&range=24h&size=spark", 200, "<svg"},
      {"/history.json?target=" + found, 200, "\"target\":\"" + found + "\""},
      {"/server?target=" + found, 200, found + " · answered the last round"},
      {"/server?target=" + Target(up_.port), 200, " · answered the last round"},
      {"/server?target=" + silent, 200, silent + " · no answer in the last round"},
      // Of the subnet, but no answer from it: neither listed nor heard.
      {"/server?target=127.0.0.4:" + std::to_string(lan.port), 403, "not a listed server"},
  };
  for (const Case& c : cases) {
    const testing::HttpReply reply = Get(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << c.path << ": " << reply.body;
  }
}

// A crowd asking the history of a server nobody listed, from three client
// addresses, while the list is long: each ask is refused at once, never
// queued for a history reader, and a probe of an answering server is still
// answered within Prometheus' own patience.
TEST_F(ExporterHistoryTest, AFloodOfUnlistedHistoryAsksLeavesProbesAnswered) {
  // The list of a large deployment, none of it asked here: no status round
  // runs, and no scrape of /metrics comes.
  constexpr int kListed = 1'000'000;
  constexpr int kFloodPerAddress = 200;
  // Prometheus' default scrape timeout: a probe answered later is a failed scrape.
  constexpr int kPrometheusPatienceMs = 10'000;
  constexpr int kProbes = 10;
  std::vector<TServerAddress> listed;
  listed.reserve(kListed);
  for (int i = 0; i < kListed; ++i) {
    listed.push_back({{10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                       static_cast<std::uint8_t>(i)},
                      27001});
  }
  Serve({}, std::move(listed));
  const std::string ask =
      "GET /history.json?target=127.0.0.1:9 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::vector<std::unique_ptr<testing::RequestFlood>> floods;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    floods.push_back(
        std::make_unique<testing::RequestFlood>(port_, from, ask, kFloodPerAddress, 1'000'000));
  }
  auto refused = [&] {
    int count = 0;
    for (const auto& flood : floods) {
      const auto statuses = flood->statuses();
      count += statuses.count(403) ? statuses.at(403) : 0;
    }
    return count;
  };
  // Every connection of the flood has been answered at least once.
  while (refused() < static_cast<int>(floods.size()) * kFloodPerAddress) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the condition
  }
  for (int i = 0; i < kProbes; ++i) {
    const int fd = testing::ConnectTcp(port_);
    ASSERT_GE(fd, 0);
    const std::string probe = "GET /probe?target=" + Target(up_.port) +
                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
    const testing::HttpReply reply = testing::ReadReply(fd, kPrometheusPatienceMs);
    ::close(fd);
    ASSERT_EQ(reply.status, 200) << "probe " << i << " unanswered in Prometheus' time";
    EXPECT_NE(reply.body.find("drelmar_up{server=\"" + Target(up_.port) + "\"} 1\n"),
              std::string::npos)
        << reply.body;
  }
  for (const auto& flood : floods) {
    flood->Stop();
    for (const auto& [status, count] : flood->statuses()) {
      EXPECT_EQ(status, 403) << count << " answered so";
    }
  }
}

// Damage that the writer meets under running pages: it moves the file
// aside and starts a new one at its path, and the pages, whichever reader
// answers, go on from the new file without a restart.
TEST_F(ExporterHistoryTest, PagesReadTheNewFileOnceTheWriterMovedADamagedOneAside) {
  const std::uint16_t port = up_.port;
  std::vector<history::Round> rounds;
  Every(&rounds, kNow - history::kHourSeconds, kNow, kBeat,
        [&](std::int64_t) { return Answered(port, 3, "dm1"); });
  Record(path_, rounds);
  ExporterConfig config;
  config.status_every = std::chrono::seconds(1);
  Serve(config);
  // Asked several at a time, so that every history reader answers some.
  constexpr int kAtOnce = 8;
  const std::string json = "/history.json?target=" + Target(port);
  // How many of a batch answered 200 with no round older than `since`.
  auto answered_since = [&](std::int64_t since) {
    std::vector<testing::HttpReply> replies(kAtOnce);
    std::vector<std::thread> askers;
    for (testing::HttpReply& reply : replies) {
      askers.emplace_back([&] { reply = Get(json); });
    }
    for (std::thread& asker : askers) asker.join();
    int count = 0;
    for (const testing::HttpReply& reply : replies) {
      if (reply.status != 200) continue;
      const nlohmann::json day = nlohmann::json::parse(reply.body, nullptr, false);
      bool since_then = !day["points"].empty();
      for (const nlohmann::json& point : day["points"]) since_then &= point["t"] >= since;
      count += since_then;
    }
    return count;
  };
  ASSERT_EQ(answered_since(kNow - history::kHourSeconds), kAtOnce) << "the first file";
  ASSERT_TRUE(DamageTheOpenHour(path_));

  auto moved_aside = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("history.sqlite.damaged-")) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!moved_aside() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the condition
  }
  ASSERT_TRUE(moved_aside()) << "the writer never met the damage";
  // The new file holds the rounds since, at kNow, and none of the first
  // file's. A reader that met the damage may answer 503 once.
  while (answered_since(kNow) < kAtOnce && std::chrono::steady_clock::now() < deadline) {
    // asking again is the polling
  }
  for (int batch = 0; batch < 3; ++batch) {
    EXPECT_EQ(answered_since(kNow), kAtOnce) << "batch " << batch << ": " << Get(json).body;
  }
  const testing::HttpReply page = Get("/server?target=" + Target(port));
  EXPECT_EQ(page.status, 200) << page.body;
}

// --- The program ---

// Waits until `done` holds, looking again every ten milliseconds, for at
// most `timeout`.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// drelmar-query --serve on 127.0.0.1 with its history in `path`, its
// standard error read with its output.
class ServingProgram {
 public:
  ServingProgram(const std::string& path, std::vector<std::string> more)
      : exporter_(Arguments(path, std::move(more)), [] { ::dup2(STDOUT_FILENO, STDERR_FILENO); }) {}
  std::uint16_t port() const { return exporter_.port; }
  testing::ChildProcess& process() { return exporter_.process; }
  // drelmar_history_rounds_dropped_total as /metrics says it; -1 without.
  long Dropped() {
    const std::string body = HttpGet(port(), "/metrics").body;
    const std::string series = "\ndrelmar_history_rounds_dropped_total ";
    const auto at = body.find(series);
    return at == std::string::npos ? -1 : std::atol(body.c_str() + at + series.size());
  }

 private:
  static std::vector<std::string> Arguments(const std::string& path,
                                            std::vector<std::string> more) {
    std::vector<std::string> argv = {"--history", path};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
  testing::Exporter exporter_;
};

// The raw rounds of `server` in the history file at `path`; none when it
// cannot be read yet.
std::size_t RoundsIn(const std::string& path, const TServerAddress& server) {
  std::string error;
  const auto reader = history::Reader::Open(path, &error);
  std::vector<history::RawRound> raw;
  if (reader) reader->Raw(server, 0, std::int64_t{1} << 40, &raw);
  return raw.size();
}

// Two exporters given one history file, as the instances of a shard recipe
// may be: the second says once that the file is in use and counts each
// status round it cannot keep, the first's rounds go on, and the second
// takes the file over once the first has stopped.
TEST(ExporterHistoryProgramTest, ASecondExporterOfAFileCountsItsRoundsDroppedUntilTheFirstStops) {
  testing::TempDir dir;
  const std::string path = dir.File("history.sqlite");
  StandIn up({"--cnum", "3"});
  ASSERT_NE(up.port, 0);
  const TServerAddress server{testing::kLoopback, up.port};
  const std::vector<std::string> arguments = {"--status-every", "5", "--timeout", "300",
                                              "127.0.0.1:" + std::to_string(up.port)};
  auto first = std::make_unique<ServingProgram>(path, arguments);
  ASSERT_NE(first->port(), 0);
  ASSERT_TRUE(WaitFor([&] { return RoundsIn(path, server) >= 1; }));

  ServingProgram second(path, arguments);
  ASSERT_NE(second.port(), 0);
  const std::string in_use = "drelmar-query: " + path + ": in use by another program";
  ASSERT_TRUE(second.process().WaitForLine(in_use));
  const std::size_t kept = RoundsIn(path, server);
  ASSERT_TRUE(WaitFor([&] { return second.Dropped() >= 2; }));
  EXPECT_TRUE(WaitFor([&] { return RoundsIn(path, server) > kept; }))
      << "the first's rounds stopped";
  EXPECT_EQ(first->Dropped(), 0);

  ASSERT_EQ(first->process().StopWithin(SIGTERM, 30000), std::optional<int>(0));
  first.reset();
  const std::size_t before = RoundsIn(path, server);
  ASSERT_TRUE(WaitFor([&] { return RoundsIn(path, server) > before; }))
      << "the second did not take the file over";
  const long dropped = second.Dropped();
  ASSERT_EQ(second.process().StopWithin(SIGTERM, 30000), std::optional<int>(0));
  second.process().ReadAll();
  const std::vector<std::string>& said = second.process().lines();
  EXPECT_EQ(std::count(said.begin(), said.end(), in_use), 1) << "said once";
  EXPECT_GE(dropped, 2);
}

// SIGTERM while the writer opens a large history whose hour has closed: the
// open is cut short, the program ends, and the file is as it was, its hour
// not rolled up.
TEST(ExporterHistoryProgramTest, SigtermWhileTheWriterOpensALargeHistoryEndsTheProgram) {
  constexpr int kServers = 100000;
  testing::TempDir dir;
  const std::string path = dir.File("history.sqlite");
  const std::int64_t hour =
      history::BucketStart(std::time(nullptr), history::kHourSeconds) - 2 * history::kHourSeconds;
  ASSERT_EQ(testing::MakeLargeHistory(path, kServers, hour), "");

  ServingProgram serving(path, {"127.0.0.1:1"});
  ASSERT_NE(serving.port(), 0);
  ASSERT_TRUE(WaitFor([&] { return testing::FileLockedByAnyone(path + ".lock"); }));
  const std::optional<int> status = serving.process().StopWithin(SIGTERM, 60000);
  ASSERT_TRUE(status) << "still running a minute after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT t FROM marks WHERE name = 'hour'", -1, &statement,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(statement, 0), hour) << "the open went on to roll the hour up";
  sqlite3_finalize(statement);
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
