// The sharded recipe of docs/scale/, run with Debian's Prometheus on
// loopback: two exporters on one list of 300 stand-in servers, two shard
// Prometheus servers that find their targets in the exporters'
// /targets.json, and a global one that federates from them. The
// configurations are the shipped files with only their ports and intervals
// replaced, so the documentation cannot drift from what is tested; promtool
// checks every shipped file as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "addressbook/addresslist.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

using testing::ChildProcess;
using testing::HttpGet;
namespace fs = std::filesystem;

constexpr int kServers = 300;
constexpr int kShards = 2;
// Each shard's share of the servers: hashmod spreads 300 addresses well
// inside these bounds, and a hash of the exporter's address would put
// them all on one side.
constexpr int kFewestPerShard = kServers * 30 / 100;
constexpr int kMostPerShard = kServers * 70 / 100;
// How long Prometheus may take to show what the test waits for: far more
// than the one-second intervals, for a machine busy with other builds.
constexpr auto kSettle = std::chrono::seconds(60);

const fs::path kScaleDocs = DRELMAR_SOURCE_DIR "/docs/scale";

std::string ReadFile(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// `text` with every `from` made `to`; the test fails when there is none,
// so a change to the shipped file cannot slip past the substitution.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from << " in:\n" << text;
  for (; at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The shipped file `name` with each address of `addresses` made its
// replacement and every interval and timeout made one second, written into
// `dir`.
void WriteConfig(const fs::path& dir, const std::string& name,
                 const std::map<std::string, std::string>& addresses) {
  std::string text = ReadFile(kScaleDocs / name);
  for (const auto& [from, to] : addresses) text = ReplaceAll(text, from, to);
  const std::pair<std::string, std::string> seconds[] = {
      {"scrape_interval: 30s", "scrape_interval: 1s"},
      {"evaluation_interval: 30s", "evaluation_interval: 1s"},
      {"refresh_interval: 30s", "refresh_interval: 1s"},
      {"scrape_timeout: 10s", "scrape_timeout: 1s"},
      {"scrape_timeout: 20s", "scrape_timeout: 1s"},
  };
  for (const auto& [from, to] : seconds) {
    if (text.find(from) != std::string::npos) text = ReplaceAll(text, from, to);
  }
  std::ofstream(dir / name, std::ios::trunc) << text;
}

std::pair<int, std::string> RunTool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv, "", [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
  std::string output = tool.ReadAll();
  const int status = tool.Wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Polls `done` until it holds or `limit` has passed; whether it held.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit = kSettle) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

using Labels = std::map<std::string, std::string>;

// Prometheus on a free loopback port, with its storage in `dir`.
struct Prometheus {
  Prometheus(const fs::path& dir, const std::string& config) {
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
      const std::uint16_t candidate = testing::FreeTcpPort();
      // Its log, with the failed scrapes a test may cause, in a file.
      const std::string log = (dir / (config + ".log")).string();
      process = std::make_unique<ChildProcess>(
          std::vector<std::string>{PROMETHEUS, "--config.file=" + (dir / config).string(),
                                   "--storage.tsdb.path=" + (dir / (config + ".data")).string(),
                                   "--web.listen-address=127.0.0.1:" + std::to_string(candidate),
                                   "--log.level=warn"},
          "", [&] { dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), STDERR_FILENO); });
      // Ready, or gone: another program took the port first.
      Eventually(
          [&] {
            if (waitpid(process->pid(), nullptr, WNOHANG) != 0) return true;
            if (HttpGet(candidate, "/-/ready").status != 200) return false;
            port = candidate;
            return true;
          },
          std::chrono::seconds(30));
    }
  }

  // The "data" of an API answer; an empty object for none. Asked in
  // HTTP/1.0, which gets a long answer whole rather than in chunks.
  nlohmann::json Api(const std::string& path) const {
    const testing::HttpReply reply =
        testing::HttpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || json.is_discarded()) return nlohmann::json::object();
    return json["data"];
  }

  // The series of `query` now, each as its labels and value.
  std::vector<std::pair<Labels, std::string>> Query(const std::string& query) const {
    std::vector<std::pair<Labels, std::string>> samples;
    const nlohmann::json data = Api("/api/v1/query?query=" + testing::UrlEncode(query));
    for (const auto& series : data["result"]) {
      samples.push_back({series["metric"].get<Labels>(), series["value"][1].get<std::string>()});
    }
    return samples;
  }

  // The probe targets it scrapes, by the server they probe, with the health
  // of their last scrape; and every server it discovered, kept or dropped.
  std::map<std::string, std::string> Active() const {
    std::map<std::string, std::string> active;
    const nlohmann::json data = Api("/api/v1/targets?state=active");
    for (const auto& target : data["activeTargets"]) {
      active[target["labels"]["instance"].get<std::string>()] = target["health"];
    }
    return active;
  }
  std::set<std::string> Discovered() const {
    std::set<std::string> discovered;
    const nlohmann::json targets = Api("/api/v1/targets?state=any");
    for (const auto& target : targets["activeTargets"]) {
      discovered.insert(target["discoveredLabels"]["__address__"].get<std::string>());
    }
    for (const auto& target : targets["droppedTargets"]) {
      discovered.insert(target["discoveredLabels"]["__address__"].get<std::string>());
    }
    return discovered;
  }

  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
};

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRELMAR_SKIP_UNLESS_INSTALLED(PROMETHEUS, "prometheus");
    // One stand-in process answers on a free range of loopback ports.
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
    for (int attempt = 0; attempt < 20 && !stand_ins_; ++attempt) {
      const int base = 20000 + static_cast<int>(random() % (45000u - kServers));
      stand_ins_ = std::make_unique<ChildProcess>(std::vector<std::string>{
          DRELMAR_TESTSERVER, "--ports",
          std::to_string(base) + "-" + std::to_string(base + kServers - 1), "--cnum", "3"});
      if (!stand_ins_->WaitForLine("ready", 10000)) {
        stand_ins_.reset();
        continue;
      }
      for (int i = 0; i < kServers; ++i) {
        servers_.push_back({testing::kLoopback, static_cast<std::uint16_t>(base + i)});
        texts_.insert("127.0.0.1:" + std::to_string(base + i));
      }
    }
    ASSERT_TRUE(stand_ins_) << "no free range of " << kServers << " ports";
    list_ = dir_.path() / "gl.dat";
    SaveAddressList(servers_, list_.string());

    for (int k = 0; k < kShards; ++k) {
      exporters_.push_back(
          std::make_unique<testing::Exporter>(std::vector<std::string>{"--list", list_.string()}));
      ASSERT_NE(exporters_.back()->port, 0);
    }
    fs::copy_file(kScaleDocs / "shard-alerts.yml", dir_.path() / "shard-alerts.yml");
    // Shard k probes through exporter k, at 127.0.0.1:10122 + k in the
    // shipped files, and the global server reads the shards at 9091 + k.
    std::map<std::string, std::string> shards;
    for (int k = 0; k < kShards; ++k) {
      const std::string config = "shard-" + std::to_string(k) + ".yml";
      WriteConfig(dir_.path(), config,
                  {{"127.0.0.1:" + std::to_string(10122 + k),
                    "127.0.0.1:" + std::to_string(exporters_[k]->port)}});
      shards_.push_back(std::make_unique<Prometheus>(dir_.path(), config));
      ASSERT_NE(shards_.back()->port, 0) << "shard " << k << " did not start";
      shards["127.0.0.1:" + std::to_string(9091 + k)] =
          "127.0.0.1:" + std::to_string(shards_.back()->port);
    }
    WriteConfig(dir_.path(), "global.yml", shards);
    global_ = std::make_unique<Prometheus>(dir_.path(), "global.yml");
    ASSERT_NE(global_->port, 0) << "the global Prometheus did not start";
  }

  // Waits until each shard scrapes its part of the list, every scrape
  // succeeded, and together they scrape all; each shard's servers.
  std::vector<std::set<std::string>> SettledShards() {
    std::vector<std::set<std::string>> parts(kShards);
    const bool settled = Eventually([&] {
      std::size_t total = 0;
      for (int k = 0; k < kShards; ++k) {
        parts[k].clear();
        for (const auto& [instance, health] : shards_[k]->Active()) {
          if (health != "up") return false;
          parts[k].insert(instance);
        }
        total += parts[k].size();
      }
      return total == texts_.size();
    });
    EXPECT_TRUE(settled) << parts[0].size() << " and " << parts[1].size() << " scraped";
    return parts;
  }

  testing::TempDir dir_;
  std::unique_ptr<ChildProcess> stand_ins_;
  std::vector<TServerAddress> servers_;
  std::set<std::string> texts_;  // the servers as targets name them
  fs::path list_;
  std::vector<std::unique_ptr<testing::Exporter>> exporters_;
  std::vector<std::unique_ptr<Prometheus>> shards_;
  std::unique_ptr<Prometheus> global_;
};

TEST_F(ScaleTest, EachServerIsScrapedByOneShardAndTheGlobalViewSeesThemAll) {
  const std::vector<std::set<std::string>> parts = SettledShards();
  std::set<std::string> all;
  for (int k = 0; k < kShards; ++k) {
    EXPECT_GE(parts[k].size(), static_cast<std::size_t>(kFewestPerShard)) << "shard " << k;
    EXPECT_LE(parts[k].size(), static_cast<std::size_t>(kMostPerShard)) << "shard " << k;
    all.insert(parts[k].begin(), parts[k].end());
  }
  EXPECT_EQ(all, texts_) << "a server on both shards, or on neither";

  // The global server has every server's series, each under the shard that
  // scrapes it and with the values the stand-ins give.
  std::vector<std::pair<Labels, std::string>> players;
  EXPECT_TRUE(Eventually([&] {
    players = global_->Query("drelmar_players");
    return players.size() == texts_.size();
  })) << players.size();
  std::set<std::string> seen;
  for (const auto& [labels, value] : players) {
    const std::string& instance = labels.at("instance");
    const std::string shard = labels.count("shard") ? labels.at("shard") : "none";
    EXPECT_EQ(shard, parts[0].count(instance) ? "0" : "1") << instance;
    EXPECT_EQ(labels.at("server"), instance);
    EXPECT_EQ(labels.at("job"), "drelmar-probe");
    EXPECT_EQ(value, "3") << instance;
    seen.insert(instance);
  }
  EXPECT_EQ(seen, texts_);
}

// A server taken off the list leaves both shards' discovery, kept or
// dropped, while the others stay; drelmar-query --targets writes the list
// as the exporters serve it.
TEST_F(ScaleTest, AServerRemovedFromTheListLeavesDiscovery) {
  SettledShards();
  const std::string gone =
      FormatAddressText(servers_[kServers / 2].ip, servers_[kServers / 2].port);
  std::vector<TServerAddress> rest = servers_;
  rest.erase(rest.begin() + kServers / 2);
  SaveAddressList(rest, list_.string());

  std::set<std::string> left = texts_;
  left.erase(gone);
  for (int k = 0; k < kShards; ++k) {
    std::set<std::string> discovered;
    EXPECT_TRUE(Eventually([&] {
      discovered = shards_[k]->Discovered();
      return discovered == left;
    })) << "shard "
        << k << " still has " << gone << ": " << discovered.count(gone) << ", discovered "
        << discovered.size();
  }

  const auto [status, written] = RunTool({DRELMAR_QUERY, "--list", list_.string(), "--targets"});
  EXPECT_EQ(status, 0) << written;
  for (const auto& exporter : exporters_) {
    EXPECT_EQ(HttpGet(exporter->port, "/targets.json").body, written);
  }
  const auto json = nlohmann::json::parse(written, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << written;
  const auto targets = json[0]["targets"].get<std::vector<std::string>>();
  EXPECT_EQ(std::set<std::string>(targets.begin(), targets.end()), left);
}

// Exporter 1 stops: shard 1 sees its probes fail and keeps no server value
// from it, shard 0 goes on as before, and no server reads as down.
TEST_F(ScaleTest, AStoppedExporterIsDownOnItsShardAloneAndNeverReadsAsServersDown) {
  const std::vector<std::set<std::string>> parts = SettledShards();
  ASSERT_EQ(exporters_[1]->process.StopWithin(SIGTERM, 10000).value_or(-1), 0);

  const std::string count_down = "count(up{job=\"drelmar-probe\"} == 0)";
  EXPECT_TRUE(Eventually([&] {
    const auto down = shards_[1]->Query(count_down);
    return !down.empty() && down[0].second == std::to_string(parts[1].size()) &&
           shards_[1]->Query("drelmar_up").empty();
  })) << "shard 1 still has fresh values, or targets up";

  // Shard 0 probes through its own exporter: every probe succeeds and
  // every server is up, with values from now.
  EXPECT_TRUE(shards_[0]->Query(count_down).empty());
  EXPECT_TRUE(Eventually([&] {
    const auto fresh = shards_[0]->Query("count(time() - timestamp(drelmar_up == 1) < 5)");
    return !fresh.empty() && fresh[0].second == std::to_string(parts[0].size());
  }));
  for (const auto& shard : shards_) {
    EXPECT_TRUE(shard->Query("drelmar_up == 0").empty()) << "a server read as down";
  }
}

// Every shipped configuration is one promtool accepts, and so is a shard
// with the remote write added; the alerts are valid rules.
TEST(ScaleDocsTest, PromtoolAcceptsEveryShippedFile) {
  DRELMAR_SKIP_UNLESS_INSTALLED(PROMTOOL, "promtool");
  testing::TempDir dir;
  for (const auto& entry : fs::directory_iterator(kScaleDocs)) {
    fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  std::ofstream(dir.path() / "shard-0-remote-write.yml")
      << ReadFile(kScaleDocs / "shard-0.yml") << ReadFile(kScaleDocs / "remote-write.yml");
  for (const char* config :
       {"shard-0.yml", "shard-1.yml", "global.yml", "shard-0-remote-write.yml"}) {
    const auto [status, output] =
        RunTool({PROMTOOL, "check", "config", (dir.path() / config).string()});
    EXPECT_EQ(status, 0) << config << "\n" << output;
  }
  const auto [status, output] =
      RunTool({PROMTOOL, "check", "rules", (dir.path() / "shard-alerts.yml").string()});
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace drelmar
