// drelmar-query --serve against Prometheus' own tools: promtool reads its
// output and the documented configuration, and a real Prometheus, configured
// as the documentation says, scrapes it while it watches stand-in servers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace drelmar {
namespace {

using testing::ChildProcess;
using testing::HttpGet;
using testing::StandIn;
namespace fs = std::filesystem;

// The files docs/monitoring.md shows, each a fenced block after a
// "<!-- file: NAME -->" line, written into `dir`.
void WriteDocumentedFiles(const fs::path& dir) {
  std::ifstream doc(DRELMAR_SOURCE_DIR "/docs/monitoring.md");
  std::string line, name;
  std::ofstream out;
  bool inside = false;
  while (std::getline(doc, line)) {
    if (line.rfind("<!-- file: ", 0) == 0) {
      name = line.substr(11, line.find(" -->") - 11);
    } else if (!name.empty() && !inside && line.rfind("```", 0) == 0) {
      out.open(dir / name);
      inside = true;
    } else if (inside && line == "```") {
      out.close();
      inside = false;
      name.clear();
    } else if (inside) {
      out << line << "\n";
    }
  }
}

std::string ReadFile(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Runs `argv` in `cwd` with standard input from `input` (if given) and
// returns its exit status and everything it printed.
std::pair<int, std::string> RunTool(const std::vector<std::string>& argv, const fs::path& cwd,
                                    const std::string& input = "") {
  ChildProcess tool(argv, cwd.string(), [&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    if (!input.empty()) dup2(open(input.c_str(), O_RDONLY), STDIN_FILENO);
  });
  std::string output = tool.ReadAll();
  const int status = tool.Wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// An exporter's arguments for `servers`, with `options`, as a user would
// start it.
std::vector<std::string> ExporterArguments(const std::vector<std::uint16_t>& servers,
                                           const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {"--timeout", "300"};
  argv.insert(argv.end(), options.begin(), options.end());
  for (std::uint16_t p : servers) argv.push_back("127.0.0.1:" + std::to_string(p));
  return argv;
}

class PrometheusToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRELMAR_SKIP_UNLESS_INSTALLED(PROMETHEUS, "prometheus");
    DRELMAR_SKIP_UNLESS_INSTALLED(PROMTOOL, "promtool");
    ASSERT_NE(up_.port, 0);
    ASSERT_NE(silent_.port, 0);
    ASSERT_NE(exporter_.port, 0);
    WriteDocumentedFiles(dir_.path());
    ASSERT_TRUE(fs::exists(dir_.path() / "prometheus.yml"));
    ASSERT_TRUE(fs::exists(dir_.path() / "drelmar-alerts.yml"));
    ASSERT_TRUE(fs::exists(dir_.path() / "web-config.yml"));
    ASSERT_TRUE(fs::exists(dir_.path() / "prometheus-tls.yml"));
  }

  std::string Up() const { return "127.0.0.1:" + std::to_string(up_.port); }
  std::string Silent() const { return "127.0.0.1:" + std::to_string(silent_.port); }

  // Texts that need escaping in a label value, and a name in Windows-1251.
  StandIn up_{{"--cnum", "7", "--cmax", "12", "--name", "^rSay \"hi\" \\\\o/ \\xDF", "--ver",
               "line\\none"}};
  StandIn silent_{{"--silent"}};
  testing::Exporter exporter_{ExporterArguments({up_.port, silent_.port})};
  testing::TempDir dir_;
};

TEST_F(PrometheusToolsTest, PromtoolAcceptsTheMetricsTheDocumentedConfigAndItsAlert) {
  const testing::HttpReply metrics = HttpGet(exporter_.port, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  ASSERT_NE(metrics.body.find("drelmar_up{server=\"" + Silent() + "\"} 0"), std::string::npos);
  std::ofstream(dir_.path() / "metrics.txt") << metrics.body;
  auto [status, output] =
      RunTool({PROMTOOL, "check", "metrics"}, dir_.path(), (dir_.path() / "metrics.txt").string());
  EXPECT_EQ(status, 0) << output << metrics.body;

  std::tie(status, output) = RunTool({PROMTOOL, "check", "config", "prometheus.yml"}, dir_.path());
  EXPECT_EQ(status, 0) << output;
  std::tie(status, output) =
      RunTool({PROMTOOL, "check", "rules", "drelmar-alerts.yml"}, dir_.path());
  EXPECT_EQ(status, 0) << output;
  fs::copy_file(DRELMAR_SOURCE_DIR "/tests/prometheus/drelmar-alerts.test.yml",
                dir_.path() / "drelmar-alerts.test.yml");
  std::tie(status, output) =
      RunTool({PROMTOOL, "test", "rules", "drelmar-alerts.test.yml"}, dir_.path());
  EXPECT_EQ(status, 0) << output;
}

// Prometheus on a free port with its own storage in `dir`, configured by
// `config` there; empty port when it would not start.
struct Prometheus {
  explicit Prometheus(const fs::path& dir, const std::string& config = "prometheus.yml") {
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
      const std::uint16_t candidate = testing::FreeTcpPort();
      process = std::make_unique<ChildProcess>(std::vector<std::string>{
          PROMETHEUS, "--config.file=" + (dir / config).string(),
          "--storage.tsdb.path=" + (dir / "data").string(),
          "--web.listen-address=127.0.0.1:" + std::to_string(candidate), "--log.level=error"});
      // Ready, or gone: another program took the port first.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(process->pid(), nullptr, WNOHANG) != 0) break;
        if (HttpGet(candidate, "/-/ready").status == 200) {
          port = candidate;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

  // The samples of `query` now: each series' labels and its value.
  std::vector<std::pair<std::map<std::string, std::string>, std::string>> Query(
      const std::string& query) const {
    std::vector<std::pair<std::map<std::string, std::string>, std::string>> samples;
    const testing::HttpReply reply =
        HttpGet(port, "/api/v1/query?query=" + testing::UrlEncode(query));
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || json.is_discarded()) return samples;
    for (const auto& series : json["data"]["result"]) {
      samples.push_back({series["metric"].get<std::map<std::string, std::string>>(),
                         series["value"][1].get<std::string>()});
    }
    return samples;
  }

  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
};

TEST_F(PrometheusToolsTest, PrometheusScrapesBothDocumentedPatterns) {
  // The documented configuration, pointed at this exporter and these
  // servers, scraping and evaluating every second.
  std::string config = ReadFile(dir_.path() / "prometheus.yml");
  Replace(config, "scrape_interval: 15s", "scrape_interval: 1s\n  scrape_timeout: 1s");
  Replace(config, "evaluation_interval: 15s", "evaluation_interval: 1s");
  Replace(config, "'127.0.0.1:10122'", "'127.0.0.1:" + std::to_string(exporter_.port) + "'");
  Replace(config, "replacement: 127.0.0.1:10122",
          "replacement: 127.0.0.1:" + std::to_string(exporter_.port));
  Replace(config, "203.0.113.10:3000", Up());
  Replace(config, "203.0.113.11:3000", Silent());
  std::ofstream(dir_.path() / "prometheus.yml", std::ios::trunc) << config;

  const Prometheus prometheus(dir_.path());
  ASSERT_NE(prometheus.port, 0) << "Prometheus did not start";

  // What a person would ask Prometheus for, asked until the scrapes are in.
  struct Expectation {
    std::string query;
    std::string value;
  };
  const std::vector<Expectation> expectations = {
      {"drelmar_players{job=\"drelmar\",server=\"" + Up() + "\"}", "7"},
      {"drelmar_max_players{job=\"drelmar\",server=\"" + Up() + "\"}", "12"},
      {"drelmar_up{job=\"drelmar\",server=\"" + Silent() + "\"}", "0"},
      {"drelmar_up{job=\"drelmar-probe\",instance=\"" + Up() + "\"}", "1"},
      {"drelmar_players{job=\"drelmar-probe\",instance=\"" + Up() + "\"}", "7"},
      {"drelmar_up{job=\"drelmar-probe\",instance=\"" + Silent() + "\"}", "0"},
      {"drelmar_info{job=\"drelmar\",name=\"Say \\\"hi\\\" \\\\o/ Я\",version=\"line\\none\"}",
       "1"},
      // The documented alert has seen the silent server (it fires after five
      // minutes).
      {"ALERTS{alertname=\"DrelmarServerDown\",job=\"drelmar\",server=\"" + Silent() + "\"}", "1"},
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (const Expectation& e : expectations) {
    std::vector<std::pair<std::map<std::string, std::string>, std::string>> samples;
    while ((samples = prometheus.Query(e.query)).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(samples.size(), 1u) << e.query;
    EXPECT_EQ(samples[0].second, e.value) << e.query;
  }
  // No series for the silent server but its up.
  EXPECT_TRUE(prometheus.Query("drelmar_players{server=\"" + Silent() + "\"}").empty());
}

// The documented web config, checked by promtool, serves a Prometheus that
// scrapes as documented: over TLS, trusting the exporter's certificate, with
// a user and password.
TEST_F(PrometheusToolsTest, PrometheusScrapesOverTlsWithBasicAuth) {
  DRELMAR_SKIP_UNLESS_INSTALLED(OPENSSL, "openssl");
  ASSERT_TRUE(testing::MakeCertificate(OPENSSL, dir_.path(), "exporter"));
  auto [status, output] = RunTool({PROMTOOL, "check", "web-config", "web-config.yml"}, dir_.path());
  EXPECT_EQ(status, 0) << output;

  // The test's own password in place of the documented one.
  std::string web = ReadFile(dir_.path() / "web-config.yml");
  const std::string documented = web.substr(web.find("$2y$"), 60);
  Replace(web, documented, testing::BcryptHash("not the example"));
  std::ofstream(dir_.path() / "web-config.yml", std::ios::trunc) << web;
  std::ofstream(dir_.path() / "exporter-password") << "not the example";
  const testing::Exporter tls(
      ExporterArguments({up_.port}, {"--web-config", (dir_.path() / "web-config.yml").string()}));
  ASSERT_NE(tls.port, 0);

  std::string config = ReadFile(dir_.path() / "prometheus-tls.yml");
  Replace(config, "exporter.example.org:10122", "127.0.0.1:" + std::to_string(tls.port));
  config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n" + config;
  std::ofstream(dir_.path() / "prometheus-tls.yml", std::ios::trunc) << config;
  const Prometheus prometheus(dir_.path(), "prometheus-tls.yml");
  ASSERT_NE(prometheus.port, 0) << "Prometheus did not start";

  const std::string query = "drelmar_players{job=\"drelmar\",server=\"" + Up() + "\"}";
  std::vector<std::pair<std::map<std::string, std::string>, std::string>> samples;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while ((samples = prometheus.Query(query)).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(samples.size(), 1u) << query;
  EXPECT_EQ(samples[0].second, "7");
}

}  // namespace
}  // namespace drelmar
