// drelmar-query --serve: the metrics text, the scrape's time budget, and the
// HTTP server with stand-in game servers behind it, spoken to byte by byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "addressbook/addresslist.h"
#include "platform/fakes.h"
#include "query/targets.h"
#include "serve/exporter.h"
#include "serve/metrics.h"
#include "serve/scrape.h"
#include "serve/watchdog.h"
#include "support/exporter_process.h"
#include "support/hostile_clients.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

using testing::ConnectTcp;
using testing::Header;
using testing::HttpExchange;
using testing::HttpGet;
using testing::ReadReply;
using testing::StandIn;

QueryResult Answered(std::uint16_t port, const std::string& name, int players) {
  QueryResult r;
  r.address = {{127, 0, 0, 1}, port};
  r.answered = true;
  r.row.name = name;
  r.row.world = "^gdesert";
  r.row.ver = "1.2";
  r.row.cnum = players;
  r.row.cmax = 16;
  r.row.ping = 25;
  return r;
}

TEST(FormatMetricsTest, EveryFamilyWithEscapedPlainLabelsAndEachServerOnce) {
  QueryResult silent;
  silent.address = {{10, 0, 0, 2}, 7000};
  // A colour code, a quote, a backslash, a line feed and a Windows-1251 "Я".
  const QueryResult up = Answered(3000, "^rSay \"hi\" \\o/\nnow \xDF", 3);
  const std::string text = FormatMetrics({up, silent, up}, 0.25);
  EXPECT_EQ(text,
            "# HELP drelmar_up Whether the server answered the status query (1) or not (0).\n"
            "# TYPE drelmar_up gauge\n"
            "drelmar_up{server=\"127.0.0.1:3000\"} 1\n"
            "drelmar_up{server=\"10.0.0.2:7000\"} 0\n"
            "# HELP drelmar_players Players on the server.\n"
            "# TYPE drelmar_players gauge\n"
            "drelmar_players{server=\"127.0.0.1:3000\"} 3\n"
            "# HELP drelmar_max_players Player slots on the server.\n"
            "# TYPE drelmar_max_players gauge\n"
            "drelmar_max_players{server=\"127.0.0.1:3000\"} 16\n"
            "# HELP drelmar_ping_seconds Round trip of the answered status query.\n"
            "# TYPE drelmar_ping_seconds gauge\n"
            "drelmar_ping_seconds{server=\"127.0.0.1:3000\"} 0.025\n"
            "# HELP drelmar_info The server's name, map and version, without colour codes.\n"
            "# TYPE drelmar_info gauge\n"
            "drelmar_info{server=\"127.0.0.1:3000\",name=\"Say \\\"hi\\\" \\\\o/\\nnow "
            "\xD0\xAF\",map=\"desert\",version=\"1.2\"} 1\n"
            "# HELP drelmar_scrape_duration_seconds Time this scrape took to ask the servers.\n"
            "# TYPE drelmar_scrape_duration_seconds gauge\n"
            "drelmar_scrape_duration_seconds 0.25\n");
}

// What service discovery gets from a list: each server once in the list's
// order, no broadcast entry (of every network, or of a subnet of this
// machine, but a subnet's other addresses are servers), and no label but
// the list file's, so no target's labels depend on its place in the list.
TEST(TargetsTest, EachServerOnceWithoutBroadcastsAndNoLabelThatNumbersThem) {
  const std::vector<Subnet> subnets = {testing::kLoopbackSubnet};
  const TServerAddress a = {{203, 0, 113, 10}, 3000};
  const TServerAddress b = {{127, 0, 0, 6}, 3000};  // in the subnet, not its broadcast
  const TServerAddress every = {{255, 255, 255, 255}, 3000};
  const TServerAddress subnet = {testing::kLoopbackSubnetBroadcast, 3000};
  const TServerAddress other_port = {{203, 0, 113, 10}, 3001};
  const struct {
    std::vector<TServerAddress> list;
    std::vector<std::string> targets;
  } cases[] = {
      {{}, {}},
      {{a, b}, {"203.0.113.10:3000", "127.0.0.6:3000"}},
      {{every, a, subnet, a, other_port, b, a},
       {"203.0.113.10:3000", "203.0.113.10:3001", "127.0.0.6:3000"}},
      {{subnet, every}, {}},
  };
  for (const auto& c : cases) {
    const auto json = nlohmann::json::parse(FormatTargets(c.list, subnets, "/srv/gl.dat"));
    ASSERT_EQ(json.size(), 1u) << json;
    EXPECT_EQ(json[0].size(), 2u) << json;
    EXPECT_EQ(json[0]["targets"].get<std::vector<std::string>>(), c.targets) << json;
    EXPECT_EQ(json[0]["labels"], nlohmann::json({{"__meta_drelmar_list_file", "/srv/gl.dat"}}));
  }
  // Servers given on the command line come from no file.
  const auto given = nlohmann::json::parse(FormatTargets({a}, subnets, ""));
  EXPECT_EQ(given[0]["labels"], nlohmann::json::object());
  EXPECT_EQ(given[0]["targets"], nlohmann::json({"203.0.113.10:3000"}));
}

TEST(ScrapeTimeoutTest, ParsesTheHeaderAndFitsTheAttemptsIntoIt) {
  struct Case {
    const char* header;
    std::optional<double> seconds;
  };
  for (const Case& c : std::initializer_list<Case>{{"10", 10},
                                                   {"0.5", 0.5},
                                                   {"2.5e1", 25},
                                                   {"", std::nullopt},
                                                   {"soon", std::nullopt},
                                                   {"10s", std::nullopt},
                                                   {"0", std::nullopt},
                                                   {"-3", std::nullopt},
                                                   {"nan", std::nullopt},
                                                   {"1e999", std::nullopt}}) {
    EXPECT_EQ(ParseScrapeTimeout(c.header), c.seconds) << "'" << c.header << "'";
  }

  QueryOptions base;  // three attempts of a second each
  const auto start = std::chrono::steady_clock::now();
  const QueryOptions roomy = FitIntoScrape(base, 10, start);
  EXPECT_EQ(*roomy.deadline - start, std::chrono::milliseconds(9500));
  EXPECT_EQ(roomy.timeout_ms, 1000);
  const QueryOptions tight = FitIntoScrape(base, 1, start);
  EXPECT_EQ(*tight.deadline - start, std::chrono::milliseconds(750));
  EXPECT_EQ(tight.timeout_ms, 250);
  // A timeout beyond reason is an hour: the attempts keep their time.
  for (const double huge : {1e10, 1e300}) {
    const QueryOptions capped = FitIntoScrape(base, huge, start);
    EXPECT_EQ(*capped.deadline - start, std::chrono::milliseconds(3599500)) << huge;
    EXPECT_EQ(capped.timeout_ms, 1000) << huge;
  }
}

// The value of the sample `series` (name and labels as printed) in `text`.
std::optional<std::string> Sample(const std::string& text, const std::string& series) {
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + series.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

std::string Server(std::uint16_t port) {
  return "{server=\"127.0.0.1:" + std::to_string(port) + "\"}";
}

class ExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(up_.port, 0);
    ASSERT_NE(silent_.port, 0);
  }

  // Starts an exporter for the two stand-ins on any free port. Status rounds
  // run only where a test gives their beat, so elsewhere the stand-ins hear
  // the scrapes' queries alone.
  void Serve(ExporterConfig config = {}) {
    if (config.addresses.empty() && config.list_file.empty()) {
      config.addresses = {Address(up_.port), Address(silent_.port)};
    }
    if (config.query.timeout_ms == QueryOptions{}.timeout_ms) config.query.timeout_ms = 300;
    if (config.status_every == ExporterConfig{}.status_every) config.status_every = {};
    exporter_ = std::make_unique<MetricsExporter>(config);
    port_ = exporter_->Start("127.0.0.1", 0);
  }

  static TServerAddress Address(std::uint16_t port) { return {{127, 0, 0, 1}, port}; }

  // How many queries `server` has logged so far.
  static int QueriesHeard(StandIn& server) {
    server.process.WaitForLine("\x01", 200);  // takes in what has arrived
    return static_cast<int>(
        std::count_if(server.process.lines().begin(), server.process.lines().end(),
                      [](const std::string& line) { return line.rfind("query from", 0) == 0; }));
  }

  StandIn up_{{"--cnum", "7", "--cmax", "12", "--name", "^rRed ^gGreen", "--log"}};
  StandIn silent_{{"--silent", "--log"}};
  std::unique_ptr<MetricsExporter> exporter_;
  std::uint16_t port_ = 0;
};

TEST_F(ExporterTest, AnswersEachPageAndRefusesBadRequestsWithAReason) {
  Serve();
  const std::string up = "127.0.0.1:" + std::to_string(up_.port);
  struct Case {
    std::string request;
    int status;
    std::string says;
  };
  const std::string host = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  const std::vector<Case> cases = {
      {"GET /" + host + "\r\n", 200, "href=\"metrics\""},
      {"GET /metrics" + host + "\r\n", 200, "drelmar_players" + Server(up_.port) + " 7\n"},
      {"GET /probe?target=" + up + host + "\r\n", 200, "drelmar_max_players" + Server(up_.port)},
      {"GET /probe" + host + "\r\n", 400, "/probe needs a target"},
      {"GET /probe?target=127.0.0.1:9" + host + "\r\n", 403, "not a configured server"},
      {"GET /probe?target=" + up + "0" + host + "\r\n", 403, "not a configured server"},
      {"GET /other" + host + "\r\n", 404, "no page /other"},
      // Control bytes a client sends are said back escaped, never as they are.
      {"GET /%1b[2J%9b" + host + "\r\n", 404, "no page /%1B[2J%9B: try"},
      {"POST /metrics" + host + "Content-Length: 2\r\n\r\nhi", 405, "method POST"},
      {"GET /metrics" + host + "Content-Length: 5\r\n\r\nhello", 400, "takes no body"},
      // Refused before its body is read: a body that trickles holds nothing.
      {"GET /metrics" + host + "Content-Length: 100000\r\n\r\n", 400, "takes no body"},
      {"GET /metrics" + host + "X-Prometheus-Scrape-Timeout-Seconds: soon\r\n\r\n", 400,
       "no number of seconds: 'soon'"},
      {"GET /metrics" + host + "X: " + std::string(20000, 'a') + "\r\n\r\n", 431, ""},
      {"GET /metrics\r\n\r\n", 400, ""},
      {std::string("\0\1 / HTTP/1.1\r\nHost: x\r\n\r\n", 26), 400, ""},
      {"GET /metrics HTTP/9.9\r\nHost: x\r\n\r\n", 505, ""},
  };
  for (const Case& c : cases) {
    const testing::HttpReply reply = HttpExchange(port_, c.request);
    EXPECT_EQ(reply.status, c.status) << c.request.substr(0, 60);
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << c.request.substr(0, 60) << reply.body;
  }
  // A probe asks its target alone.
  const std::string probe = HttpGet(port_, "/probe?target=" + up).body;
  EXPECT_EQ(probe.find(std::to_string(silent_.port)), std::string::npos) << probe;
  // Every reason is one line.
  EXPECT_EQ(HttpGet(port_, "/probe").body, "/probe needs a target: /probe?target=HOST:PORT\n");
}

TEST_F(ExporterTest, ASilentServerIsDownAndTheScrapeEndsBeforePrometheusGivesUp) {
  ExporterConfig config;
  config.query.timeout_ms = 5000;  // three attempts would take 15 s
  Serve(config);
  const std::string metrics =
      HttpGet(port_, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n").body;
  EXPECT_EQ(Sample(metrics, "drelmar_up" + Server(silent_.port)), "0") << metrics;
  EXPECT_EQ(Sample(metrics, "drelmar_up" + Server(up_.port)), "1");
  EXPECT_FALSE(Sample(metrics, "drelmar_players" + Server(silent_.port)));
  EXPECT_LT(std::stod(Sample(metrics, "drelmar_scrape_duration_seconds").value_or("9")), 1.0);
  // The attempts shared the second: the silent server was asked more than once.
  EXPECT_TRUE(silent_.process.WaitForLine("query from"));
  EXPECT_TRUE(silent_.process.WaitForLine("query from"));
}

TEST_F(ExporterTest, KeepsAnsweringWhileClientsMisbehave) {
  Serve();
  // Clients that stop halfway through their headers, and one that sends
  // headers without end.
  std::vector<int> stalled;
  for (int i = 0; i < 200; ++i) {
    const int fd = ConnectTcp(port_);
    ASSERT_GE(fd, 0);
    const std::string half = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    stalled.push_back(fd);
  }
  const int flood = ConnectTcp(port_);
  ASSERT_GE(flood, 0);
  const std::string start = "GET /metrics HTTP/1.1\r\n";
  ::send(flood, start.data(), start.size(), MSG_NOSIGNAL);
  const std::string header = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  for (int i = 0; i < 64; ++i) ::send(flood, header.data(), header.size(), MSG_NOSIGNAL);
  // Refused once its headers outgrew the connection's memory, not buffered.
  EXPECT_EQ(ReadReply(flood).status, 431);
  ::close(flood);

  const testing::HttpReply reply = HttpGet(port_, "/metrics");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Sample(reply.body, "drelmar_up" + Server(up_.port)), "1");
  for (int fd : stalled) ::close(fd);
}

// Names of the tests' own: "up.test" is this machine, "stalls.test" never
// answers until released, and nothing else resolves. It lives as long as
// the process, as the lookups it is given may.
class TestNames final : public Resolver {
 public:
  std::optional<IPv4Address> Resolve(const std::string& host) override {
    if (host == "up.test") return testing::kLoopback;
    if (host == "stalls.test") {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return release_; });
      return std::nullopt;
    }
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) != 1) return std::nullopt;
    IPv4Address ip;
    std::memcpy(ip.data(), &dotted, ip.size());
    return ip;
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

TestNames& Names() {
  static auto* names = new TestNames;
  return *names;
}

TEST_F(ExporterTest, ProbesAnyTargetOnlyWhenAllowed) {
  StandIn other({"--cnum", "2"});
  ExporterConfig config;
  config.allow_any_target = true;
  config.resolver = &Names();
  config.lookup_timeout = std::chrono::milliseconds(500);
  Serve(config);
  const std::string metrics =
      HttpGet(port_, "/probe?target=up.test:" + std::to_string(other.port)).body;
  EXPECT_EQ(Sample(metrics, "drelmar_players" + Server(other.port)), "2") << metrics;
  // A name without an address, or whose lookup takes too long, is a server
  // down under the name as given: its series stay.
  for (const std::string target : {"nosuch.test:27001", "stalls.test:27001"}) {
    const testing::HttpReply down = HttpGet(port_, "/probe?target=" + target);
    EXPECT_EQ(down.status, 200) << target;
    EXPECT_EQ(Sample(down.body, "drelmar_up{server=\"" + target + "\"}"), "0") << down.body;
    EXPECT_EQ(down.body.rfind("# drelmar-query: cannot ask " + target + ": ", 0), 0u) << down.body;
  }
  Names().Release();
  const struct {
    const char* target;
    const char* says;
  } refused[] = {
      {"127.0.0.1:port", "cannot use target '127.0.0.1:port' (expected HOST:PORT)\n"},
      {"127.0.0.1:99999", "cannot use target '127.0.0.1:99999' (the port must be 1 to 65535)\n"},
      {"127.0.0.1:0", "cannot use target '127.0.0.1:0' (the port must be 1 to 65535)\n"},
      {"224.0.0.1:27001",
       "cannot use target '224.0.0.1:27001' (a multicast address is no server)\n"},
      {"%1b[2J:27001",
       "cannot use target '%1B[2J:27001' (a host is a name or an address in printable ASCII)\n"},
  };
  for (const auto& r : refused) {
    const testing::HttpReply bad = HttpGet(port_, std::string("/probe?target=") + r.target);
    EXPECT_EQ(bad.status, 400) << r.target;
    EXPECT_EQ(bad.body, r.says);
  }
}

// Slow clients from one address, each stopped halfway through its request,
// cannot take every connection: those past the address's share are closed
// at once, and a scrape from another address is answered while the rest
// hold theirs.
TEST_F(ExporterTest, SlowClientsFromOneAddressCannotTakeEveryConnection) {
  ExporterConfig config;
  config.head_timeout = std::chrono::seconds(60);  // only the share is tried here
  Serve(config);
  std::vector<int> slow;
  for (int i = 0; i < 600; ++i) {
    const int fd = ConnectTcp(port_, "127.0.0.2");
    ASSERT_GE(fd, 0);
    const std::string half = "GET /metrics HTTP/1.1\r\n";
    ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // A byte now and then, so no idle timer frees their slots either.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) ::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  const int scrape = ConnectTcp(port_);
  ASSERT_GE(scrape, 0);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(scrape, request.data(), request.size(), MSG_NOSIGNAL);
  // Without a share per address the scrape would wait for a slot until the
  // slow clients' heads ran out of time, a minute from now.
  const testing::HttpReply reply = ReadReply(scrape, 15000);
  ::close(scrape);
  done = true;
  trickle.join();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Sample(reply.body, "drelmar_up" + Server(up_.port)), "1");
  int closed = 0;
  for (int fd : slow) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    closed += ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;  // FIN or RST
    ::close(fd);
  }
  EXPECT_GE(closed, 600 - static_cast<int>(kMaxConnectionsPerAddress))
      << "the connections past the address's share";
  EXPECT_LT(closed, 600) << "the share is kept";
}

// The reply to one request on the kept-alive connection `fd`, read to the
// end its Content-Length gives; status 0 when the connection ends first.
testing::HttpReply ReadKeptAliveReply(int fd) {
  std::string received;
  char chunk[4096];
  while (true) {
    const auto head_end = received.find("\r\n\r\n");
    const auto length = received.find("Content-Length: ");
    if (head_end != std::string::npos && length != std::string::npos && length < head_end &&
        received.size() >= head_end + 4 + std::stoul(received.substr(length + 16))) {
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return {};
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return {};
    received.append(chunk, static_cast<std::size_t>(n));
  }
  testing::HttpReply reply;
  std::sscanf(received.c_str() + 9, "%d", &reply.status);
  return reply;
}

// A Prometheus scrapes every target from one address, and after it stalls
// the scrapes that fell due come at once, each on a connection of its own:
// as many as the exporter takes in at once, running and waiting, are all
// held open together and answered. A connection closed before its request
// is read is a failed scrape that Prometheus does not retry.
TEST_F(ExporterTest, ABurstOfKeptAliveConnectionsFromOneAddressIsAnsweredOnEach) {
  ExporterConfig config;
  config.head_timeout = std::chrono::seconds(60);  // however slowly they come
  Serve(config);
  constexpr int kBurst = static_cast<int>(kMaxScrapeThreads + kMaxWaitingScrapes);
  const std::string request = "GET /-/healthy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> connections;
  for (int i = 0; i < kBurst; ++i) {
    const int fd = ConnectTcp(port_, "127.0.0.2");
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    connections.push_back(fd);
  }
  // Read only once all are open: none was closed to make room for another.
  int answered = 0;
  for (int fd : connections) answered += ReadKeptAliveReply(fd).status == 200;
  EXPECT_EQ(answered, kBurst);
  for (int fd : connections) ::close(fd);
}

// One address that keeps as many scrapes in flight as it may, each a probe
// of a silent server asked again as soon as it is answered, holds every
// scrape thread and fills its own line: another address's scrapes wait for
// their turn at the next free thread, never refused for a line full of
// someone else's.
TEST_F(ExporterTest, AnAddressKeepingItsScrapesInFlightLeavesAnotherItsTurn) {
  ExporterConfig config;
  config.head_timeout = std::chrono::seconds(60);  // however slowly they are read
  Serve(config);
  const std::string slow = "GET /probe?target=127.0.0.1:" + std::to_string(silent_.port) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<pollfd> flood;
  for (unsigned i = 0; i < kMaxConnectionsPerAddress; ++i) {
    const int fd = ConnectTcp(port_, "127.0.0.2");
    ASSERT_GE(fd, 0);
    ::send(fd, slow.data(), slow.size(), MSG_NOSIGNAL);
    flood.push_back({fd, POLLIN, 0});
  }
  std::atomic<bool> flooding{true};
  std::atomic<int> flood_answered{0};
  std::thread again([&] {
    while (flooding) {
      if (::poll(flood.data(), flood.size(), 100) <= 0) continue;
      for (pollfd& p : flood) {
        if (p.fd < 0 || !(p.revents & POLLIN)) continue;
        if (ReadKeptAliveReply(p.fd).status == 0) {
          ::close(p.fd);
          p.fd = -1;
          continue;
        }
        ++flood_answered;
        ::send(p.fd, slow.data(), slow.size(), MSG_NOSIGNAL);
      }
    }
  });
  // A silent probe's attempts take the best part of a second: by its first
  // answer every thread and place in line has long been taken.
  while (flood_answered == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the count
  }
  const std::string up = "/probe?target=127.0.0.1:" + std::to_string(up_.port);
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    const testing::HttpReply reply = testing::HttpGetFrom("127.0.0.3", port_, up);
    EXPECT_EQ(reply.status, 200) << reply.body;
    answered += reply.status == 200;
  }
  flooding = false;
  again.join();
  EXPECT_EQ(answered, 10);
  EXPECT_GT(flood_answered.load(), 0);
  for (const pollfd& p : flood) {
    if (p.fd >= 0) ::close(p.fd);
  }
}

// A request's head must be in within the deadline, however it trickles:
// a client that sends a byte now and then, which no idle timer catches, is
// closed once the deadline from its connection has passed.
TEST_F(ExporterTest, RequestHeadThatTricklesIsClosedAtItsDeadline) {
  ExporterConfig config;
  config.head_timeout = std::chrono::milliseconds(1500);
  Serve(config);
  const auto began = std::chrono::steady_clock::now();
  std::vector<int> slow;
  for (int i = 0; i < 20; ++i) slow.push_back(ConnectTcp(port_, "127.0.0.2"));
  std::vector<bool> open(slow.size(), true);
  for (int round = 0, left = 20; left > 0 && round < 100; ++round) {
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (!open[i]) continue;
      ::send(slow[i], "G", 1, MSG_NOSIGNAL);
      pollfd p{slow[i], POLLIN, 0};
      char byte = 0;
      if (::poll(&p, 1, 0) == 1 && ::recv(slow[i], &byte, 1, MSG_DONTWAIT) <= 0) {
        open[i] = false;
        --left;
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500))
            << "closed before its deadline";
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trickle's pace
  }
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_FALSE(open[i]) << "connection " << i << " still open after 10 s";
    ::close(slow[i]);
  }
}

// On a kept-alive connection the head deadline runs from the answer
// before: an answer slower than the deadline is not cut, and the next
// request's head then has its whole deadline, however slowly it comes.
TEST_F(ExporterTest, KeptAliveConnectionsNextHeadHasItsOwnDeadlineAfterASlowAnswer) {
  ExporterConfig config;
  config.head_timeout = std::chrono::seconds(3);
  config.query.timeout_ms = 1500;  // three attempts at the silent server: 4.5 s
  Serve(config);
  const int fd = ConnectTcp(port_);
  ASSERT_GE(fd, 0);
  const std::string scrape = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, scrape.data(), scrape.size(), MSG_NOSIGNAL);
  // The answer's end, by its length: the connection stays open.
  std::string received;
  char chunk[4096];
  std::size_t end = std::string::npos;
  while (end == std::string::npos || received.size() < end) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    ASSERT_GT(n, 0) << "closed before its answer:\n" << received;
    received.append(chunk, static_cast<std::size_t>(n));
    const auto head_end = received.find("\r\n\r\n");
    const auto length = received.find("Content-Length: ");
    if (head_end != std::string::npos && length != std::string::npos) {
      end = head_end + 4 + std::stoul(received.substr(length + 16));
    }
  }
  EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
  EXPECT_NE(received.find("drelmar_up" + Server(silent_.port) + " 0\n"), std::string::npos);

  // Half the next head, held for a third of the deadline (the watchdog
  // looks several times meanwhile), then the rest.
  const std::string half = "GET /-/healthy HTTP/1.1\r\n";
  ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 1000), 0) << "closed while its head came";
  const std::string rest = "Host: x\r\nConnection: close\r\n\r\n";
  ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  const testing::HttpReply healthy = ReadReply(fd);
  ::close(fd);
  EXPECT_EQ(healthy.status, 200);
  EXPECT_EQ(healthy.body, "OK\n");
}

// When connections run short, from more addresses than any share stops,
// the one that has waited longest for its head makes room, before the
// library's own limit would shut everyone out: a scrape from yet another
// address is answered.
TEST_F(ExporterTest, ConnectionsRunningShortCloseTheOldestWithoutAHead) {
  ExporterConfig config;
  config.head_timeout = std::chrono::seconds(60);  // only the room is tried here
  Serve(config);
  const int each = static_cast<int>(kMaxConnectionsPerAddress);
  std::vector<std::unique_ptr<testing::SlowClients>> slow;
  for (unsigned i = 0; i < kMaxConnections / kMaxConnectionsPerAddress; ++i) {
    const std::string from = "127.0.0." + std::to_string(i + 2);
    slow.push_back(std::make_unique<testing::SlowClients>(port_, from.c_str(), each,
                                                          "GET /metrics HTTP/1.1\r\n"));
    ASSERT_EQ(slow.back()->size(), static_cast<std::size_t>(each)) << from;
  }
  const testing::HttpReply reply = testing::HttpGetFrom("127.0.0.9", port_, "/metrics");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Sample(reply.body, "drelmar_up" + Server(up_.port)), "1");
  // The shares together are every connection the library takes: those past
  // the exporter's own limit closed the oldest, and the newest kept theirs.
  const int cut = static_cast<int>(kMaxConnections - kSoftConnectionLimit);
  for (int i = 0; i < cut; ++i) EXPECT_TRUE(slow.front()->Ended(i, 10000)) << i;
  for (int i = each - cut; i < each; ++i) EXPECT_FALSE(slow.back()->Ended(i)) << i;
}

// Past the soft limit, room is made only from the addresses that hold the
// most, never from one that holds a few: with hundreds of addresses holding
// three or four slow heads each, nobody is cut, not even the oldest
// connection without a head, a Prometheus' kept-alive one idle since its
// last scrape, which then takes its next.
TEST_F(ExporterTest, ManyAddressesHoldingAFewEachLeaveEveryConnectionUncut) {
  ExporterConfig config;
  config.head_timeout = std::chrono::seconds(60);  // only the room is tried here
  Serve(config);
  const std::string probe = "GET /probe?target=127.0.0.1:" + std::to_string(up_.port) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int prometheus = ConnectTcp(port_, "127.0.0.3");
  ASSERT_GE(prometheus, 0);
  ::send(prometheus, probe.data(), probe.size(), MSG_NOSIGNAL);
  ASSERT_EQ(ReadKeptAliveReply(prometheus).status, 200);

  // Halfway from the soft limit to the library's.
  constexpr unsigned kHeld = (kSoftConnectionLimit + kMaxConnections) / 2;
  std::vector<std::pair<std::string, int>> few;
  unsigned total = 0;
  for (unsigned i = 0; total < kHeld; ++i) {
    const auto count = std::min<std::size_t>(kHeld - total, kFewConnections - i % 2);
    few.emplace_back("127.0." + std::to_string(3 + i / 250) + "." + std::to_string(1 + i % 250),
                     static_cast<int>(count));
    total += count;
  }
  testing::SlowClients slow(port_, few, "GET /metrics HTTP/1.1\r\n");
  ASSERT_EQ(slow.size(), kHeld);
  // Taken in after all of them: each of theirs has been, and made room.
  EXPECT_EQ(testing::HttpGetFrom("127.0.0.4", port_, "/-/healthy").status, 200);

  ::send(prometheus, probe.data(), probe.size(), MSG_NOSIGNAL);
  EXPECT_EQ(ReadKeptAliveReply(prometheus).status, 200) << "its kept-alive connection was cut";
  ::close(prometheus);
  std::size_t ended = 0;
  for (std::size_t i = 0; i < slow.size(); ++i) ended += slow.Ended(i);
  EXPECT_EQ(ended, 0u) << "of the connections of addresses that hold a few";
}

// The connection limits against the open-file limit: the full ones where
// descriptors are plenty or unknown, and, below, as many connections and
// scrape threads, four to one, as leave the reserve, half the connections
// from one address, never none.
TEST(ConnectionLimitsTest, FitTheOpenFileLimitLessItsReserve) {
  constexpr std::uint64_t kEnough = kMaxConnections + kMaxScrapeThreads + kReservedDescriptors;
  const struct {
    std::uint64_t open_files;
    unsigned total, per_address, soft, scrape_threads;
  } cases[] = {
      {0, kMaxConnections, kMaxConnectionsPerAddress, kSoftConnectionLimit, kMaxScrapeThreads},
      {20000, kMaxConnections, kMaxConnectionsPerAddress, kSoftConnectionLimit, kMaxScrapeThreads},
      {kEnough, kMaxConnections, kMaxConnectionsPerAddress, kSoftConnectionLimit,
       kMaxScrapeThreads},
      {kEnough - 1, kMaxConnections - 1, 511, kSoftConnectionLimit - 1, kMaxScrapeThreads - 1},
      {kMaxConnections + kReservedDescriptors, 819, 409, 755, 204},
      {1024, 768, 384, 704, 192},
      {256, 153, 76, 115, 38},
      {80, 16, 8, 12, 4},
      {10, 16, 8, 12, 4},
  };
  for (const auto& c : cases) {
    const ConnectionLimits limits = FitConnectionLimits(c.open_files);
    EXPECT_EQ(limits.total, c.total) << c.open_files;
    EXPECT_EQ(limits.per_address, c.per_address) << c.open_files;
    EXPECT_EQ(limits.soft, c.soft) << c.open_files;
    EXPECT_EQ(limits.scrape_threads, c.scrape_threads) << c.open_files;
  }
  // From a quarter of what the full ones need up, all they hold fits.
  for (std::uint64_t open_files = kEnough / 4; open_files < kEnough; ++open_files) {
    const ConnectionLimits limits = FitConnectionLimits(open_files);
    ASSERT_LE(limits.total + limits.scrape_threads + kReservedDescriptors, open_files);
  }
}

// Held to a desktop's stock 1,024 descriptors under a hard limit as low,
// or to fewer, the program serves the connections that fit beside its
// scrapes and says so once: slow heads from many addresses then take no
// descriptor a scrape needs, so a scrape from another address is answered,
// and so is each of a burst of probes of a silent server, as many at once
// as the scrape threads that fit, never with "Too many open files".
TEST_F(ExporterTest, ConnectionsFitAnOpenFileLimitItCannotRaise) {
  for (const rlim_t open_files : {rlim_t{256}, rlim_t{1024}}) {
    SCOPED_TRACE("open-file limit " + std::to_string(open_files));
    testing::Exporter exporter({"--timeout", "300", "127.0.0.1:" + std::to_string(up_.port),
                                "127.0.0.1:" + std::to_string(silent_.port)},
                               [open_files] {
                                 dup2(STDOUT_FILENO, STDERR_FILENO);
                                 const rlimit files{open_files, open_files};
                                 setrlimit(RLIMIT_NOFILE, &files);
                               });
    ASSERT_NE(exporter.port, 0);
    const std::uint16_t port = exporter.port;
    const ConnectionLimits limits = FitConnectionLimits(open_files);
    std::vector<std::unique_ptr<testing::SlowClients>> slow;
    // Twice the connections there are.
    for (unsigned i = 0; i < 2 * limits.total / limits.per_address; ++i) {
      const std::string from = "127.0.2." + std::to_string(i + 1);
      slow.push_back(std::make_unique<testing::SlowClients>(
          port, from.c_str(), static_cast<int>(limits.per_address), "GET /metrics HTTP/1.1\r\n"));
    }
    int answered = 0;
    for (int i = 0; i < 5; ++i) {
      const testing::HttpReply reply = testing::HttpGetFrom("127.0.0.3", port, "/metrics");
      EXPECT_EQ(reply.status, 200) << "try " << i << ": " << reply.body;
      answered += reply.status == 200 && Sample(reply.body, "drelmar_up" + Server(up_.port)) == "1";
    }
    EXPECT_EQ(answered, 5);

    // Each probe holds its socket for all its attempts. Two addresses keep
    // a quarter more probes in flight than there are threads, so some wait
    // in line, and each holds fewer than any slow address is left with, so
    // room is made from those.
    const int each = static_cast<int>(limits.scrape_threads * 5 / 8);
    const std::string probe = "GET /probe?target=127.0.0.1:" + std::to_string(silent_.port) +
                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::vector<std::unique_ptr<testing::RequestFlood>> probes;
    for (const char* from : {"127.0.0.4", "127.0.0.5"}) {
      probes.push_back(std::make_unique<testing::RequestFlood>(port, from, probe, each,
                                                               /*per_second=*/1000000));
    }
    auto ended = [&] {
      int count = 0;
      for (const auto& flood : probes) {
        for (const auto& [status, replies] : flood->statuses()) count += replies;
      }
      return count;
    };
    for (int i = 0; i < 3000 && ended() < 2 * each; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the condition
    }
    for (auto& flood : probes) flood->Stop();
    EXPECT_GE(ended(), 2 * each);
    for (const auto& flood : probes) {
      for (const auto& [status, replies] : flood->statuses()) {
        EXPECT_EQ(status, 200) << replies << " probes answered so";
      }
    }
    slow.clear();
    exporter.process.Stop(SIGTERM);
    const std::string said = "drelmar-query: serving " + std::to_string(limits.total) +
                             " connections at most, " + std::to_string(limits.per_address) +
                             " from one address: the open-file limit is " +
                             std::to_string(open_files);
    EXPECT_EQ(std::count(exporter.process.lines().begin(), exporter.process.lines().end(), said), 1)
        << "said once, before it serves";
  }
}

// A list file that is no file (a named pipe nobody writes) leaves the
// exporter 0 servers and one line on standard error: nothing waits for it,
// neither the start nor any page.
TEST_F(ExporterTest, ListFileThatIsNoFileWaitsForNothing) {
  testing::TempDir dir;
  const std::string list = (dir.path() / "gl.dat").string();
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  ExporterConfig config;
  config.list_file = list;
  Serve(config);
  EXPECT_EQ(exporter_->ServerCount(), 0u);
  EXPECT_EQ(HttpGet(port_, "/").status, 200);
  const testing::HttpReply metrics = HttpGet(port_, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_FALSE(Sample(metrics.body, "drelmar_up" + Server(up_.port)));
  EXPECT_EQ(HttpGet(port_, "/probe?target=127.0.0.1:" + std::to_string(up_.port)).status, 403);

  // Replaced by a real list, as the monitor's save replaces it: read at the
  // next scrape.
  ::unlink(list.c_str());
  SaveAddressList({Address(up_.port)}, list);
  EXPECT_EQ(Sample(HttpGet(port_, "/metrics").body, "drelmar_up" + Server(up_.port)), "1");
}

// An exporter may start before its list is written; the list is read again
// whenever it changes, a damaged one leaves the last good one in use, which
// the metrics say, and one that is removed lists no servers. All of it is the
// scrape's, so it is asked without HTTP.
TEST_F(ExporterTest, ScrapeFollowsTheListFileWhateverBecomesOfIt) {
  testing::TempDir dir;
  const std::string list = (dir.path() / "gl.dat").string();
  ScrapeConfig config;
  config.list_file = list;
  config.query.timeout_ms = 300;
  Scraper scraper(config);
  EXPECT_EQ(scraper.List().servers->size(), 0u);
  auto scrape = [&] {
    const ScrapeAnswer answer = scraper.Metrics(std::nullopt, nullptr);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  };
  std::string metrics = scrape();
  EXPECT_EQ(Sample(metrics, "drelmar_list_servers"), "0") << metrics;
  EXPECT_EQ(Sample(metrics, "drelmar_list_read_success"), "1") << "a list not written yet";

  SaveAddressList({Address(up_.port)}, list);
  metrics = scrape();
  EXPECT_EQ(Sample(metrics, "drelmar_up" + Server(up_.port)), "1");
  EXPECT_FALSE(Sample(metrics, "drelmar_up" + Server(silent_.port)));
  EXPECT_EQ(Sample(metrics, "drelmar_list_servers"), "1");

  // Rewritten in place to the same size within the same second, as an
  // editor may write it. The kernel's time stamps are coarse, so the new
  // list is written again until its stamp has moved on; should that take it
  // into the next second, the whole step starts over.
  auto write_in_place = [&](const std::vector<std::uint8_t>& bytes) {
    std::ofstream(list, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  auto stamp = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(list.c_str(), &info), 0);
    return info.st_mtim;
  };
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  bool within_a_second = false;
  for (int attempt = 0; attempt < 10 && !within_a_second; ++attempt) {
    SaveAddressList({Address(up_.port)}, list);
    const ServerList read = scraper.List();
    ASSERT_EQ(*read.servers, std::vector<TServerAddress>{Address(up_.port)});
    const timespec before = stamp();
    timespec after = before;
    while (same(after, before)) {
      write_in_place(EncodeAddressList({Address(silent_.port)}));
      after = stamp();
    }
    within_a_second = after.tv_sec == before.tv_sec;
  }
  ASSERT_TRUE(within_a_second);
  metrics = scrape();
  EXPECT_EQ(Sample(metrics, "drelmar_up" + Server(silent_.port)), "0") << metrics;
  EXPECT_FALSE(Sample(metrics, "drelmar_up" + Server(up_.port)));

  // A list of exactly 1 MiB, its end record followed by bytes never read,
  // is read; one byte more is refused, and the last good list stands in.
  std::vector<std::uint8_t> largest = EncodeAddressList({Address(up_.port)});
  largest.resize(kMaxListFileBytes, 'x');
  write_in_place(largest);
  EXPECT_EQ(scraper.List().servers->front().port, up_.port);
  EXPECT_TRUE(scraper.List().read);
  largest.push_back('x');
  write_in_place(largest);
  EXPECT_FALSE(scraper.List().read);
  EXPECT_EQ(scraper.List().servers->front().port, up_.port) << "the last good list";

  SaveAddressList({Address(up_.port), Address(silent_.port)}, list);
  EXPECT_EQ(Sample(scrape(), "drelmar_up" + Server(silent_.port)), "0");
  // A probe may ask what the file lists now.
  const std::string silent = "127.0.0.1:" + std::to_string(silent_.port);
  EXPECT_EQ(scraper.Probe(silent, std::nullopt, nullptr).status, 200);

  std::ofstream(list, std::ios::trunc) << "not a list";
  metrics = scrape();
  EXPECT_EQ(Sample(metrics, "drelmar_up" + Server(up_.port)), "1");
  EXPECT_EQ(Sample(metrics, "drelmar_up" + Server(silent_.port)), "0");
  EXPECT_EQ(Sample(metrics, "drelmar_list_servers"), "2");
  EXPECT_EQ(Sample(metrics, "drelmar_list_read_success"), "0") << "the last good list stands in";
  EXPECT_FALSE(scraper.List().read);

  ASSERT_EQ(::unlink(list.c_str()), 0);
  metrics = scrape();
  EXPECT_FALSE(Sample(metrics, "drelmar_up" + Server(up_.port))) << metrics;
  EXPECT_EQ(Sample(metrics, "drelmar_list_servers"), "0");
  EXPECT_EQ(Sample(metrics, "drelmar_list_read_success"), "1");
  EXPECT_EQ(scraper.Probe(silent, std::nullopt, nullptr).status, 403) << "no longer listed";
}

// /targets.json reads the list as /metrics does, when it has changed, and
// probes find their servers in the list read last.
TEST_F(ExporterTest, TargetsJsonAndProbesFollowTheListFile) {
  testing::TempDir dir;
  const std::string list = (dir.path() / "gl.dat").string();
  testing::FakeInterfaces interfaces;
  interfaces.subnets = {testing::kLoopbackSubnet};
  const std::string up = "127.0.0.1:" + std::to_string(up_.port);
  const std::string silent = "127.0.0.1:" + std::to_string(silent_.port);
  SaveAddressList({Address(up_.port),
                   {testing::kLoopbackSubnetBroadcast, up_.port},
                   Address(silent_.port),
                   Address(up_.port)},
                  list);
  ExporterConfig config;
  config.list_file = list;
  config.interfaces = &interfaces;
  Serve(config);
  auto targets = [&] {
    const testing::HttpReply reply = HttpGet(port_, "/targets.json");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Header(reply, "Content-Type"), "application/json; charset=utf-8");
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << reply.body;
    EXPECT_EQ(json[0]["labels"]["__meta_drelmar_list_file"], list) << reply.body;
    return json[0]["targets"].get<std::vector<std::string>>();
  };
  EXPECT_EQ(targets(), (std::vector<std::string>{up, silent}));
  EXPECT_EQ(HttpGet(port_, "/probe?target=" + up).status, 200);

  // Removed after a good read, it lists no servers, and no last good list
  // stands in for it: the list is read as well as one not written yet.
  // Written again, its servers are back.
  auto metrics = [&] {
    const testing::HttpReply reply = HttpGet(port_, "/metrics");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  };
  ASSERT_EQ(::unlink(list.c_str()), 0);
  std::string text = metrics();
  EXPECT_FALSE(Sample(text, "drelmar_up" + Server(up_.port))) << text;
  EXPECT_EQ(Sample(text, "drelmar_list_servers"), "0") << text;
  EXPECT_EQ(Sample(text, "drelmar_list_read_success"), "1") << text;
  EXPECT_EQ(targets(), std::vector<std::string>{});
  EXPECT_EQ(HttpGet(port_, "/probe?target=" + up).status, 403) << "no longer listed";
  SaveAddressList({Address(up_.port)}, list);
  EXPECT_EQ(targets(), std::vector<std::string>{up});
  text = metrics();
  EXPECT_EQ(Sample(text, "drelmar_up" + Server(up_.port)), "1") << text;
  EXPECT_EQ(Sample(text, "drelmar_list_servers"), "1") << text;
  EXPECT_EQ(Sample(text, "drelmar_list_read_success"), "1") << text;

  SaveAddressList({Address(silent_.port)}, list);
  EXPECT_EQ(targets(), std::vector<std::string>{silent});
  EXPECT_EQ(HttpGet(port_, "/probe?target=" + up).status, 403) << "no longer listed";
  EXPECT_EQ(HttpGet(port_, "/probe?target=" + silent).status, 200);

  // A damaged list leaves the last good one, as for /metrics.
  std::ofstream(list, std::ios::trunc) << "not a list";
  EXPECT_EQ(targets(), std::vector<std::string>{silent});
  ASSERT_EQ(::unlink(list.c_str()), 0);
  EXPECT_EQ(targets(), std::vector<std::string>{});
}

TEST_F(ExporterTest, SaysItIsHealthyWithoutAskingAndAnswersHeadAsGet) {
  Serve();
  for (int i = 0; i < 20; ++i) {
    const testing::HttpReply healthy = HttpGet(port_, "/-/healthy");
    ASSERT_EQ(healthy.status, 200);
    ASSERT_EQ(healthy.body, "OK\n");
  }
  const std::string metrics = HttpGet(port_, "/metrics").body;
  EXPECT_TRUE(std::regex_search(
      metrics, std::regex("\ndrelmar_exporter_build_info\\{version=\"[0-9]+\\.[0-9]+\\.[0-9]+\","
                          "revision=\"([0-9a-f]{12}|unknown)\"\\} 1\n")))
      << metrics;
  EXPECT_EQ(Sample(metrics, "drelmar_list_servers"), "2");
  EXPECT_EQ(Sample(metrics, "drelmar_list_read_success"), "1")
      << "addresses given: nothing to read";
  // The health checks asked nothing: the silent server heard the scrape's
  // three attempts and no more.
  EXPECT_EQ(QueriesHeard(silent_), 3);

  const std::string head = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const testing::HttpReply get = HttpGet(port_, "/");
  const testing::HttpReply head_page = HttpExchange(port_, "HEAD /" + head);
  EXPECT_EQ(head_page.status, 200);
  EXPECT_EQ(head_page.body, "");
  EXPECT_EQ(Header(head_page, "Content-Length"), std::to_string(get.body.size()));
  const testing::HttpReply head_metrics = HttpExchange(port_, "HEAD /metrics" + head);
  EXPECT_EQ(head_metrics.status, 200);
  EXPECT_EQ(head_metrics.body, "");
  EXPECT_EQ(Header(head_metrics, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const testing::HttpReply refused = HttpExchange(port_, "DELETE /metrics" + head);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(Header(refused, "Allow"), "GET, HEAD");
}

// The rounds behind /servers.json run on their beat; a page visit only
// reads the last one, so a thousand visitors cost the game servers nothing.
TEST_F(ExporterTest, ServersJsonComesFromTheRoundsAndNeverFromAVisit) {
  ExporterConfig config;
  config.status_every = std::chrono::seconds(5);
  config.query.timeout_ms = 3000;  // the silent server holds the first round to its end
  Serve(config);
  const testing::HttpReply early = HttpGet(port_, "/servers.json");
  EXPECT_EQ(early.status, 503);
  const int retry = std::stoi(Header(early, "Retry-After").value_or("0"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 5);

  const testing::HttpReply reply = testing::WaitForFirstRound(port_);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(Header(reply, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(Header(reply, "Last-Modified"));
  EXPECT_EQ(Header(reply, "Cache-Control").value_or("").rfind("max-age=", 0), 0u);
  const auto servers = nlohmann::json::parse(reply.body);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0]["status"], "ok");
  EXPECT_EQ(servers[0]["cnum"], 7);
  EXPECT_EQ(servers[0]["name_runs"],
            nlohmann::json::parse(
                R"([{"text":"Red ","rgb":"#ff4c4c"},{"text":"Green","rgb":"#00ff00"}])"));
  EXPECT_EQ(servers[1]["status"], "timeout");

  const int before = QueriesHeard(up_);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(HttpGet(port_, "/servers.json").status, 200);
  const auto beats = (std::chrono::steady_clock::now() - start) / std::chrono::seconds(5) + 1;
  EXPECT_LE(QueriesHeard(up_) - before, beats) << "one query a round, none a visit";
}

// The page loads nothing from elsewhere and says so; other sites may read
// the answers only when --cors names them.
TEST_F(ExporterTest, StatusPageLoadsNothingFromElsewhereAndCorsOnlyWhenAsked) {
  Serve();
  const testing::HttpReply page = HttpGet(port_, "/");
  EXPECT_EQ(Header(page, "Content-Type"), "text/html; charset=utf-8");
  const std::string policy = Header(page, "Content-Security-Policy").value_or("");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(page.body.find("://"), std::string::npos) << "nothing from another host";
  EXPECT_NE(page.body.find("<script src=\"status.js\""), std::string::npos);
  EXPECT_NE(page.body.find("<form action=\"probe\">"), std::string::npos);
  for (const char* asset : {"/status.js", "/status.css"}) {
    const testing::HttpReply reply = HttpGet(port_, asset);
    EXPECT_EQ(reply.status, 200) << asset;
    EXPECT_EQ(reply.body.find("://"), std::string::npos) << asset;
  }
  const std::string head =
      " HTTP/1.1\r\nHost: x\r\nOrigin: https://clan.example\r\n"
      "Access-Control-Request-Method: GET\r\nConnection: close\r\n\r\n";
  EXPECT_FALSE(Header(HttpGet(port_, "/servers.json"), "Access-Control-Allow-Origin"));
  EXPECT_EQ(HttpExchange(port_, "OPTIONS /servers.json" + head).status, 405);

  exporter_->Stop();
  ExporterConfig config;
  config.cors_origin = "https://clan.example";
  Serve(config);
  for (const char* target : {"/servers.json", "/metrics", "/-/healthy"}) {
    EXPECT_EQ(Header(HttpGet(port_, target), "Access-Control-Allow-Origin"), "https://clan.example")
        << target;
  }
  const testing::HttpReply check = HttpExchange(port_, "OPTIONS /servers.json" + head);
  EXPECT_EQ(check.status, 204);
  EXPECT_EQ(Header(check, "Access-Control-Allow-Origin"), "https://clan.example");
  EXPECT_EQ(Header(check, "Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(Header(HttpExchange(port_, "PUT /metrics" + head), "Allow"), "GET, HEAD, OPTIONS");
}

TEST_F(ExporterTest, StopEndsAScrapeInProgress) {
  ExporterConfig config;
  config.query.timeout_ms = 30000;  // without the stop, longer than the test may run
  Serve(config);
  testing::HttpReply reply;
  std::thread client([&] { reply = HttpGet(port_, "/metrics"); });
  ASSERT_TRUE(silent_.process.WaitForLine("query from"));
  exporter_->Stop();
  client.join();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Sample(reply.body, "drelmar_up" + Server(silent_.port)), "0");
}

// Probes of a silent server each hold a thread for their whole attempt;
// more threads start while every one is busy, so a probe of a server that
// answers is not kept waiting behind them.
TEST_F(ExporterTest, ProbesOfSilentServersDoNotHoldUpTheOthers) {
  ExporterConfig config;
  config.query.timeout_ms = 30000;  // longer than the test may run: only Stop ends them
  config.query.retries = 0;
  Serve(config);
  constexpr int kSilentProbes = 24;  // six times the threads there are at start
  const std::string silent = "127.0.0.1:" + std::to_string(silent_.port);
  std::atomic<int> answered{0};
  std::vector<std::thread> waiting;
  for (int i = 0; i < kSilentProbes; ++i) {
    waiting.emplace_back([&] {
      HttpGet(port_, "/probe?target=" + silent);
      ++answered;
    });
  }
  // Every one of them is asking its server at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (QueriesHeard(silent_) < kSilentProbes && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_EQ(QueriesHeard(silent_), kSilentProbes);
  const testing::HttpReply up =
      HttpGet(port_, "/probe?target=127.0.0.1:" + std::to_string(up_.port));
  EXPECT_EQ(Sample(up.body, "drelmar_up" + Server(up_.port)), "1") << up.body;
  EXPECT_EQ(answered.load(), 0) << "a silent probe ended before its time";
  exporter_->Stop();
  for (std::thread& t : waiting) t.join();
  EXPECT_EQ(answered.load(), kSilentProbes);
}

}  // namespace
}  // namespace drelmar
