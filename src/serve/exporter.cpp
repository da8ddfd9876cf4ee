#include "serve/exporter.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "history/reader.h"
#include "history/writer.h"
#include "platform/limits.h"
#include "platform/sockets.h"
#include "serve/historypages.h"
#include "serve/httpd.h"
#include "serve/metrics.h"
#include "serve/request.h"
#include "serve/routes.h"
#include "serve/watchdog.h"
#include "serve/webconfig.h"
#include "serve/workqueue.h"

namespace drelmar {

namespace {

// Scrapes run on a few threads; more wait in a short line (exporter.h). A
// probe of a silent server holds its thread for the whole of its attempts,
// so while the scrapes in progress outnumber the threads another is
// started: a Prometheus shard whose connections wait on silent servers
// still has its probes of the others answered at once. The threads stay
// for the next such wave. A shard's probes arrive at once at the top of
// each interval and wait while the threads start; a request waiting holds
// nothing beyond its connection's own memory. Password checks have threads
// and a queue of their own, so wrong passwords cannot hold up the scrapes
// of a client whose password passed; the checkers take the client
// addresses in turn, each with a short line of its own, so a flood of
// wrong passwords from one address waits behind itself alone.
constexpr unsigned kWorkers = 4;
// When the last scrape in progress is answered, the memory of the busy
// spell is given back, at most this often: a shard's probes, a few at a
// time, leave the exporter at rest many times a second.
constexpr auto kGiveBackEvery = std::chrono::seconds(1);
constexpr unsigned kCheckers = 2;
constexpr std::size_t kMaxWaitingChecksPerAddress = 64;
// History reads have threads of their own, each with its own connection to
// the file, so a page of a thousand sparklines waits behind itself and
// never takes a scrape's turn. The lines are by address: a browser loads a
// handful of pictures at once, and one visitor's page does not hold up
// another's.
constexpr unsigned kHistoryReaders = 2;
constexpr std::size_t kMaxWaitingHistoryReadsPerAddress = 64;
constexpr int kHistoryRetryAfterSeconds = 1;
// How long a history reader waits for the writer to open the file at the
// start: several of its busy timeouts, and within any visitor's patience.
constexpr auto kHistoryOpenWait = std::chrono::seconds(2);

// Fewer would leave too little to serve; a process held to so few
// descriptors fails more than its connections anyway.
constexpr unsigned kFewestConnections = 16;

}  // namespace

ConnectionLimits FitConnectionLimits(std::uint64_t open_files) {
  ConnectionLimits limits;
  constexpr std::uint64_t kBoth = kMaxConnections + kMaxScrapeThreads;
  if (open_files == 0 || open_files >= kBoth + kReservedDescriptors) return limits;
  // A burst of scrapes comes while the connections are full, so the threads
  // that answer it shrink with them.
  const std::uint64_t left =
      open_files > kReservedDescriptors ? open_files - kReservedDescriptors : 0;
  limits.total =
      std::max(kFewestConnections, static_cast<unsigned>(left * kMaxConnections / kBoth));
  limits.scrape_threads = std::max(kWorkers, limits.total * kMaxScrapeThreads / kMaxConnections);
  limits.per_address = limits.total * kMaxConnectionsPerAddress / kMaxConnections;
  limits.soft = limits.total - std::min(kMaxConnections - kSoftConnectionLimit, limits.total / 4);
  return limits;
}

class MetricsExporter::Server {
 public:
  explicit Server(ExporterConfig config)
      : config_(std::move(config)),
        scraper_(config_),
        rounds_(scraper_, config_.status_every, config_.clock ? *config_.clock : SystemWallClock(),
                [this](const std::vector<QueryResult>& results, std::int64_t t) {
                  Record(results, t);
                }),
        settings_(std::make_shared<const ServeSettings>(WebConfig{}, nullptr)),
        watchdog_(config_.head_timeout, kSoftConnectionLimit,
                  [this](std::chrono::steady_clock::time_point now) { ExpireChecks(now); }) {}
  ~Server() { Stop(); }

  std::uint16_t Start(const std::string& address, std::uint16_t port);
  void Reload();
  void Stop();
  bool tls() const { return CurrentSettings()->web.tls(); }
  std::size_t ServerCount() { return scraper_.List().servers->size(); }

 private:
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char*,
                              std::size_t* upload_size, void** state);
  static void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode);
  static void OnConnection(void* self, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code);
  MHD_Result Send(MHD_Connection* connection, const HttpResponse& answer) const {
    return SendAnswer(connection, answer, allowed_methods_, config_.cors_origin);
  }

  // Marks the request head of `connection` as in, or its next one as begun.
  // Returns when the request whose head this is began.
  std::chrono::steady_clock::time_point HeadIn(MHD_Connection* connection, bool in);

  // On the HTTP thread, once the whole request is in: answers at once, or
  // hands it to a password check or a scrape.
  MHD_Result Begin(ExporterRequest& request, MHD_Connection* connection);
  // On any thread, once the request may be answered: the answer, or nothing
  // after handing it to a scrape.
  std::optional<HttpResponse> Dispatch(ExporterRequest& request);

  // The history page `page` asked by `request`: refused at once, or handed
  // to a history reader.
  std::optional<HttpResponse> HistoryRequest(ExporterRequest& request, HistoryPage page);
  // Hands the status round that ended at `t` to the history's writer.
  void Record(const std::vector<QueryResult>& results, std::int64_t t);

  // Hands `request` to the queue of scrapes or of password checks,
  // suspending its connection unless it is already; false when its line
  // is full or the server is stopping.
  bool Hand(ExporterRequest* request, TurnQueue& queue, std::condition_variable& wake);
  // Starts one more scrape thread; the caller holds mutex_.
  void AddScraper() {
    scrapers_.emplace_back([this] {
      Work(scrapes_, scrape_wake_, idle_scrapers_, [this](ExporterRequest& r) {
        HttpResponse answer = Scrape(r);
        bool rest = false;
        {
          // Free from before its answer goes out: the client's next
          // request may come before this thread is back in line.
          const std::lock_guard<std::mutex> lock(mutex_);
          const auto now = std::chrono::steady_clock::now();
          rest = --scrapes_in_progress_ == 0 && now - given_back_ >= kGiveBackEvery;
          if (rest) given_back_ = now;
        }
        Deliver(r, std::move(answer));
        // Each probe's buffers come from the arena its thread shares with
        // a hundred others, so a wave of probes leaves free pages strewn
        // through the arenas, and each wave, from other threads, sets a
        // new high-water mark beside the last one's holes.
        if (rest) GiveBackFreeMemory();
      });
    });
  }
  void Deliver(ExporterRequest& request, HttpResponse answer);
  // A worker thread: answers the requests handed to `queue` with `answer`
  // until the exporter stops.
  // `idle` counts the threads of that queue waiting for work.
  void Work(TurnQueue& queue, std::condition_variable& wake, unsigned& idle,
            const std::function<void(ExporterRequest&)>& answer);
  // A history reader's thread, with its own connection to the file.
  void ReadHistory();
  void Check(ExporterRequest& request);           // the password, then the answer
  HttpResponse Scrape(ExporterRequest& request);  // /metrics, /probe and /targets.json
  // Answers the password checks still waiting at their deadline `now`.
  void ExpireChecks(std::chrono::steady_clock::time_point now);

  // The web config file's settings (none without one); a refusal names
  // the file.
  WebConfig ReadWebConfig() const {
    if (config_.web_config_file.empty()) return {};
    try {
      return LoadWebConfig(config_.web_config_file);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(config_.web_config_file + ": " + e.what());
    }
  }
  std::shared_ptr<const ServeSettings> CurrentSettings() const {
    const std::lock_guard<std::mutex> lock(settings_mutex_);
    return settings_;
  }

  ExporterConfig config_;
  Scraper scraper_;
  StatusRounds rounds_;
  std::string allowed_methods_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<bool> cancel_{false};

  mutable std::mutex settings_mutex_;  // guards settings_
  std::shared_ptr<const ServeSettings> settings_;
  // The settings the daemon started with: it holds on to their PEM texts.
  std::shared_ptr<const ServeSettings> first_settings_;

  // guards the queues, stopping_, undelivered_, the idle counts and scrapers_
  std::mutex mutex_;
  std::condition_variable scrape_wake_;
  std::condition_variable check_wake_;
  // One address that keeps every thread busy and its line full still
  // leaves another's scrape the next free thread.
  TurnQueue scrapes_{kMaxWaitingScrapes};
  TurnQueue checks_{kMaxWaitingChecksPerAddress};
  std::condition_variable history_wake_;
  TurnQueue history_reads_{kMaxWaitingHistoryReadsPerAddress};
  bool stopping_ = false;
  int undelivered_ = 0;         // requests handed out whose answer has not been sent
  unsigned idle_scrapers_ = 0;  // scrape threads waiting for work
  unsigned idle_checkers_ = 0;
  unsigned idle_history_readers_ = 0;
  // Scrapes handed out and not yet answered, waiting or running. A thread
  // is started while they outnumber the threads, and only then: counted by
  // the threads waiting for work, a thread that has answered but is not
  // yet back in line looks busy, and each such moment would start one more
  // for good, until there were as many as may ever be.
  std::size_t scrapes_in_progress_ = 0;
  unsigned max_scrapers_ = kMaxScrapeThreads;         // as the open-file limit allows
  std::chrono::steady_clock::time_point given_back_;  // the memory, at the last rest
  std::condition_variable delivered_;
  std::vector<std::thread> scrapers_;
  std::vector<std::thread> checkers_;
  std::vector<std::thread> history_readers_;
  std::unique_ptr<history::Writer> history_;  // null without a history file
  // Last, so it goes first: its thread answers checks from the queues above.
  HeadWatchdog watchdog_;
};

std::uint16_t MetricsExporter::Server::Start(const std::string& address, std::uint16_t port) {
  first_settings_ = std::make_shared<const ServeSettings>(ReadWebConfig(), nullptr);
  settings_ = first_settings_;
  // Whoever starts it chooses, but a file that asks nothing may be one
  // that was meant to: said, so that is not found out from the logs.
  if (!config_.web_config_file.empty() && first_settings_->web.users.empty() &&
      !first_settings_->web.tls()) {
    std::fprintf(stderr,
                 "drelmar-query: %s lists no basic_auth_users and no TLS: no passwords will be "
                 "asked, and every page is open to whoever reaches the port\n",
                 config_.web_config_file.c_str());
  }
  allowed_methods_ = config_.cors_origin.empty() ? "GET, HEAD" : "GET, HEAD, OPTIONS";

  std::uint16_t bound = 0;
  const int fd = ListenOn(address, port, &bound);

  // Every connection is a descriptor: the soft limit would refuse clients
  // long before the connection limit does. Where it cannot be raised that
  // far, the connections are fitted to it, said once.
  const std::uint64_t open_files = RaiseOpenFileLimit();
  const ConnectionLimits limits = FitConnectionLimits(open_files);
  if (limits.total < kMaxConnections) {
    std::fprintf(stderr,
                 "drelmar-query: serving %u connections at most, %u from one address: the "
                 "open-file limit is %llu\n",
                 limits.total, limits.per_address, static_cast<unsigned long long>(open_files));
  }
  watchdog_.Limit(limits.soft);
  max_scrapers_ = limits.scrape_threads;

  scraper_.List();  // the list, before anyone asks for it
  // Each connection's handshake uses the certificate loaded last (see
  // OnConnection); the daemon needs one to start with.
  DaemonSetup setup;
  setup.context = this;
  setup.on_request = &OnRequest;
  setup.on_completed = &OnCompleted;
  setup.on_connection = &OnConnection;
  setup.connection_limit = limits.total;
  setup.per_address_limit = limits.per_address;
  if (first_settings_->web.tls()) {
    setup.key_pem = first_settings_->web.key_pem.c_str();
    setup.cert_pem = first_settings_->web.cert_pem.c_str();
  }
  watchdog_.Start();
  daemon_ = StartDaemon(fd, setup);
  if (!daemon_) {
    CloseSocket(SocketHandle(static_cast<std::uintptr_t>(fd)));
    watchdog_.Stop();
    throw std::runtime_error("cannot start the HTTP server on " + address + ":" +
                             std::to_string(port));
  }
  if (!config_.history_file.empty()) {
    history_ = std::make_unique<history::Writer>(
        config_.history_file, config_.clock ? *config_.clock : SystemWallClock());
    scraper_.AddOwnMetrics([this] {
      const history::Writer::Stats stats = history_->stats();
      return FormatHistoryMetrics(stats.dropped,
                                  std::chrono::duration<double>(stats.last_write).count());
    });
    for (unsigned i = 0; i < kHistoryReaders; ++i) {
      history_readers_.emplace_back([this] { ReadHistory(); });
    }
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned i = 0; i < kWorkers; ++i) AddScraper();
  }
  for (unsigned i = 0; i < kCheckers; ++i) {
    checkers_.emplace_back([this] {
      Work(checks_, check_wake_, idle_checkers_, [this](ExporterRequest& r) { Check(r); });
    });
  }
  if (config_.status_every.count() > 0) rounds_.Start();
  return bound;
}

void MetricsExporter::Server::Reload() {
  if (config_.web_config_file.empty()) return;
  WebConfig web = ReadWebConfig();
  const std::shared_ptr<const ServeSettings> current = CurrentSettings();
  if (web.tls() != current->web.tls()) {
    throw std::runtime_error(config_.web_config_file + ": TLS cannot be switched " +
                             (web.tls() ? "on" : "off") + " while the exporter runs: restart it");
  }
  // An editor that truncates the file as SIGHUP comes must not open every
  // page: whoever starts the exporter chooses to run it without passwords.
  if (current->passwords.asks() && web.users.empty()) {
    throw std::runtime_error(config_.web_config_file +
                             ": no users while the exporter asks for passwords; restart it to "
                             "switch them off");
  }
  auto next = std::make_shared<const ServeSettings>(std::move(web), current.get());
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_ = std::move(next);
}

void MetricsExporter::Server::OnConnection(void* self, MHD_Connection* connection,
                                           void** socket_context,
                                           MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<Server*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const int socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    std::shared_ptr<const TlsCertificate> certificate;
    const std::shared_ptr<const ServeSettings> settings = server->CurrentSettings();
    if (settings->web.tls()) {
      // Before the handshake: a certificate renewed and reloaded is used
      // from the next connection on.
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
      if (info && info->tls_session) {
        gnutls_credentials_set(static_cast<gnutls_session_t>(info->tls_session),
                               GNUTLS_CRD_CERTIFICATE, settings->web.certificate->credentials());
        certificate = settings->web.certificate;
      }
    }
    *socket_context =
        server->watchdog_.Started(socket, ClientAddress(connection), std::move(certificate));
  } else {
    // Called before the socket is closed: the watchdog never touches a
    // socket number that may already belong to another connection.
    server->watchdog_.Ended(static_cast<WatchedConnection*>(*socket_context));
    *socket_context = nullptr;
  }
}

void MetricsExporter::Server::Stop() {
  rounds_.Stop();
  if (!daemon_) return;
  cancel_ = true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  check_wake_.notify_all();
  scrape_wake_.notify_all();
  history_wake_.notify_all();
  // The workers answer what is left in their queues before they end, so no
  // connection is still suspended when the server closes them all. Checks
  // first: a check that passes hands its request on to a scrape.
  for (std::thread& checker : checkers_) checker.join();
  checkers_.clear();
  // No thread is added once stopping_ is set.
  std::vector<std::thread> scrapers;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    scrapers.swap(scrapers_);
  }
  for (std::thread& worker : scrapers) worker.join();
  for (std::thread& reader : history_readers_) reader.join();
  history_readers_.clear();
  // Let the answers just made reach their clients, within reason.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    delivered_.wait_for(lock, std::chrono::seconds(2), [this] { return undelivered_ == 0; });
  }
  watchdog_.Stop();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  history_.reset();  // writes the rounds still queued
}

MHD_Result MetricsExporter::Server::OnRequest(void* self, MHD_Connection* connection,
                                              const char* url, const char* method, const char*,
                                              const char*, std::size_t* upload_size, void** state) {
  auto* server = static_cast<Server*>(self);
  auto* request = static_cast<ExporterRequest*>(*state);
  if (!request) {  // the headers are in
    const auto began = server->HeadIn(connection, true);
    *state = request = new ExporterRequest;
    request->connection = connection;
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
      request->watched = static_cast<WatchedConnection*>(info->socket_context);
    }
    request->deadline = began + server->config_.head_timeout;
    request->client = ClientAddress(connection);
    request->method = method;
    request->url = url;
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char* chunked =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    const bool body = (length && std::strcmp(length, "0") != 0) || chunked;
    if (const std::optional<HttpResponse> refused =
            RefusedBeforeItsBody(request->method, !server->config_.cors_origin.empty(), body)) {
      return server->Send(connection, *refused);
    }
    return MHD_YES;
  }
  if (*upload_size != 0) {  // a body, which no page takes: drop it as it comes
    request->has_body = true;
    *upload_size = 0;
    return MHD_YES;
  }
  if (request->answered) return server->Send(connection, request->answer);
  if (request->has_body) return server->Send(connection, BodyRefused());
  return server->Begin(*request, connection);
}

void MetricsExporter::Server::OnCompleted(void* self, MHD_Connection* connection, void** state,
                                          MHD_RequestTerminationCode) {
  auto* server = static_cast<Server*>(self);
  server->HeadIn(connection, false);  // a kept-alive connection's next request begins
  auto* request = static_cast<ExporterRequest*>(*state);
  if (request && request->handed_out) {
    const std::lock_guard<std::mutex> lock(server->mutex_);
    --server->undelivered_;
    server->delivered_.notify_all();
  }
  delete request;
  *state = nullptr;
}

std::chrono::steady_clock::time_point MetricsExporter::Server::HeadIn(MHD_Connection* connection,
                                                                      bool in) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return std::chrono::steady_clock::now();
  return watchdog_.HeadIn(static_cast<WatchedConnection*>(info->socket_context), in);
}

MHD_Result MetricsExporter::Server::Begin(ExporterRequest& request, MHD_Connection* connection) {
  if (ArgumentsHoldNul(connection)) return Send(connection, NulRefused());
  if (request.method == MHD_HTTP_METHOD_OPTIONS) {
    return Send(connection, PreCheck(allowed_methods_, CurrentSettings()->passwords.asks()));
  }
  if (request.url == "/-/healthy") return Send(connection, Healthy());

  if (const char* target =
          MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "target")) {
    request.target = target;
  }
  if (const char* timeout =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, kTimeoutHeader)) {
    request.timeout_header = timeout;
  }
  if (HistoryPageOf(request.url)) {
    HistoryArguments& arguments = request.history_arguments;
    arguments.target = request.target;
    for (auto [name, value] :
         {std::pair{"range", &arguments.range}, std::pair{"size", &arguments.size},
          std::pair{"at", &arguments.at}}) {
      if (const char* text = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name)) {
        *value = text;
      }
    }
  }
  request.settings = CurrentSettings();
  if (NeedsPassword(request.url, *request.settings, config_.public_status)) {
    if (!ReadBasicAuthorization(connection, &request.user, &request.password)) {
      return Send(connection, Unauthorized());
    }
    if (!request.settings->passwords.Remembered(request.user, request.password)) {
      // Marked first: a checker may take it the moment it is in line.
      if (request.watched) watchdog_.WaitingForCheck(request.watched, true);
      if (Hand(&request, checks_, check_wake_)) return MHD_YES;
      if (request.watched) watchdog_.WaitingForCheck(request.watched, false);
      return Send(connection, ChecksBusy());
    }
  }
  std::optional<HttpResponse> answer = Dispatch(request);
  return answer ? Send(connection, *answer) : MHD_YES;
}

std::optional<HttpResponse> MetricsExporter::Server::Dispatch(ExporterRequest& request) {
  if (const std::optional<HistoryPage> page = HistoryPageOf(request.url)) {
    return HistoryRequest(request, *page);
  }
  if (std::optional<HttpResponse> page = PageAnswer(request, rounds_, history_ != nullptr))
    return page;
  if (Hand(&request, scrapes_, scrape_wake_)) return std::nullopt;
  return Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "too many scrapes at once: try again");
}

std::optional<HttpResponse> MetricsExporter::Server::HistoryRequest(ExporterRequest& request,
                                                                    HistoryPage page) {
  if (!history_) {
    return Refuse(MHD_HTTP_NOT_FOUND,
                  "no history is kept here: the exporter runs without --history FILE");
  }
  const ServerList listed = scraper_.Known();
  const std::shared_ptr<const StatusRounds::Snapshot> latest = rounds_.Latest();
  HttpResponse refused;
  request.history = ReadHistoryAsk(page, request.history_arguments, *listed.by_text,
                                   latest ? std::span<const TServerAddress>(latest->answered)
                                          : std::span<const TServerAddress>(),
                                   &refused);
  if (!request.history) return refused;
  if (Hand(&request, history_reads_, history_wake_)) return std::nullopt;
  return HttpResponse(MHD_HTTP_SERVICE_UNAVAILABLE, kTextType,
                      "too many history reads at once: try again\n",
                      {{MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(kHistoryRetryAfterSeconds)}});
}

void MetricsExporter::Server::Record(const std::vector<QueryResult>& results, std::int64_t t) {
  if (!history_) return;
  history_->Submit(
      HistoryRoundOfResults(results, t, static_cast<std::int32_t>(config_.status_every.count())));
  for (const std::string& notice : history_->TakeNotices()) {
    std::fprintf(stderr, "drelmar-query: %s\n", notice.c_str());
  }
}

void MetricsExporter::Server::ReadHistory() {
  std::unique_ptr<history::Reader> reader;  // this thread's own
  Work(history_reads_, history_wake_, idle_history_readers_, [&](ExporterRequest& request) {
    if (!reader) {
      // Opened at the first read, and again after a failure, once the
      // writer has made or upgraded the file: a file still being made
      // reads as no history at all.
      history_->WaitIdle(kHistoryOpenWait);
      std::string error;
      reader = history::Reader::Open(config_.history_file, &error);
      if (!reader) {
        Deliver(request, HttpResponse(MHD_HTTP_SERVICE_UNAVAILABLE, kTextType,
                                      "the history cannot be read yet: " + error + "\n",
                                      {{MHD_HTTP_HEADER_RETRY_AFTER,
                                        std::to_string(rounds_.UntilNext().count())}}));
        return;
      }
    }
    HistoryMoment moment;
    moment.now = (config_.clock ? *config_.clock : SystemWallClock()).Now();
    moment.fresh_seconds = rounds_.UntilNext().count();
    if (const auto latest = rounds_.Latest()) {
      moment.last_round = latest->t;
      moment.answered_last_round = latest->Answered(request.history->server);
    }
    HttpResponse answer = HistoryAnswer(*request.history, *reader, moment);
    // The file may have been moved aside under this connection, damaged, and
    // a new one started at its path: the next request opens that.
    if (answer.status == MHD_HTTP_SERVICE_UNAVAILABLE) reader.reset();
    Deliver(request, std::move(answer));
  });
}

bool MetricsExporter::Server::Hand(ExporterRequest* request, TurnQueue& queue,
                                   std::condition_variable& wake) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // No worker takes it before the lock is let go, by then suspended.
  if (stopping_ || !queue.Push(request)) return false;
  if (!request->handed_out) {
    // Only ever on the HTTP thread: a request moves from a check to a
    // scrape still suspended.
    request->handed_out = true;
    ++undelivered_;
    MHD_suspend_connection(request->connection);
  }
  if (&queue == &scrapes_ && ++scrapes_in_progress_ > scrapers_.size() &&
      scrapers_.size() < max_scrapers_) {
    AddScraper();
  }
  wake.notify_one();
  return true;
}

void MetricsExporter::Server::Deliver(ExporterRequest& request, HttpResponse answer) {
  request.answer = std::move(answer);
  request.answered = true;
  MHD_resume_connection(request.connection);
}

void MetricsExporter::Server::Work(TurnQueue& queue, std::condition_variable& wake, unsigned& idle,
                                   const std::function<void(ExporterRequest&)>& answer) {
  while (true) {
    ExporterRequest* request = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle;
      wake.wait(lock, [&] { return stopping_ || !queue.empty(); });
      --idle;
      request = queue.Pop();
      if (!request) return;  // stopping, with nothing left to answer
    }
    if (cancel_) {
      Deliver(*request, Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping"));
      continue;
    }
    answer(*request);
  }
}

void MetricsExporter::Server::Check(ExporterRequest& request) {
  if (request.watched) watchdog_.WaitingForCheck(request.watched, false);
  // Past its deadline between the watchdog's rounds, or cut to make room:
  // refused as it would be, and no hash spent on it.
  if (std::chrono::steady_clock::now() >= request.deadline ||
      (request.watched && request.watched->cut)) {
    std::fill(request.password.begin(), request.password.end(), '\0');
    Deliver(request, ChecksBusy());
    return;
  }
  const bool passed = request.settings->passwords.Check(request.user, request.password);
  std::fill(request.password.begin(), request.password.end(), '\0');
  std::optional<HttpResponse> answer = passed ? Dispatch(request) : Unauthorized();
  if (answer) Deliver(request, std::move(*answer));
}

void MetricsExporter::Server::ExpireChecks(std::chrono::steady_clock::time_point now) {
  std::vector<ExporterRequest*> expired;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    expired = checks_.TakeExpired(now);
  }
  for (ExporterRequest* request : expired) {
    std::fill(request->password.begin(), request->password.end(), '\0');
    Deliver(*request, ChecksBusy());
  }
}

HttpResponse MetricsExporter::Server::Scrape(ExporterRequest& request) {
  if (request.url == "/targets.json") return TargetsAnswer(scraper_.Targets());
  std::optional<double> timeout;
  if (request.timeout_header) timeout = ParseScrapeTimeout(*request.timeout_header);
  ScrapeAnswer scraped = request.url == "/probe"
                             ? scraper_.Probe(*request.target, timeout, &cancel_)
                             : scraper_.Metrics(timeout, &cancel_);
  return ScrapedAnswer(std::move(scraped));
}

MetricsExporter::MetricsExporter(ExporterConfig config)
    : server_(std::make_unique<Server>(std::move(config))) {}

MetricsExporter::~MetricsExporter() = default;

std::uint16_t MetricsExporter::Start(const std::string& address, std::uint16_t port) {
  return server_->Start(address, port);
}

void MetricsExporter::Reload() {
  server_->Reload();
}

bool MetricsExporter::tls() const {
  return server_->tls();
}

std::size_t MetricsExporter::ServerCount() {
  return server_->ServerCount();
}

void MetricsExporter::Stop() {
  server_->Stop();
}

}  // namespace drelmar
