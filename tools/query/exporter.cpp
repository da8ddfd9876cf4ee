#include "exporter.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "metrics.h"
#include "passwordcheck.h"
#include "platform/limits.h"
#include "statuspage.h"
#include "utils/utils.h"
#include "webconfig.h"

namespace drelmar {

namespace {

// Scrapes run on a few threads; more wait in a short queue, and beyond it a
// scrape is refused at once rather than piling up work and memory. Password
// checks have threads and a queue of their own, so wrong passwords cannot
// hold up the scrapes of a client whose password passed; the checkers take
// the client addresses in turn, each with a short line of its own, so a
// flood of wrong passwords from one address waits behind itself alone.
constexpr unsigned kWorkers = 4;
constexpr std::size_t kMaxWaitingScrapes = 32;
constexpr unsigned kCheckers = 2;
constexpr std::size_t kMaxWaitingChecksPerAddress = 64;
// What a check refused for a busy line tells the client: by then the
// checkers have taken a turn of every address many times over.
constexpr int kCheckRetryAfterSeconds = 1;
// Each connection lives in a fixed pool of this size, request line and
// headers included: a larger request gets 431 or 414, never more memory.
constexpr std::size_t kConnectionMemory = 16 * 1024;
constexpr unsigned kIdleSeconds = 10;

constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTimeoutHeader[] = "X-Prometheus-Scrape-Timeout-Seconds";
constexpr char kRealm[] = "Basic realm=\"Drelmar exporter\", charset=\"UTF-8\"";

struct Answer {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  Answer() = default;
  Answer(unsigned status, const char* content_type, std::string body, Headers headers = {})
      : status(status),
        content_type(content_type),
        body(std::move(body)),
        headers(std::move(headers)) {}

  unsigned status = MHD_HTTP_OK;
  const char* content_type = kTextType;
  std::string body;
  Headers headers;
  // Sent in place of `body`, without a copy: the last status round, which
  // every page load shares.
  std::shared_ptr<const std::string> shared_body;
};

Answer Refuse(unsigned status, const std::string& reason) {
  return {status, kTextType, reason + "\n", {}};
}

// For a password check whose address's line is full, or which waited in
// it until its request's head deadline.
Answer ChecksBusy() {
  return {MHD_HTTP_SERVICE_UNAVAILABLE,
          kTextType,
          "too many password checks at once: try again\n",
          {{MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(kCheckRetryAfterSeconds)}}};
}

// `time` as an HTTP date.
std::string HttpDate(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The reloadable part: the web config and the passwords it lists.
struct Settings {
  WebConfig web;
  PasswordCheck passwords;
  // `earlier`: the settings read before, whose passes stay remembered.
  Settings(WebConfig config, const Settings* earlier)
      : web(std::move(config)), passwords(web.users) {
    if (earlier) passwords.KeepPassesOf(earlier->passwords);
  }
};

// A connection, from its start to its close, with the time its current
// request began: its head must be in within the deadline.
struct WatchedConnection {
  MHD_socket socket = MHD_INVALID_SOCKET;
  std::chrono::steady_clock::time_point since;
  bool head_in = false;
  bool cut = false;  // shut down for its deadline
  // Under TLS, the certificate its handshake uses, kept while it lives.
  std::shared_ptr<const TlsCertificate> certificate;
};

// One HTTP request from its headers to its answer. What the HTTP thread
// read from it is copied here, so the rest may run on any thread. A request
// handed to a worker has its connection suspended; the worker fills
// `answer` and resumes it, and nothing touches it after that but the
// server's own thread.
struct ExporterRequest {
  MHD_Connection* connection = nullptr;
  std::uint32_t client = 0;  // its IPv4 address, in network order
  // Its head's deadline, which a password check waits for its turn until.
  std::chrono::steady_clock::time_point deadline;
  std::string method;
  std::string url;
  std::optional<std::string> target;
  std::optional<std::string> timeout_header;
  std::string user;
  std::string password;
  std::shared_ptr<const Settings> settings;  // as they were when it came
  bool has_body = false;
  bool handed_out = false;  // to a worker: Stop waits until it is delivered
  bool answered = false;
  Answer answer;
};

// Requests waiting for a worker. By client, each address has a line of
// `per_client` and the lines are taken in turn, so any address's request
// is taken within one turn of each of the others, however many the others
// sent; otherwise there is one line of `per_client` for everyone, first
// come first served. Guarded by its owner's mutex.
class TurnQueue {
 public:
  TurnQueue(std::size_t per_client, bool by_client)
      : per_client_(per_client), by_client_(by_client) {}

  // False, leaving it out, when its address's line is full.
  bool Push(ExporterRequest* request) {
    const std::uint32_t key = by_client_ ? request->client : 0;
    std::deque<ExporterRequest*>& line = lines_[key];
    if (line.size() >= per_client_) return false;
    if (line.empty()) turns_.push_back(key);
    line.push_back(request);
    return true;
  }

  // The first request of the line whose turn it is; null when none waits.
  ExporterRequest* Pop() {
    if (turns_.empty()) return nullptr;
    const std::uint32_t key = turns_.front();
    turns_.pop_front();
    const auto line = lines_.find(key);
    ExporterRequest* request = line->second.front();
    line->second.pop_front();
    if (line->second.empty()) {
      lines_.erase(line);
    } else {
      turns_.push_back(key);
    }
    return request;
  }

  bool empty() const { return turns_.empty(); }

  // Takes out every request whose deadline has come by `now`.
  std::vector<ExporterRequest*> TakeExpired(std::chrono::steady_clock::time_point now) {
    std::vector<ExporterRequest*> expired;
    for (auto line = lines_.begin(); line != lines_.end();) {
      std::erase_if(line->second, [&](ExporterRequest* request) {
        if (request->deadline > now) return false;
        expired.push_back(request);
        return true;
      });
      if (line->second.empty()) {
        std::erase(turns_, line->first);
        line = lines_.erase(line);
      } else {
        ++line;
      }
    }
    return expired;
  }

 private:
  const std::size_t per_client_;
  const bool by_client_;
  std::map<std::uint32_t, std::deque<ExporterRequest*>> lines_;  // none empty
  std::deque<std::uint32_t> turns_;  // the addresses of lines_, the next first
};

}  // namespace

class MetricsExporter::Server {
 public:
  explicit Server(ExporterConfig config)
      : config_(std::move(config)),
        scraper_(config_),
        rounds_(scraper_, config_.status_every),
        settings_(std::make_shared<const Settings>(WebConfig{}, nullptr)) {}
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
  MHD_Result Send(MHD_Connection* connection, const Answer& answer) const;

  // Shuts down the connections whose request head is late, and answers
  // the password checks that waited until theirs, until StopWatching.
  void Watch();
  void StopWatching();
  // Marks the request head of `connection` as in, or its next one as begun.
  // Returns when the request whose head this is began.
  std::chrono::steady_clock::time_point HeadIn(MHD_Connection* connection, bool in);
  // With watch_mutex_ held: shuts down the connection that has waited
  // longest for its request's head, so a new one finds room.
  void CutOldestWaitingForAHead();

  // On the HTTP thread, once the whole request is in: answers at once, or
  // hands it to a password check or a scrape.
  MHD_Result Begin(ExporterRequest& request, MHD_Connection* connection);
  // On any thread, once the request may be answered: the answer, or nothing
  // after handing it to a scrape.
  std::optional<Answer> Dispatch(ExporterRequest& request);
  Answer ServersJson() const;
  Answer Unauthorized() const;
  bool NeedsPassword(const ExporterRequest& request) const;

  // Hands `request` to the queue of scrapes or of password checks,
  // suspending its connection unless it is already; false when its line
  // is full or the server is stopping.
  bool Hand(ExporterRequest* request, TurnQueue& queue, std::condition_variable& wake);
  void Deliver(ExporterRequest& request, Answer answer);
  // A worker thread: answers the requests handed to `queue` with `answer`
  // until the exporter stops.
  void Work(TurnQueue& queue, std::condition_variable& wake,
            void (Server::*answer)(ExporterRequest&));
  void Check(ExporterRequest& request);   // the password, then the answer
  void Scrape(ExporterRequest& request);  // /metrics and /probe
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
  std::shared_ptr<const Settings> CurrentSettings() const {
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
  std::shared_ptr<const Settings> settings_;
  // The settings the daemon started with: it holds on to their PEM texts.
  std::shared_ptr<const Settings> first_settings_;

  std::mutex watch_mutex_;  // guards watched_, cut_ and watching_
  std::set<WatchedConnection*> watched_;
  std::size_t cut_ = 0;  // of watched_, those shut down and not yet closed
  bool watching_ = false;
  std::condition_variable watch_wake_;
  std::thread watchdog_;

  std::mutex mutex_;  // guards the queues, stopping_ and undelivered_
  std::condition_variable scrape_wake_;
  std::condition_variable check_wake_;
  TurnQueue scrapes_{kMaxWaitingScrapes, /*by_client=*/false};
  TurnQueue checks_{kMaxWaitingChecksPerAddress, /*by_client=*/true};
  bool stopping_ = false;
  int undelivered_ = 0;  // requests handed out whose answer has not been sent
  std::condition_variable delivered_;
  std::vector<std::thread> scrapers_;
  std::vector<std::thread> checkers_;
};

std::uint16_t MetricsExporter::Server::Start(const std::string& address, std::uint16_t port) {
  first_settings_ = std::make_shared<const Settings>(ReadWebConfig(), nullptr);
  settings_ = first_settings_;
  allowed_methods_ = config_.cors_origin.empty() ? "GET, HEAD" : "GET, HEAD, OPTIONS";

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const std::string host = address == "localhost" ? "127.0.0.1" : address;
  if (::inet_pton(AF_INET, host.c_str(), &local.sin_addr) != 1) {
    throw std::runtime_error("'" + address + "' is no IPv4 address");
  }
  const std::string where = address + ":" + std::to_string(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      ::listen(fd, 128) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on " + where + ": " + why);
  }
  sockaddr_in bound{};
  socklen_t bound_length = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);

  // Every connection is a descriptor: the soft limit would refuse clients
  // long before the connection limit does.
  RaiseOpenFileLimit();

  scraper_.List();  // the list, before anyone asks for it
  // Each connection's handshake uses the certificate loaded last (see
  // OnConnection); the daemon needs one to start with.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  std::vector<MHD_OptionItem> tls_options;
  if (first_settings_->web.tls()) {
    flags |= MHD_USE_TLS;
    tls_options.push_back(
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(first_settings_->web.key_pem.c_str())});
    tls_options.push_back(
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(first_settings_->web.cert_pem.c_str())});
  }
  tls_options.push_back({MHD_OPTION_END, 0, nullptr});
  watching_ = true;
  watchdog_ = std::thread([this] { Watch(); });
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &OnRequest, this, MHD_OPTION_LISTEN_SOCKET,
      static_cast<MHD_socket>(fd), MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleSeconds, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
      &OnConnection, this, MHD_OPTION_ARRAY, tls_options.data(), MHD_OPTION_END);
  if (!daemon_) {
    ::close(fd);
    StopWatching();
    throw std::runtime_error("cannot start the HTTP server on " + where);
  }
  for (unsigned i = 0; i < kWorkers; ++i)
    scrapers_.emplace_back([this] { Work(scrapes_, scrape_wake_, &Server::Scrape); });
  for (unsigned i = 0; i < kCheckers; ++i)
    checkers_.emplace_back([this] { Work(checks_, check_wake_, &Server::Check); });
  if (config_.status_every.count() > 0) rounds_.Start();
  return ntohs(bound.sin_port);
}

void MetricsExporter::Server::Reload() {
  if (config_.web_config_file.empty()) return;
  WebConfig web = ReadWebConfig();
  const std::shared_ptr<const Settings> current = CurrentSettings();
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
  auto next = std::make_shared<const Settings>(std::move(web), current.get());
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_ = std::move(next);
}

void MetricsExporter::Server::OnConnection(void* self, MHD_Connection* connection,
                                           void** socket_context,
                                           MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<Server*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* watched = new WatchedConnection;
    watched->socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    watched->since = std::chrono::steady_clock::now();
    const std::shared_ptr<const Settings> settings = server->CurrentSettings();
    if (settings->web.tls()) {
      // Before the handshake: a certificate renewed and reloaded is used
      // from the next connection on.
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
      if (info && info->tls_session) {
        gnutls_credentials_set(static_cast<gnutls_session_t>(info->tls_session),
                               GNUTLS_CRD_CERTIFICATE, settings->web.certificate->credentials());
        watched->certificate = settings->web.certificate;
      }
    }
    const std::lock_guard<std::mutex> lock(server->watch_mutex_);
    server->watched_.insert(watched);
    *socket_context = watched;
    if (server->watched_.size() - server->cut_ > kSoftConnectionLimit) {
      server->CutOldestWaitingForAHead();
    }
  } else {
    // Called before the socket is closed: the watchdog never touches a
    // socket number that may already belong to another connection.
    const std::lock_guard<std::mutex> lock(server->watch_mutex_);
    auto* watched = static_cast<WatchedConnection*>(*socket_context);
    server->watched_.erase(watched);
    if (watched->cut) --server->cut_;
    delete watched;
    *socket_context = nullptr;
  }
}

void MetricsExporter::Server::Watch() {
  const auto deadline = config_.head_timeout;
  const auto step = std::clamp<std::chrono::milliseconds>(
      deadline / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  std::unique_lock<std::mutex> lock(watch_mutex_);
  while (watching_) {
    watch_wake_.wait_for(lock, step);
    const auto now = std::chrono::steady_clock::now();
    for (WatchedConnection* watched : watched_) {
      if (watched->head_in || watched->cut || now - watched->since < deadline) continue;
      // The event loop sees the connection end and closes it.
      ::shutdown(watched->socket, SHUT_RDWR);
      watched->cut = true;
      ++cut_;
    }
    lock.unlock();
    ExpireChecks(now);
    lock.lock();
  }
}

void MetricsExporter::Server::CutOldestWaitingForAHead() {
  WatchedConnection* oldest = nullptr;
  for (WatchedConnection* watched : watched_) {
    if (watched->head_in || watched->cut) continue;
    if (!oldest || watched->since < oldest->since) oldest = watched;
  }
  if (!oldest) return;
  ::shutdown(oldest->socket, SHUT_RDWR);
  oldest->cut = true;
  ++cut_;
}

void MetricsExporter::Server::StopWatching() {
  {
    const std::lock_guard<std::mutex> lock(watch_mutex_);
    watching_ = false;
  }
  watch_wake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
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
  // The workers answer what is left in their queues before they end, so no
  // connection is still suspended when the server closes them all. Checks
  // first: a check that passes hands its request on to a scrape.
  for (std::thread& checker : checkers_) checker.join();
  checkers_.clear();
  for (std::thread& worker : scrapers_) worker.join();
  scrapers_.clear();
  // Let the answers just made reach their clients, within reason.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    delivered_.wait_for(lock, std::chrono::seconds(2), [this] { return undelivered_ == 0; });
  }
  StopWatching();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

MHD_Result MetricsExporter::Server::Send(MHD_Connection* connection, const Answer& answer) const {
  MHD_Response* response = nullptr;
  if (answer.shared_body) {
    // The response holds its own reference until it has been sent.
    auto* held = new std::shared_ptr<const std::string>(answer.shared_body);
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*held)->size(), const_cast<char*>((*held)->data()),
        [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, held);
    if (!response) delete held;
  } else {
    response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  }
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allowed_methods_.c_str());
  }
  if (!config_.cors_origin.empty()) {
    MHD_add_response_header(response, "Access-Control-Allow-Origin", config_.cors_origin.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Origin");
  }
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return queued;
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
    request->deadline = began + server->config_.head_timeout;
    const MHD_ConnectionInfo* from =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (from && from->client_addr && from->client_addr->sa_family == AF_INET) {
      request->client = reinterpret_cast<const sockaddr_in*>(from->client_addr)->sin_addr.s_addr;
    }
    request->method = method;
    request->url = url;
    const bool options = request->method == MHD_HTTP_METHOD_OPTIONS;
    if (request->method != MHD_HTTP_METHOD_GET && request->method != MHD_HTTP_METHOD_HEAD &&
        !(options && !server->config_.cors_origin.empty())) {
      return server->Send(connection,
                          Refuse(MHD_HTTP_METHOD_NOT_ALLOWED,
                                 "method " + EscapeForReason(method) + " is not served: use GET"));
    }
    // No page takes a body: one announced is refused before it is read, so
    // a body that trickles in holds no connection.
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char* chunked =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if ((length && std::strcmp(length, "0") != 0) || chunked) {
      return server->Send(connection, Refuse(MHD_HTTP_BAD_REQUEST, "a GET request takes no body"));
    }
    return MHD_YES;
  }
  if (*upload_size != 0) {  // a body, which no page takes: drop it as it comes
    request->has_body = true;
    *upload_size = 0;
    return MHD_YES;
  }
  if (request->answered) return server->Send(connection, request->answer);
  if (request->has_body) {
    return server->Send(connection, Refuse(MHD_HTTP_BAD_REQUEST, "a GET request takes no body"));
  }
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
  const auto now = std::chrono::steady_clock::now();
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return now;
  const std::lock_guard<std::mutex> lock(watch_mutex_);
  auto* watched = static_cast<WatchedConnection*>(info->socket_context);
  const auto began = watched->since;
  watched->head_in = in;
  watched->since = now;
  return began;
}

bool MetricsExporter::Server::NeedsPassword(const ExporterRequest& request) const {
  if (!request.settings->passwords.asks()) return false;
  const bool status = request.url == "/" || request.url == "/servers.json" ||
                      request.url == "/status.js" || request.url == "/status.css";
  return !(status && config_.public_status);
}

MHD_Result MetricsExporter::Server::Begin(ExporterRequest& request, MHD_Connection* connection) {
  if (request.method == MHD_HTTP_METHOD_OPTIONS) {
    // A browser's pre-check, which carries no password: what a page
    // elsewhere may ask of this one. A page that sends a password names
    // the header, and a "*" would not cover it.
    Answer::Headers headers = {{"Access-Control-Allow-Methods", allowed_methods_},
                               {"Access-Control-Max-Age", "600"}};
    if (CurrentSettings()->passwords.asks()) {
      headers.emplace_back("Access-Control-Allow-Headers", MHD_HTTP_HEADER_AUTHORIZATION);
    }
    return Send(connection, {MHD_HTTP_NO_CONTENT, kTextType, "", std::move(headers)});
  }
  // Open to every checker of health, and asks nothing.
  if (request.url == "/-/healthy") return Send(connection, {MHD_HTTP_OK, kTextType, "OK\n", {}});

  if (const char* target =
          MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "target")) {
    request.target = target;
  }
  if (const char* timeout =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, kTimeoutHeader)) {
    request.timeout_header = timeout;
  }
  request.settings = CurrentSettings();
  if (NeedsPassword(request)) {
    // Read as it came, not as libmicrohttpd's C strings, which end a
    // password at a NUL byte and so would pass its prefix.
    const char* authorization = nullptr;
    std::size_t length = 0;
    if (MHD_lookup_connection_value_n(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION,
                                      std::strlen(MHD_HTTP_HEADER_AUTHORIZATION), &authorization,
                                      &length) != MHD_YES ||
        !ParseBasicAuthorization({authorization, length}, &request.user, &request.password)) {
      return Send(connection, Unauthorized());
    }
    if (!request.settings->passwords.Remembered(request.user, request.password)) {
      if (!Hand(&request, checks_, check_wake_)) return Send(connection, ChecksBusy());
      return MHD_YES;
    }
  }
  std::optional<Answer> answer = Dispatch(request);
  return answer ? Send(connection, *answer) : MHD_YES;
}

std::optional<Answer> MetricsExporter::Server::Dispatch(ExporterRequest& request) {
  const std::string& url = request.url;
  if (url == "/") {
    return Answer{MHD_HTTP_OK,
                  "text/html; charset=utf-8",
                  StatusPage(static_cast<int>(rounds_.every().count())),
                  {}};
  }
  if (url == "/status.js") {
    return Answer{MHD_HTTP_OK, "text/javascript; charset=utf-8", kStatusScript, {}};
  }
  if (url == "/status.css") return Answer{MHD_HTTP_OK, "text/css; charset=utf-8", kStatusStyle, {}};
  if (url == "/servers.json") return ServersJson();
  if (url != "/metrics" && url != "/probe") {
    return Refuse(MHD_HTTP_NOT_FOUND, "no page " + EscapeForReason(url) +
                                          ": try /, /servers.json, /metrics or "
                                          "/probe?target=HOST:PORT");
  }
  if (request.timeout_header && !ParseScrapeTimeout(*request.timeout_header)) {
    return Refuse(MHD_HTTP_BAD_REQUEST, std::string(kTimeoutHeader) +
                                            " is no number of seconds: '" +
                                            EscapeForReason(*request.timeout_header) + "'");
  }
  if (url == "/probe" && (!request.target || request.target->empty())) {
    return Refuse(MHD_HTTP_BAD_REQUEST, "/probe needs a target: /probe?target=HOST:PORT");
  }
  if (Hand(&request, scrapes_, scrape_wake_)) return std::nullopt;
  return Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "too many scrapes at once: try again");
}

Answer MetricsExporter::Server::ServersJson() const {
  const std::shared_ptr<const StatusRounds::Snapshot> latest = rounds_.Latest();
  const std::string seconds = std::to_string(rounds_.UntilNext().count());
  if (!latest) {
    return {MHD_HTTP_SERVICE_UNAVAILABLE,
            kTextType,
            "the first round of queries has not ended yet: try again in " + seconds + " s\n",
            {{MHD_HTTP_HEADER_RETRY_AFTER, seconds}}};
  }
  Answer answer(MHD_HTTP_OK, "application/json; charset=utf-8", "",
                {{MHD_HTTP_HEADER_CACHE_CONTROL, "max-age=" + seconds},
                 {MHD_HTTP_HEADER_LAST_MODIFIED, HttpDate(latest->ended)}});
  answer.shared_body = std::shared_ptr<const std::string>(latest, &latest->json);
  return answer;
}

Answer MetricsExporter::Server::Unauthorized() const {
  return {MHD_HTTP_UNAUTHORIZED,
          kTextType,
          "this page needs a user name and password\n",
          {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, kRealm}}};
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
  wake.notify_one();
  return true;
}

void MetricsExporter::Server::Deliver(ExporterRequest& request, Answer answer) {
  request.answer = std::move(answer);
  request.answered = true;
  MHD_resume_connection(request.connection);
}

void MetricsExporter::Server::Work(TurnQueue& queue, std::condition_variable& wake,
                                   void (Server::*answer)(ExporterRequest&)) {
  while (true) {
    ExporterRequest* request = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake.wait(lock, [&] { return stopping_ || !queue.empty(); });
      request = queue.Pop();
      if (!request) return;  // stopping, with nothing left to answer
    }
    if (cancel_) {
      Deliver(*request, Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping"));
      continue;
    }
    (this->*answer)(*request);
  }
}

void MetricsExporter::Server::Check(ExporterRequest& request) {
  // Past its deadline between the watchdog's rounds: refused as it would be.
  if (std::chrono::steady_clock::now() >= request.deadline) {
    std::fill(request.password.begin(), request.password.end(), '\0');
    Deliver(request, ChecksBusy());
    return;
  }
  const bool passed = request.settings->passwords.Check(request.user, request.password);
  std::fill(request.password.begin(), request.password.end(), '\0');
  std::optional<Answer> answer = passed ? Dispatch(request) : Unauthorized();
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

void MetricsExporter::Server::Scrape(ExporterRequest& request) {
  std::optional<double> timeout;
  if (request.timeout_header) timeout = ParseScrapeTimeout(*request.timeout_header);
  ScrapeAnswer scraped = request.url == "/probe"
                             ? scraper_.Probe(*request.target, timeout, &cancel_)
                             : scraper_.Metrics(timeout, &cancel_);
  Deliver(request, {static_cast<unsigned>(scraped.status),
                    scraped.status == MHD_HTTP_OK ? kMetricsType : kTextType,
                    std::move(scraped.body),
                    {}});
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
