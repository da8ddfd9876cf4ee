// What drelmar-query --serve answers, apart from HTTP: the servers it asks
// (those given on the command line, or the list file's, read again when it
// changes), a scrape of them all, a probe of one, and the rounds behind
// /servers.json. Everything here may block on the network and runs on the
// exporter's worker threads, never on its HTTP thread.
#ifndef DRELMAR_SERVE_SCRAPE_H_
#define DRELMAR_SERVE_SCRAPE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/interfaces.h"
#include "platform/resolver.h"
#include "platform/wallclock.h"
#include "query/serverquery.h"

namespace drelmar {

struct ScrapeConfig {
  // The servers: `addresses` as given on the command line, or, when
  // `list_file` is set, that file, read again when it changes so edits show
  // without a restart.
  std::vector<TServerAddress> addresses;
  std::string list_file;
  // Whether /probe may ask servers that are not configured, looking up
  // their names through `resolver` (the system's when null).
  bool allow_any_target = false;
  Resolver* resolver = nullptr;
  // A probe's name lookup is given up after this, or at the scrape's
  // deadline if that comes first.
  std::chrono::milliseconds lookup_timeout{5000};
  // The subnets whose broadcast entries /targets.json leaves out (the
  // machine's own when null).
  InterfaceSource* interfaces = nullptr;
  QueryOptions query;
};

// The servers to ask, each also by its address text as a probe names it
// ("a.b.c.d:port"), and whether the list file was read: false while the last
// good list stands in for a file that cannot be read or used. The two share
// one list read.
struct ServerList {
  std::shared_ptr<const std::vector<TServerAddress>> servers;
  std::shared_ptr<const std::unordered_map<std::string, TServerAddress>> by_text;
  bool read = true;
};

// An answer: 200 with the metrics text, or a refusal with its one-line
// reason.
struct ScrapeAnswer {
  int status = 200;
  std::string body;
};

class Scraper {
 public:
  explicit Scraper(ScrapeConfig config);
  Scraper(const Scraper&) = delete;
  Scraper& operator=(const Scraper&) = delete;

  // The servers now. A missing list file lists none; one that cannot be read
  // or used leaves the last good list (none at first), with a line on
  // standard error once for each new trouble. The file is read only when its
  // identity, size or times have changed.
  ServerList List();

  // GET /metrics: every server, then the exporter's own series. The round
  // ends in time for a scrape that may take `timeout_seconds`, or as soon as
  // `*cancel` turns true.
  ScrapeAnswer Metrics(std::optional<double> timeout_seconds, const std::atomic<bool>* cancel);

  // GET /targets.json: the list's servers for Prometheus' HTTP service
  // discovery, as FormatTargets writes it, following the list file as
  // Metrics does.
  std::string Targets();

  // GET /probe?target=TARGET: one server, the list's by its address as the
  // list gives it (403 for any other, unless any target is allowed), found
  // without formatting the list's addresses again. A name
  // that does not resolve, or not in time, is a server down, reported
  // under the name as given.
  ScrapeAnswer Probe(std::string_view target, std::optional<double> timeout_seconds,
                     const std::atomic<bool>* cancel);

  // The servers as the last List() found them, with their index by address
  // text, without looking at the file: for the HTTP thread, which must not
  // wait on a disk.
  ServerList Known();

  // Series that every GET /metrics ends with, beyond the exporter's own:
  // set before the first scrape.
  void AddOwnMetrics(std::function<std::string()> more) { more_metrics_ = std::move(more); }

  // One round of every server, for /servers.json, ending by `deadline`.
  std::vector<QueryResult> Round(std::chrono::steady_clock::time_point deadline,
                                 const std::atomic<bool>* cancel);

 private:
  // A list as read, with its index by address text, built once a read.
  struct Listed {
    std::vector<TServerAddress> servers;
    std::unordered_map<std::string, TServerAddress> by_text;
  };
  static std::shared_ptr<const Listed> Index(std::vector<TServerAddress> servers);
  ServerList Current() const {
    return {{listed_, &listed_->servers}, {listed_, &listed_->by_text}, list_read_};
  }

  std::vector<QueryResult> Ask(const std::vector<TServerAddress>& targets, QueryOptions options,
                               bool may_broadcast);

  ScrapeConfig config_;
  std::mutex list_mutex_;                 // guards the four below
  std::shared_ptr<const Listed> listed_;  // the last good list
  // The list file as it was at the last try: a save renames a new file
  // over it, an edit changes its size or times.
  std::optional<FileKey> list_key_;
  bool list_read_ = true;
  std::string list_error_;
  // Name lookups still running, some perhaps given up on: bounded, so
  // probes of names that never resolve cannot pile up threads.
  std::shared_ptr<std::atomic<int>> lookups_ = std::make_shared<std::atomic<int>>(0);
  std::function<std::string()> more_metrics_;
};

// The rounds behind /servers.json: one at the start, then one on a fixed
// beat, each kept as the JSON of drelmar-query --json, so page loads cost
// no query at all. Each round that ends is handed on as it is, for the
// history to record.
class StatusRounds {
 public:
  struct Snapshot {
    std::string json;
    std::chrono::system_clock::time_point ended;
    std::int64_t t = 0;  // when it ended, by the calendar clock the history keeps
    // The servers that answered it, a broadcast entry's each under its own
    // address: with the list, the servers whose history may be asked for.
    // Sorted by AddressKey, so a page finds one without a walk.
    std::vector<TServerAddress> answered;
    // Whether `server` answered it.
    bool Answered(const TServerAddress& server) const;
  };
  // Called on the rounds' thread with each round that ended and its time;
  // it must not wait on anything slow.
  using RoundEnded = std::function<void(const std::vector<QueryResult>&, std::int64_t t)>;

  // `clock` must outlive the rounds.
  StatusRounds(Scraper& scraper, std::chrono::seconds every, WallClock& clock,
               RoundEnded on_round = {});
  ~StatusRounds();  // stops
  StatusRounds(const StatusRounds&) = delete;
  StatusRounds& operator=(const StatusRounds&) = delete;

  void Start();
  // Ends a round in progress and waits for the thread.
  void Stop();

  // The last round, or null before the first has ended.
  std::shared_ptr<const Snapshot> Latest() const;
  // How long until the next round ends, for Retry-After and Cache-Control.
  std::chrono::seconds UntilNext() const;
  std::chrono::seconds every() const { return every_; }

 private:
  void Run();

  Scraper& scraper_;
  const std::chrono::seconds every_;
  WallClock& clock_;
  const RoundEnded on_round_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;  // guards the three below
  std::shared_ptr<const Snapshot> latest_;
  std::chrono::steady_clock::time_point next_end_;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace drelmar

#endif  // DRELMAR_SERVE_SCRAPE_H_
