// How far one exporter goes: /probe against 10,000 stand-in servers on
// 127.0.0.1, of which a share never answers. The exporter runs on core 0
// (taskset -c 0); this program, its load and the stand-ins on core 1.
//
// - BM_ProbesOnOneCore/SILENT_PERCENT: keep-alive connections, each asking
//   for one probe after another, the targets taken in turn through the
//   list, as Prometheus asks with a 10 s scrape timeout: probes a second,
//   the exporter's CPU per probe and its share of core 0, and its resident
//   memory at the end.
// - BM_MemoryAfterEachTargetOnce: a fresh exporter's resident memory and
//   threads at start and after 1, 2, 4, 8, 12 and 16 rounds of the 10,000
//   targets probed once each: the threads grow while all are busy, and the
//   memory must stop growing once they do.
// - BM_ShardFor5Minutes: one shard Prometheus, configured by
//   docs/scale/shard-0.yml with every target kept, and one exporter, the
//   10,000 targets on the shipped 30 s interval for 5 minutes: failed
//   scrapes, scrapes that took longer than their timeout, and the p50, p99
//   and largest scrape_duration_seconds of the answering and the silent
//   targets apart. Prometheus may use both cores.
//
//   build/bench/scale_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "addressbook/addresslist.h"
#include "stand_in_range.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/net_helpers.h"

namespace {

using drelmar::testing::ChildProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kTargets = 10000;
// Connections of the load, below the 256 one client address may hold.
constexpr int kConnections = 200;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kMeasured = std::chrono::seconds(15);
// Rounds of every target once each, for the exporter's memory.
constexpr int kMemoryRounds = 16;

void PinTo(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

// The CPU seconds `pid` has used, user and system.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The resident memory of `pid` in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The threads of `pid`.
long Threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return 0;
}

// Stand-ins for the list: answering ones and, `silent` of every 100,
// silent ones, listed mixed; their gl.dat in a folder of its own.
struct Targets {
  explicit Targets(int silent_percent)
      : silent_count(kTargets * silent_percent / 100),
        answering(kTargets - silent_count, {}),
        silent(std::max(silent_count, 1), {"--silent"}) {
    if (!answering.process || !silent.process) return;
    std::vector<drelmar::TServerAddress> list;
    for (int i = 0; i < kTargets - silent_count; ++i) {
      list.push_back({{127, 0, 0, 1}, static_cast<std::uint16_t>(answering.base + i)});
    }
    for (int i = 0; i < silent_count; ++i) {
      list.push_back({{127, 0, 0, 1}, static_cast<std::uint16_t>(silent.base + i)});
    }
    std::shuffle(list.begin(), list.end(), std::mt19937(28));
    for (const auto& address : list) {
      texts.push_back(drelmar::FormatAddressText(address.ip, address.port));
    }
    dir = answering.dir;
    drelmar::SaveAddressList(list, (dir / "gl.dat").string());
    ready = true;
  }
  bool IsSilent(int port) const { return port >= silent.base && port < silent.base + silent_count; }

  int silent_count;
  drelmar::bench::StandInRange answering;
  drelmar::bench::StandInRange silent;
  std::vector<std::string> texts;
  fs::path dir;
  bool ready = false;
};

// drelmar-query --serve on core 0 for the list in `dir`.
struct Exporter {
  explicit Exporter(const fs::path& dir)
      : process({"/usr/bin/taskset", "-c", "0", DRELMAR_QUERY, "--serve", "127.0.0.1:0", "--list",
                 (dir / "gl.dat").string()}),
        port(drelmar::testing::ServingPort(process)) {}
  ChildProcess process;
  std::uint16_t port = 0;
};

// Keep-alive connections asking for probes of `targets` in turn, each
// connection one probe at a time.
class ProbeLoad {
 public:
  ProbeLoad(std::uint16_t port, const std::vector<std::string>& targets, int connections)
      : targets_(targets), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    for (int i = 0; i < connections; ++i) {
      Connection c;
      c.fd = drelmar::testing::ConnectTcp(port);
      if (c.fd < 0) continue;
      const int one = 1;
      setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
      connections_.push_back(c);
    }
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, connections_[i].fd, &event);
    }
  }
  ~ProbeLoad() {
    for (const Connection& c : connections_) ::close(c.fd);
    ::close(epoll_);
  }

  struct Counts {
    long probes = 0;   // answered with 200
    long up = 0;       // of those, drelmar_up 1
    long refused = 0;  // any other status
  };

  // Runs until `until` or until `limit` probes were sent (0: no limit),
  // then waits for the answers of those sent.
  Counts Run(Clock::time_point until, long limit = 0) {
    Counts counts;
    long sent = 0;
    auto send_next = [&](Connection& c) {
      if (c.closed || Clock::now() >= until || (limit > 0 && sent >= limit)) {
        c.busy = false;
        return;
      }
      const std::string& target = targets_[next_++ % targets_.size()];
      const std::string request = "GET /probe?target=" + target +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n";
      ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
      c.busy = true;
      c.in.clear();
      ++sent;
    };
    for (Connection& c : connections_) send_next(c);
    std::vector<epoll_event> events(256);
    char chunk[16384];
    while (std::any_of(connections_.begin(), connections_.end(),
                       [](const Connection& c) { return c.busy; })) {
      const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < n; ++i) {
        Connection& c = connections_[events[i].data.u64];
        ssize_t got;
        while ((got = ::recv(c.fd, chunk, sizeof(chunk), 0)) > 0) {
          c.in.append(chunk, static_cast<std::size_t>(got));
        }
        if (got == 0) {  // closed by the exporter
          if (!c.closed) epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
          c.busy = false;
          c.closed = true;
          continue;
        }
        const auto end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const auto length_at = c.in.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > end) continue;
        const std::size_t length = std::stoul(c.in.substr(length_at + 16));
        if (c.in.size() < end + 4 + length) continue;
        if (c.in.compare(9, 3, "200") == 0) {
          ++counts.probes;
          const auto up = c.in.find("\ndrelmar_up{", end);
          if (up != std::string::npos && c.in.compare(c.in.find('}', up), 3, "} 1") == 0) {
            ++counts.up;
          }
        } else {
          ++counts.refused;
        }
        send_next(c);
      }
    }
    return counts;
  }

 private:
  struct Connection {
    int fd = -1;
    bool busy = false;
    bool closed = false;
    std::string in;
  };
  const std::vector<std::string>& targets_;
  std::vector<Connection> connections_;
  int epoll_;
  std::size_t next_ = 0;
};

void BM_ProbesOnOneCore(benchmark::State& state) {
  PinTo(1);
  const int silent_percent = static_cast<int>(state.range(0));
  Targets targets(silent_percent);
  if (!targets.ready) {
    state.SkipWithError("no free range of ports for the stand-ins");
    return;
  }
  Exporter exporter(targets.dir);
  if (exporter.port == 0) {
    state.SkipWithError("the exporter did not start");
    return;
  }
  const pid_t pid = exporter.process.pid();
  ProbeLoad load(exporter.port, targets.texts, kConnections);
  for (auto _ : state) {
    load.Run(Clock::now() + kWarmUp);
    const double cpu_before = CpuSeconds(pid);
    const auto start = Clock::now();
    const ProbeLoad::Counts counts = load.Run(start + kMeasured);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(pid) - cpu_before;
    state.SetIterationTime(seconds);
    state.counters["probes_per_s"] = static_cast<double>(counts.probes) / seconds;
    state.counters["up_share"] =
        counts.probes ? static_cast<double>(counts.up) / static_cast<double>(counts.probes) : 0;
    state.counters["refused"] = static_cast<double>(counts.refused);
    state.counters["cpu_us_per_probe"] =
        counts.probes ? cpu * 1e6 / static_cast<double>(counts.probes) : 0;
    state.counters["core0_busy"] = cpu / seconds;
  }
  state.counters["silent_percent"] = silent_percent;
  state.counters["rss_kib"] = static_cast<double>(ResidentKiB(pid));
}

void BM_MemoryAfterEachTargetOnce(benchmark::State& state) {
  PinTo(1);
  Targets targets(0);
  if (!targets.ready) {
    state.SkipWithError("no free range of ports for the stand-ins");
    return;
  }
  for (auto _ : state) {
    Exporter exporter(targets.dir);
    if (exporter.port == 0) {
      state.SkipWithError("the exporter did not start");
      return;
    }
    const pid_t pid = exporter.process.pid();
    ProbeLoad load(exporter.port, targets.texts, kConnections);
    state.counters["rss_start_kib"] = static_cast<double>(ResidentKiB(pid));
    state.counters["threads_start"] = static_cast<double>(Threads(pid));
    const auto start = Clock::now();
    for (int round = 1; round <= kMemoryRounds; ++round) {
      load.Run(Clock::time_point::max(), kTargets);
      if (round == 1 || round == 2 || round % 4 == 0) {
        const std::string after = "_after_" + std::to_string(round);
        state.counters["rss" + after + "_kib"] = static_cast<double>(ResidentKiB(pid));
        state.counters["threads" + after] = static_cast<double>(Threads(pid));
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// The "data" of a Prometheus API answer, asked in HTTP/1.0 so a long one
// comes whole.
nlohmann::json Api(std::uint16_t port, const std::string& path) {
  const auto reply =
      drelmar::testing::HttpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  const auto json = nlohmann::json::parse(reply.body, nullptr, false);
  if (reply.status != 200 || !json.is_object() || !json.contains("data")) {
    return nlohmann::json::object();
  }
  return json["data"];
}

// The value of a query's first series; -1 for none.
double Scalar(std::uint16_t port, const std::string& query) {
  const nlohmann::json data =
      Api(port, "/api/v1/query?query=" + drelmar::testing::UrlEncode(query));
  if (!data.contains("result") || !data["result"].is_array() || data["result"].empty()) return -1;
  return std::stod(data["result"][0]["value"][1].get<std::string>());
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

void BM_ShardFor5Minutes(benchmark::State& state) {
  PinTo(1);
  constexpr int kSilentPercent = 2;
  Targets targets(kSilentPercent);
  if (!targets.ready) {
    state.SkipWithError("no free range of ports for the stand-ins");
    return;
  }
  Exporter exporter(targets.dir);
  if (exporter.port == 0) {
    state.SkipWithError("the exporter did not start");
    return;
  }
  // The shipped shard, keeping every target, probing through this exporter.
  std::ifstream shipped(DRELMAR_SOURCE_DIR "/docs/scale/shard-0.yml");
  std::string config((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"modulus: 2", "modulus: 1"},
           {"127.0.0.1:10122", "127.0.0.1:" + std::to_string(exporter.port)},
           {"127.0.0.1:10122", "127.0.0.1:" + std::to_string(exporter.port)}}) {
    const auto at = config.find(from);
    if (at != std::string::npos) config.replace(at, from.size(), to);
  }
  fs::copy_file(DRELMAR_SOURCE_DIR "/docs/scale/shard-alerts.yml", targets.dir / "shard-alerts.yml",
                fs::copy_options::overwrite_existing);
  std::ofstream(targets.dir / "shard.yml") << config;
  const std::uint16_t port = drelmar::testing::FreeTcpPort();
  const std::string log = (targets.dir / "prometheus.log").string();
  ChildProcess prometheus(
      {"/usr/bin/taskset", "-c", "0,1", "/usr/bin/prometheus",
       "--config.file=" + (targets.dir / "shard.yml").string(),
       "--storage.tsdb.path=" + (targets.dir / "data").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
      "", [&] { dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), STDERR_FILENO); });
  for (auto _ : state) {
    // Every target found and scraped once.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Scalar(port, "count(up{job=\"drelmar-probe\"})") < kTargets && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto start = Clock::now();
    const double cpu_before = CpuSeconds(exporter.process.pid());
    const double prometheus_cpu_before = CpuSeconds(prometheus.pid());
    std::this_thread::sleep_for(std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["exporter_core0_busy"] =
        (CpuSeconds(exporter.process.pid()) - cpu_before) / seconds;
    state.counters["prometheus_cores_busy"] =
        (CpuSeconds(prometheus.pid()) - prometheus_cpu_before) / seconds;

    const std::string window =
        std::string("[").append(std::to_string(static_cast<int>(seconds))).append("s]");
    const double scrapes =
        Scalar(port, "sum(count_over_time(up{job=\"drelmar-probe\"}" + window + "))");
    const double succeeded =
        Scalar(port, "sum(sum_over_time(up{job=\"drelmar-probe\"}" + window + "))");
    state.counters["targets"] = Scalar(port, "count(up{job=\"drelmar-probe\"})");
    state.counters["scrapes"] = scrapes;
    state.counters["failed_scrapes"] = scrapes - succeeded;
    state.counters["silent_percent"] = kSilentPercent;

    std::vector<double> answering, silent;
    const nlohmann::json data = Api(
        port,
        "/api/v1/query?query=" +
            drelmar::testing::UrlEncode("scrape_duration_seconds{job=\"drelmar-probe\"}" + window));
    long over_timeout = 0;
    for (const auto& series : data.value("result", nlohmann::json::array())) {
      const std::string instance = series["metric"]["instance"];
      const int target_port = std::stoi(instance.substr(instance.rfind(':') + 1));
      auto& into = targets.IsSilent(target_port) ? silent : answering;
      for (const auto& value : series["values"]) {
        const double took = std::stod(value[1].get<std::string>());
        over_timeout += took >= 10;
        into.push_back(took);
      }
    }
    state.counters["scrapes_over_timeout"] = static_cast<double>(over_timeout);
    state.counters["answering_p50_ms"] = Quantile(answering, 0.5) * 1000;
    state.counters["answering_p99_ms"] = Quantile(answering, 0.99) * 1000;
    state.counters["answering_max_ms"] = Quantile(answering, 1) * 1000;
    state.counters["silent_p99_ms"] = Quantile(silent, 0.99) * 1000;
    std::vector<double> all = answering;
    all.insert(all.end(), silent.begin(), silent.end());
    state.counters["all_p99_ms"] = Quantile(all, 0.99) * 1000;
  }
  state.counters["exporter_rss_kib"] = static_cast<double>(ResidentKiB(exporter.process.pid()));
  state.counters["prometheus_rss_kib"] = static_cast<double>(ResidentKiB(prometheus.pid()));
  // Its shutdown may write for a minute; the figures are in.
  prometheus.StopWithin(SIGTERM, 10000);
}

BENCHMARK(BM_ProbesOnOneCore)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryAfterEachTargetOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ShardFor5Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
