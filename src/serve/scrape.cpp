#include "serve/scrape.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addressbook/addresslist.h"
#include "platform/backgroundlookup.h"
#include "platform/files.h"
#include "platform/limits.h"
#include "query/format.h"
#include "query/targets.h"
#include "serve/metrics.h"

namespace drelmar {

namespace {

// Lookups that may run at once; a probe beyond them is a server down. Each
// is a thread that getaddrinfo may hold for its own timeouts.
constexpr int kMaxLookups = 16;
// How often a probe waiting for a lookup looks whether it should stop.
constexpr auto kCancelCheck = std::chrono::milliseconds(100);
// A status round ends this long before the next one starts.
constexpr auto kRoundMargin = std::chrono::milliseconds(100);

// What a probe's lookup found.
struct TargetLookup {
  std::optional<TServerAddress> address;
  std::string why;
  bool unresolved = false;
};

// A probe never broadcasts, so it needs no subnets: without them a
// broadcast entry is asked as one address, on a socket that may not
// broadcast, and reads as down. Spares each probe a walk of the
// machine's interfaces.
class NoSubnets final : public InterfaceSource {
 public:
  std::vector<Subnet> Subnets() override { return {}; }
};

bool ByAddressKey(const TServerAddress& a, const TServerAddress& b) {
  return AddressKey(a) < AddressKey(b);
}

bool Printable(std::string_view text) {
  for (const char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

Scraper::Scraper(ScrapeConfig config)
    : config_(std::move(config)), listed_(Index(config_.addresses)) {}

std::shared_ptr<const Scraper::Listed> Scraper::Index(std::vector<TServerAddress> servers) {
  auto listed = std::make_shared<Listed>();
  listed->by_text.reserve(servers.size());
  for (const TServerAddress& server : servers) {
    listed->by_text.try_emplace(FormatAddressText(server.ip, server.port), server);
  }
  listed->servers = std::move(servers);
  return listed;
}

ServerList Scraper::List() {
  const std::lock_guard<std::mutex> lock(list_mutex_);
  if (config_.list_file.empty()) return Current();
  std::optional<FileKey> key;
  if (const std::optional<FileStatus> status = StatusOf(config_.list_file)) {
    key = status->key;
  } else if (errno == ENOENT) {
    // Not written yet, or gone: no servers, and nothing wrong with that.
    if (!listed_->servers.empty() || !list_read_) listed_ = Index({});
    list_key_.reset();
    list_read_ = true;
    list_error_.clear();
    return Current();
  }
  if (key && key == list_key_) return Current();  // unchanged since the last try
  list_key_ = key;
  std::vector<TServerAddress> list;
  try {
    if (!key) throw EInOutError(errno, std::strerror(errno));
    ReadAddressList(config_.list_file, &list);
    listed_ = Index(std::move(list));
    list_read_ = true;
    list_error_.clear();
  } catch (const EInOutError& e) {
    // Keep asking the servers last read, and say so once per new trouble.
    list_read_ = false;
    if (list_error_ != e.what()) {
      list_error_ = e.what();
      if (listed_->servers.empty()) {
        std::fprintf(stderr, "drelmar-query: %s: %s; no servers are asked until it can be read\n",
                     config_.list_file.c_str(), e.what());
      } else {
        std::fprintf(stderr, "drelmar-query: %s: %s; asking the %zu servers it listed before\n",
                     config_.list_file.c_str(), e.what(), listed_->servers.size());
      }
    }
  }
  return Current();
}

std::vector<QueryResult> Scraper::Ask(const std::vector<TServerAddress>& targets,
                                      QueryOptions options, bool may_broadcast) {
  netconnection_t connection;
  if (!OpenEndpoint(connection, 0, may_broadcast)) {
    throw std::runtime_error(std::string("cannot open a UDP socket: ") + std::strerror(errno));
  }
  return QueryServers(connection, targets, options);
}

ScrapeAnswer Scraper::Metrics(std::optional<double> timeout_seconds,
                              const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  const ServerList list = List();
  QueryOptions options = config_.query;
  if (timeout_seconds) options = FitIntoScrape(options, *timeout_seconds, start);
  options.cancel = cancel;
  std::vector<QueryResult> results;
  try {
    results = Ask(*list.servers, options, /*may_broadcast=*/true);
  } catch (const std::runtime_error& e) {
    return {500, std::string(e.what()) + "\n"};
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {200, FormatMetrics(results, took.count()) +
                   FormatExporterMetrics(list.servers->size(), list.read) +
                   (more_metrics_ ? more_metrics_() : std::string())};
}

ServerList Scraper::Known() {
  const std::lock_guard<std::mutex> lock(list_mutex_);
  return Current();
}

ScrapeAnswer Scraper::Probe(std::string_view target, std::optional<double> timeout_seconds,
                            const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  auto took = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto refuse = [&](const std::string& why) -> ScrapeAnswer {
    return {400, "cannot use target '" + EscapeForReason(target) + "' (" + why + ")\n"};
  };
  if (!Printable(target)) return refuse("a host is a name or an address in printable ASCII");
  const std::string text(target);
  std::vector<TServerAddress> targets;
  // A configured server is known by its address as the list gives it, so
  // no name from a request is ever looked up unless any target may be.
  const ServerList list = List();
  if (const auto found = list.by_text->find(text); found != list.by_text->end()) {
    targets = {found->second};
  }
  if (targets.empty() && !config_.allow_any_target) {
    return {403, "target " + text +
                     " is not a configured server (start the exporter with --allow-any-target "
                     "to probe any)\n"};
  }
  QueryOptions options = config_.query;
  if (timeout_seconds) options = FitIntoScrape(options, *timeout_seconds, start);
  options.cancel = cancel;
  if (targets.empty()) {
    if (lookups_->fetch_add(1) >= kMaxLookups) {
      lookups_->fetch_sub(1);
      return {200, FormatUnreachable(text, "too many name lookups under way", took())};
    }
    Resolver* resolver = config_.resolver ? config_.resolver : &SystemResolver();
    BackgroundLookup<TargetLookup> lookup([text, resolver, lookups = lookups_] {
      TargetLookup found;
      found.address = ParseTarget(text, *resolver, &found.why, &found.unresolved);
      lookups->fetch_sub(1);
      return found;
    });
    auto deadline = start + config_.lookup_timeout;
    if (options.deadline) deadline = std::min(deadline, *options.deadline);
    std::optional<TargetLookup> found;
    while (!found && std::chrono::steady_clock::now() < deadline && !(cancel && *cancel)) {
      found = lookup.WaitUntil(std::min(deadline, std::chrono::steady_clock::now() + kCancelCheck));
    }
    if (!found) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start).count();
      return {200,
              FormatUnreachable(
                  text, "no answer to the name lookup within " + std::to_string(waited) + " ms",
                  took())};
    }
    if (!found->address && found->unresolved) {
      return {200, FormatUnreachable(text, found->why, took())};
    }
    if (!found->address) return refuse(found->why);
    targets = {*found->address};
  }
  std::vector<QueryResult> results;
  static NoSubnets no_subnets;
  options.interfaces = &no_subnets;
  try {
    // No web request makes the exporter ask a whole network.
    results = Ask(targets, options, /*may_broadcast=*/false);
  } catch (const std::runtime_error& e) {
    return {500, std::string(e.what()) + "\n"};
  }
  return {200, FormatMetrics(results, took())};
}

std::string Scraper::Targets() {
  const ServerList list = List();
  InterfaceSource& interfaces = config_.interfaces ? *config_.interfaces : SystemInterfaces();
  return FormatTargets(*list.servers, interfaces.Subnets(), config_.list_file);
}

std::vector<QueryResult> Scraper::Round(std::chrono::steady_clock::time_point deadline,
                                        const std::atomic<bool>* cancel) {
  QueryOptions options = config_.query;
  options.deadline = deadline;
  options.cancel = cancel;
  return Ask(*List().servers, options, /*may_broadcast=*/true);
}

bool StatusRounds::Snapshot::Answered(const TServerAddress& server) const {
  return std::binary_search(answered.begin(), answered.end(), server, ByAddressKey);
}

StatusRounds::StatusRounds(Scraper& scraper, std::chrono::seconds every, WallClock& clock,
                           RoundEnded on_round)
    : scraper_(scraper), every_(every), clock_(clock), on_round_(std::move(on_round)) {}

StatusRounds::~StatusRounds() {
  Stop();
}

void StatusRounds::Start() {
  next_end_ = std::chrono::steady_clock::now() + every_;
  thread_ = std::thread([this] { Run(); });
}

void StatusRounds::Stop() {
  cancel_ = true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const StatusRounds::Snapshot> StatusRounds::Latest() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

std::chrono::seconds StatusRounds::UntilNext() const {
  std::chrono::steady_clock::time_point end;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    end = next_end_;
  }
  const auto left = std::chrono::ceil<std::chrono::seconds>(end - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::seconds(1));
}

void StatusRounds::Run() {
  // Rounds start on a fixed beat, however long each takes, and each ends
  // before the next begins.
  auto start = std::chrono::steady_clock::now();
  while (true) {
    const auto deadline = start + every_ - kRoundMargin;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      next_end_ = deadline;
    }
    std::shared_ptr<const Snapshot> snapshot;
    std::vector<QueryResult> results;
    try {
      results = scraper_.Round(deadline, &cancel_);
      auto made = std::make_shared<Snapshot>(Snapshot{
          FormatJson(results, false, -1), std::chrono::system_clock::now(), clock_.Now(), {}});
      for (const QueryResult& result : results) {
        if (result.answered) made->answered.push_back(result.address);
      }
      std::sort(made->answered.begin(), made->answered.end(), ByAddressKey);
      snapshot = std::move(made);
    } catch (const std::runtime_error& e) {
      // The last round stands until one succeeds.
      std::fprintf(stderr, "drelmar-query: a status round failed: %s\n", e.what());
    }
    if (cancel_) return;
    // A round cut short by the stop never ends, and is not recorded.
    if (snapshot && on_round_) on_round_(results, snapshot->t);
    std::vector<QueryResult>().swap(results);
    if (snapshot) {
      const std::lock_guard<std::mutex> lock(mutex_);
      latest_.swap(snapshot);
    }
    // A round asks every server at once: its memory, and the last round's
    // unless a page still holds it, goes back before the wait, or the next
    // round would set a new high-water mark beside this one's.
    snapshot.reset();
    GiveBackFreeMemory();
    std::unique_lock<std::mutex> lock(mutex_);
    // A machine that slept does not make up for the rounds it missed.
    const auto now = std::chrono::steady_clock::now();
    do {
      start += every_;
    } while (start <= now);
    next_end_ = start + every_ - kRoundMargin;
    if (wake_.wait_until(lock, start, [this] { return stopping_; })) return;
  }
}

}  // namespace drelmar
