// The exporter's status page opened by headless Chromium, as a person's
// browser opens it: the table its script draws from /servers.json under the
// page's own security policy, and the pixels of a name in its colours.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "history/store.h"
#include "platform/fakes.h"
#include "platform/wallclock.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace drelmar {
namespace {

using testing::ChildProcess;
using testing::StandIn;

class StatusPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRELMAR_SKIP_UNLESS_INSTALLED(CHROMIUM, "chromium");
    ASSERT_NE(red_.port, 0);
    ASSERT_NE(silent_.port, 0);
    ASSERT_NE(exporter_.port, 0);
    port_ = exporter_.port;
    // The first round in: the page has something to draw.
    testing::WaitForFirstRound(port_);
  }

  // Chromium's output for the page with `options`, after its script ran.
  std::string Chromium(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {CHROMIUM, "--headless=new",
                                     // A page of this machine, in a test: no sandbox, which
                                     // needs namespaces a container may not give.
                                     "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--user-data-dir=" + (dir_.path() / "profile").string(),
                                     "--virtual-time-budget=5000"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + "/");
    ChildProcess browser(argv, dir_.path().string(), [] {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
    });
    std::string out = browser.ReadAll();
    browser.Wait();
    return out;
  }

  testing::TempDir dir_;
  StandIn red_{{"--name", "^rRed ^wDragon", "--world", "^gdm1", "--cnum", "3", "--cmax", "16",
                "--players", "^rAlice\\n<b>Bob</b>\\n"}};
  StandIn silent_{{"--silent"}};
  testing::Exporter exporter_{{"--status-every", "5", "--timeout", "300",
                               "127.0.0.1:" + std::to_string(red_.port),
                               "127.0.0.1:" + std::to_string(silent_.port)}};
  std::uint16_t port_ = 0;
};

TEST_F(StatusPageTest, DrawsTheTableInTheGamesColoursWithServerTextsAsText) {
  const std::string dom = Chromium({"--dump-dom"});
  // Drawn by the page's own script, which its policy lets run.
  EXPECT_NE(dom.find("<span style=\"color: rgb(255, 76, 76);\">Red </span>"
                     "<span style=\"color: rgb(255, 255, 255);\">Dragon</span>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<span style=\"color: rgb(0, 255, 0);\">dm1</span>"), std::string::npos);
  // A player's name is text, whatever it holds.
  EXPECT_NE(dom.find("<li>&lt;b&gt;Bob&lt;/b&gt;</li>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<tr class=\"silent\"><td>no answer</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("2 servers · updated"), std::string::npos) << dom;
}

TEST_F(StatusPageTest, TheScreenShowsTheNameInItsColours) {
  const std::string shot = (dir_.path() / "page.png").string();
  Chromium({"--window-size=900,420", "--screenshot=" + shot});
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << "no screenshot";
  int red = 0, green = 0, grey = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      red += pixel == qRgb(255, 76, 76);
      green += pixel == qRgb(0, 255, 0);
      grey += pixel == qRgb(160, 160, 160);
    }
  }
  // A glyph's core is drawn in the exact colour; tens of pixels a word.
  EXPECT_GE(red, 20) << "the name's red";
  EXPECT_GE(green, 20) << "the map's green";
  EXPECT_GE(grey, 20) << "the silent server's grey";
}

// Chromium driven through its DevTools protocol (--remote-debugging-pipe:
// commands in on descriptor 3, answers out on 4, each a JSON text ended by a
// NUL), so a test can read how the page is laid out, which a DOM dump does
// not show. The page keeps its own security policy: what the test evaluates
// comes through the protocol, not the page. Both descriptors are one end of
// a socket pair, so a browser that ended is a failed send, not SIGPIPE.
class DevToolsBrowser {
 public:
  // A fresh browser with its profile in `profile`.
  explicit DevToolsBrowser(const std::filesystem::path& profile) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    browser_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu",
                                 "--hide-scrollbars", "--remote-debugging-pipe",
                                 "--user-data-dir=" + profile.string()},
        "", [&] {
          // Copied out of the way first: were the end 3 itself, dup2 would
          // keep its close-on-exec flag.
          const int end = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
          dup2(end, 3);
          dup2(end, 4);
          const int null = open("/dev/null", O_WRONLY);
          dup2(null, STDOUT_FILENO);
          dup2(null, STDERR_FILENO);
        });
    close(ends[1]);
    fd_ = ends[0];
  }
  ~DevToolsBrowser() {
    session_.clear();  // the browser's own command, not the page's
    if (browser_ && Command("Browser.close")) {
      // Its exit closes the socket; the profile folder is then out of use.
      while (Next()) {
      }
      browser_->Wait();
    }
    if (fd_ >= 0) close(fd_);
  }
  DevToolsBrowser(const DevToolsBrowser&) = delete;
  DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

  // Opens `url` in a new tab whose viewport is `width` by `height` pixels
  // and waits for its load event, by which the page's deferred script has
  // run. False when any step failed.
  bool Open(const std::string& url, int width, int height) {
    const auto target = Command("Target.createTarget", {{"url", "about:blank"}});
    if (!target) return false;
    const auto attached =
        Command("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
    if (!attached) return false;
    session_ = (*attached)["sessionId"].get<std::string>();
    return Command("Emulation.setDeviceMetricsOverride", {{"width", width},
                                                          {"height", height},
                                                          {"deviceScaleFactor", 1},
                                                          {"mobile", false}}) &&
           Command("Page.enable") && Navigate(url) && Await([&](const nlohmann::json& m) {
             return m.value("method", "") == "Page.loadEventFired" &&
                    m.value("sessionId", "") == session_;
           });
  }

  // The value of `expression` in the open page, awaited when it is a
  // promise; null, with the reason as a test failure, when it threw.
  nlohmann::json Evaluate(const std::string& expression) {
    const auto result =
        Command("Runtime.evaluate",
                {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (!result) return nullptr;
    if (result->contains("exceptionDetails")) {
      ADD_FAILURE() << (*result)["exceptionDetails"].dump();
      return nullptr;
    }
    return (*result)["result"].value("value", nlohmann::json());
  }

 private:
  // Sends one command (to the open page once there is one) and returns its
  // result; nothing, with the reason as a test failure, when it failed.
  std::optional<nlohmann::json> Command(const std::string& method,
                                        const nlohmann::json& params = nlohmann::json::object()) {
    const int id = ++last_id_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session_.empty()) message["sessionId"] = session_;
    const std::string text = message.dump() + '\0';
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << method << ": Chromium takes no commands";
      return std::nullopt;
    }
    const auto answer = Await([&](const nlohmann::json& m) { return m.value("id", 0) == id; });
    if (!answer || !answer->contains("result")) {
      ADD_FAILURE() << method << ": " << (answer ? answer->dump() : "no answer");
      return std::nullopt;
    }
    return (*answer)["result"];
  }

  bool Navigate(const std::string& url) {
    const auto result = Command("Page.navigate", {{"url", url}});
    if (result && result->contains("errorText")) ADD_FAILURE() << url << ": " << *result;
    return result && !result->contains("errorText");
  }

  // Reads messages until one matches; nothing when Chromium ended first.
  std::optional<nlohmann::json> Await(const std::function<bool(const nlohmann::json&)>& match) {
    while (const auto message = Next()) {
      if (match(*message)) return message;
    }
    return std::nullopt;
  }

  // The next message; nothing at the end of the pipe, or when Chromium has
  // been silent for so long that it will not answer (a failure, not a
  // figure: the test's own timeout would say less).
  std::optional<nlohmann::json> Next() {
    constexpr int kSilentForMs = 30000;
    while (true) {
      if (const auto end = buffer_.find('\0'); end != std::string::npos) {
        auto message = nlohmann::json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return message;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kSilentForMs) != 1) return std::nullopt;
      char chunk[65536];
      const ssize_t n = read(fd_, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::unique_ptr<ChildProcess> browser_;
  int fd_ = -1;
  int last_id_ = 0;
  std::string session_;
  std::string buffer_;
};

// Texts a server chooses, longer than any screen or shaped as markup, on the
// status page: each the exporter's only source of them.
class StatusPageServerTextsTest : public ::testing::Test {
 protected:
  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 800;
  static constexpr int kServers = 5;
  // Of a reply's kReceiveCapacity bytes, what the head and the other texts
  // leave: a text no screen is wide enough for.
  static constexpr std::size_t kLongText = 1900;
  static_assert(kLongText < kReceiveCapacity);

  // Letters without a space, so no line break can shorten them.
  static std::string Unbroken(char first) {
    std::string text;
    for (std::size_t i = 0; i < kLongText; ++i) text += static_cast<char>(first + i % 26);
    return text;
  }

  void SetUp() override {
    DRELMAR_SKIP_UNLESS_INSTALLED(CHROMIUM, "chromium");
    for (const StandIn* server :
         {&long_name_, &long_map_, &long_version_, &markup_, &long_player_}) {
      ASSERT_NE(server->port, 0);
    }
    ASSERT_NE(exporter_.port, 0);
    port_ = exporter_.port;
    testing::WaitForFirstRound(port_);
  }

  // What `read`, a function of the table's body, returns on the page in a
  // screen kScreenWidth pixels wide, once the page's script has drawn an
  // answer from each server; the script draws again on its beat, which the
  // page is watched for.
  nlohmann::json ReadThePage(const std::string& read) {
    DevToolsBrowser browser(dir_.path() / "profile");
    if (!browser.Open("http://127.0.0.1:" + std::to_string(port_) + "/", kScreenWidth,
                      kScreenHeight)) {
      return {};
    }
    return browser.Evaluate(R"JS(new Promise(drawn => {
      const body = document.querySelector("#servers tbody");
      const check = () => {
        if (body.querySelectorAll("tr:not(.silent)").length < )JS" +
                            std::to_string(kServers) + R"JS() return;
        observer.disconnect();
        drawn(()JS" + read + R"JS()(body));
      };
      const observer = new MutationObserver(check);
      observer.observe(body, {childList: true});
      check();
    }))JS");
  }

  testing::TempDir dir_;
  const std::string name_ = Unbroken('A');
  const std::string map_ = Unbroken('a');
  const std::string version_ = Unbroken('0');
  StandIn long_name_{{"--name", name_}};
  StandIn long_map_{{"--world", map_}};
  StandIn long_version_{{"--ver", version_}};
  StandIn markup_{{"--name", "<i>X</i>"}};
  const std::string player_ = Unbroken('a');
  StandIn long_player_{{"--players", player_}};
  testing::Exporter exporter_{{"--status-every", "5", "--timeout", "1000",
                               "127.0.0.1:" + std::to_string(long_name_.port),
                               "127.0.0.1:" + std::to_string(long_map_.port),
                               "127.0.0.1:" + std::to_string(long_version_.port),
                               "127.0.0.1:" + std::to_string(markup_.port),
                               "127.0.0.1:" + std::to_string(long_player_.port)}};
  std::uint16_t port_ = 0;
};

// Names, maps and versions longer than the screen are cut to one line of their
// column, so the last column, the address, stays on a screen 1,280 pixels
// wide; the whole text is the cell's title, and servers.json keeps it.
TEST_F(StatusPageServerTextsTest, ALongNameMapOrVersionIsCutToItsColumnAndWholeInItsTitle) {
  const nlohmann::json page = ReadThePage(R"JS(body => ({
    viewport: window.innerWidth,
    rows: [...body.rows].map(row => ({
      name: row.cells[0].title,
      map: row.cells[1].title,
      version: row.cells[3].title,
      height: row.getBoundingClientRect().height,
      addressEnds: row.cells[5].getBoundingClientRect().right,
    })),
  }))JS");
  ASSERT_TRUE(page.is_object()) << page;
  ASSERT_EQ(page["viewport"], kScreenWidth) << "the screen the page was given";
  ASSERT_EQ(page["rows"].size(), kServers);
  std::vector<std::string> names, maps, versions;
  std::vector<double> heights;
  for (const auto& row : page["rows"]) {
    names.push_back(row["name"].get<std::string>());
    maps.push_back(row["map"].get<std::string>());
    versions.push_back(row["version"].get<std::string>());
    heights.push_back(row["height"].get<double>());
    EXPECT_LE(row["addressEnds"].get<double>(), kScreenWidth) << "row " << names.size();
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), name_), 1) << "the whole name";
  EXPECT_EQ(std::count(maps.begin(), maps.end(), map_), 1) << "the whole map";
  EXPECT_EQ(std::count(versions.begin(), versions.end(), version_), 1) << "the whole version";
  const auto [lowest, tallest] = std::minmax_element(heights.begin(), heights.end());
  EXPECT_LT(*tallest, 2 * *lowest) << "each row on one line";

  const auto servers = nlohmann::json::parse(testing::HttpGet(port_, "/servers.json").body);
  std::vector<std::string> json_names, json_maps;
  for (const auto& server : servers) {
    json_names.push_back(server.value("name", ""));
    json_maps.push_back(server.value("world", ""));
  }
  EXPECT_EQ(std::count(json_names.begin(), json_names.end(), name_), 1);
  EXPECT_EQ(std::count(json_maps.begin(), json_maps.end(), map_), 1);
}

// A player's name longer than the screen, with no space to break at, wraps
// inside the players list once the list is opened: the page stays as wide
// as the screen, the address still on it, and the list holds the whole name.
TEST_F(StatusPageServerTextsTest, ALongPlayerNameWrapsInsideTheOpenedList) {
  const nlohmann::json page = ReadThePage(R"JS(body => {
    for (const details of body.querySelectorAll("details")) details.open = true;
    return {
      pageWidth: document.documentElement.scrollWidth,
      addressEnds: [...body.rows].map(row => row.cells[5].getBoundingClientRect().right),
      players: [...body.querySelectorAll("details li")].map(item => item.textContent),
    };
  })JS");
  ASSERT_TRUE(page.is_object()) << page;
  EXPECT_LE(page["pageWidth"].get<double>(), kScreenWidth);
  for (const auto& ends : page["addressEnds"]) EXPECT_LE(ends.get<double>(), kScreenWidth);
  const auto& players = page["players"];
  EXPECT_EQ(std::count(players.begin(), players.end(), player_), 1) << players;
}

// A name that reads as markup is shown as the text it is, in the name's
// coloured cell: no element of it reaches the page.
TEST_F(StatusPageServerTextsTest, MarkupInANameIsShownAsText) {
  const nlohmann::json page = ReadThePage(R"JS(body => ({
    names: [...body.rows].map(row => row.cells[0].textContent),
    italics: document.getElementsByTagName("i").length,
  }))JS");
  ASSERT_TRUE(page.is_object()) << page;
  EXPECT_EQ(page["italics"], 0);
  const auto& names = page["names"];
  EXPECT_EQ(std::count(names.begin(), names.end(), "<i>X</i>"), 1) << names;
}

// A page of its own on a port of its own, which is another origin than the
// exporter's, served to whoever asks whatever they ask, until destroyed.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return;
    }
    port_ = ntohs(local.sin_port);
  }
  ~PageServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }  // 0 when it could not listen

  void Serve(const std::string& html) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
    thread_ = std::thread([this, reply] {
      while (!stop_) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) != 1) continue;  // looks at stop_ now and then
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          pollfd readable{client, POLLIN, 0};
          if (::poll(&readable, 1, 5000) != 1) break;
          const ssize_t n = ::recv(client, chunk, sizeof(chunk), 0);
          if (n <= 0) break;
          head.append(chunk, static_cast<std::size_t>(n));
        }
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A community's page elsewhere reads /metrics with a password, the header
// set by its script: the browser asks first whether the header may come,
// and sends the request only when the answer names it.
TEST_F(StatusPageTest, APageElsewhereReadsTheMetricsWithAPassword) {
  PageServer page;
  ASSERT_NE(page.port(), 0);
  const std::string web_config = (dir_.path() / "web.yml").string();
  std::ofstream(web_config) << "basic_auth_users:\n  alice: " << testing::BcryptHash("secret", 4)
                            << "\n";
  const std::string origin = "http://127.0.0.1:" + std::to_string(page.port());
  const testing::Exporter exporter({"--timeout", "300", "--cors", origin, "--web-config",
                                    web_config, "127.0.0.1:" + std::to_string(red_.port)});
  ASSERT_NE(exporter.port, 0);
  const std::uint16_t exporter_port = exporter.port;
  const std::string metrics = "http://127.0.0.1:" + std::to_string(exporter_port) + "/metrics";
  std::string html = R"(<!DOCTYPE html>
<title>A clan's page</title>
<p id="out">waiting</p>
<script>
async function read(user) {
  try {
    const reply = await fetch("METRICS", {headers: {Authorization: "Basic " + btoa(user)}});
    return reply.status + ((await reply.text()).includes("drelmar_players") ? " with players" : "");
  } catch (e) {
    return "not sent";
  }
}
(async () => {
  document.getElementById("out").textContent =
      "right: " + await read("alice:secret") + "; wrong: " + await read("alice:wrong");
})();
</script>
)";
  html.replace(html.find("METRICS"), std::strlen("METRICS"), metrics);
  page.Serve(html);
  port_ = page.port();  // Chromium opens the page elsewhere
  const std::string dom = Chromium({"--dump-dom"});
  EXPECT_NE(dom.find("<p id=\"out\">right: 200 with players; wrong: 401</p>"), std::string::npos)
      << dom;
  // Named, as the Fetch standard asks: its "*" does not cover this header,
  // whatever a browser lets through today.
  const testing::HttpReply check = testing::HttpExchange(
      exporter_port,
      "OPTIONS /metrics HTTP/1.1\r\nHost: x\r\nOrigin: " + origin +
          "\r\nAccess-Control-Request-Method: GET\r\n"
          "Access-Control-Request-Headers: authorization\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(check.status, 204);
  EXPECT_EQ(testing::Header(check, "Access-Control-Allow-Headers"), "Authorization");
}

// The status page and a server's page with a history: a day of rounds
// made through the library at times before now, one server with a silent
// afternoon, the exporter recording its own rounds on top.
class StatusPageHistoryTest : public ::testing::Test {
 protected:
  // The colours the pictures draw in: the players, and a silent stretch.
  static constexpr QRgb kPlayers = qRgb(0x4c, 0xff, 0x4c);
  static constexpr QRgb kSilentBand = qRgb(0x6b, 0x1f, 0x1f);
  static constexpr std::int32_t kBeat = 300;

  void SetUp() override {
    DRELMAR_SKIP_UNLESS_INSTALLED(CHROMIUM, "chromium");
    ASSERT_NE(red_.port, 0);
    ASSERT_NE(cyan_.port, 0);
    ASSERT_NE(silent_.port, 0);
    MakeHistory();
    exporter_.emplace(std::vector<std::string>{
        "--status-every", "5", "--timeout", "300", "--history", history_,
        "127.0.0.1:" + std::to_string(red_.port), "127.0.0.1:" + std::to_string(cyan_.port),
        "127.0.0.1:" + std::to_string(silent_.port)});
    ASSERT_NE(exporter_->port, 0);
    port_ = exporter_->port;
    testing::WaitForFirstRound(port_);
  }

  // A day up to a beat ago: the players rise and fall over the day on both
  // servers, and the cyan one was silent for four hours in the afternoon.
  void MakeHistory() {
    const std::int64_t now = SystemWallClock().Now();
    const std::int64_t from = now - history::kDaySeconds;
    testing::FakeWallClock clock(from);
    history::OpenResult opened;
    const auto store = history::Store::Open(history_, clock, &opened);
    ASSERT_TRUE(store) << opened.message;
    for (std::int64_t t = from; t < now - kBeat; t += kBeat) {
      const auto hour = static_cast<int>((t - from) / history::kHourSeconds);
      history::Round round{t, kBeat, {}};
      for (const std::uint16_t port : {red_.port, cyan_.port}) {
        history::Sample sample;
        sample.address = {testing::kLoopback, port};
        sample.answered = !(port == cyan_.port && hour >= 12 && hour < 16);
        sample.players = (hour * 5 + static_cast<int>(t / kBeat % 3)) % 16;
        sample.max_players = 16;
        sample.ping_ms = 30;
        sample.map = hour < 8 ? "^gdm1" : "^ydesert";
        round.samples.push_back(sample);
      }
      clock.Set(t);
      ASSERT_TRUE(store->Record(round)) << store->error();
    }
  }

  // A screenshot of `path` once every picture on it has loaded.
  QImage Screenshot(const std::string& path, int width, int height) {
    const std::string shot = (dir_.path() / "shot.png").string();
    std::filesystem::remove(shot);
    ChildProcess browser(
        {CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--user-data-dir=" + (dir_.path() / "profile").string(), "--virtual-time-budget=10000",
         "--window-size=" + std::to_string(width) + "," + std::to_string(height),
         "--screenshot=" + shot, "http://127.0.0.1:" + std::to_string(port_) + path},
        dir_.path().string(), [] {
          const int null = open("/dev/null", O_WRONLY);
          dup2(null, STDERR_FILENO);
          dup2(null, STDOUT_FILENO);
        });
    browser.Wait();
    return QImage(QString::fromStdString(shot));
  }

  // Pixels of `colour` in `image`.
  static int Count(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == colour;
    }
    return count;
  }

  // Keeps the picture for the documentation when DRELMAR_DOCS_SHOTS names
  // a folder (scripts/status-screenshot.sh sets it).
  static void KeepForTheDocs(const QImage& image, const char* name) {
    if (const char* folder = std::getenv("DRELMAR_DOCS_SHOTS")) {
      image.save(QString::fromStdString((std::filesystem::path(folder) / name).string()));
    }
  }

  testing::TempDir dir_;
  const std::string history_ = (dir_.path() / "history.sqlite").string();
  StandIn red_{{"--name", "^rRed ^wDragon", "--world", "^ydesert", "--cnum", "9", "--cmax", "16"}};
  StandIn cyan_{
      {"--name", "^cCyan ^wFortress", "--world", "^ydesert", "--cnum", "4", "--cmax", "16"}};
  StandIn silent_{{"--silent"}};
  std::optional<testing::Exporter> exporter_;
  std::uint16_t port_ = 0;
};

// Every row has its sparkline from the exporter, under the page's policy;
// the cyan server's shows its silent afternoon as a band.
TEST_F(StatusPageHistoryTest, EachRowShowsItsDayAsASparklineWithTheSilentStretchMarked) {
  const QImage image = Screenshot("/", 1100, 300);
  ASSERT_FALSE(image.isNull()) << "no screenshot";
  KeepForTheDocs(image, "monitoring-history.png");
  // Two lines of a day, over a hundred pixels each, and a band of four
  // hours of a 120-pixel day, as tall as the picture.
  EXPECT_GE(Count(image, kPlayers), 200) << "the sparklines' lines";
  EXPECT_GE(Count(image, kSilentBand), 20 * 15) << "the silent afternoon's band";

  // A name leads to its server's page.
  std::string dom;
  {
    ChildProcess browser(
        {CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu",
         "--user-data-dir=" + (dir_.path() / "profile").string(), "--virtual-time-budget=5000",
         "--dump-dom", "http://127.0.0.1:" + std::to_string(port_) + "/"},
        dir_.path().string(), [] {
          const int null = open("/dev/null", O_WRONLY);
          dup2(null, STDERR_FILENO);
        });
    dom = browser.ReadAll();
    browser.Wait();
  }
  const std::string cyan = "127.0.0.1%3A" + std::to_string(cyan_.port);
  EXPECT_NE(dom.find("<a href=\"server?target=" + cyan + "\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<img loading=\"lazy\" width=\"120\" height=\"24\""), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("src=\"history.svg?target=" + cyan + "&amp;range=24h&amp;size=spark&amp;at="),
            std::string::npos)
      << dom;
}

// A server's page shows its plots of a day, a week and a month, the silent
// afternoon among them, with the busiest hours below.
TEST_F(StatusPageHistoryTest, AServersPageShowsItsPlots) {
  const QImage image =
      Screenshot("/server?target=127.0.0.1:" + std::to_string(cyan_.port), 800, 1500);
  ASSERT_FALSE(image.isNull()) << "no screenshot";
  KeepForTheDocs(image, "monitoring-server.png");
  EXPECT_GE(Count(image, kSilentBand), 100 * 100) << "four hours of a day, a plot tall";
  EXPECT_GE(Count(image, kPlayers), 500) << "the plots' lines";
  // The busiest hours' shades: the page's style sheet, allowed by its policy.
  int shaded = 0;
  for (const QRgb shade : {qRgb(0x12, 0x42, 0x12), qRgb(0x1a, 0x62, 0x1a), qRgb(0x24, 0x8a, 0x24),
                           qRgb(0x34, 0xb8, 0x34)}) {
    shaded += Count(image, shade);
  }
  EXPECT_GE(shaded, 1000) << "the busiest hours' strip";
}

}  // namespace
}  // namespace drelmar
