#include "exporter.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "addressbook/addresslist.h"
#include "addressbook/resolver.h"
#include "metrics.h"
#include "utils.h"

namespace drelmar {

namespace {

// Scrapes run on a few threads; more wait in a short queue, and beyond it a
// scrape is refused at once rather than piling up work and memory.
constexpr unsigned kWorkers = 4;
constexpr std::size_t kMaxWaitingScrapes = 32;
// Each connection lives in a fixed pool of this size, request line and
// headers included: a larger request gets 431 or 414, never more memory.
constexpr std::size_t kConnectionMemory = 16 * 1024;
constexpr unsigned kMaxConnections = 512;
// One client address may hold most connections, so 300 scrapes at once from
// one Prometheus still get their answer or their 503, but never all of them:
// a client that holds its connections open leaves room for the rest.
constexpr unsigned kMaxConnectionsPerAddress = 320;
constexpr unsigned kIdleSeconds = 10;

constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTimeoutHeader[] = "X-Prometheus-Scrape-Timeout-Seconds";

constexpr char kPage[] = R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Drelmar exporter</title></head>
<body>
<h1>Drelmar exporter</h1>
<p><a href="/metrics">Metrics</a> of every configured server.</p>
<form action="/probe"><label>Probe one server: <input name="target" placeholder="host:port"></label>
<button>Probe</button></form>
</body>
</html>
)";

struct Answer {
  unsigned status = MHD_HTTP_OK;
  const char* content_type = kTextType;
  std::string body;
};

Answer Refuse(unsigned status, const std::string& reason) {
  return {status, kTextType, reason + "\n"};
}

// What a client sent, fit to be said back in a reason: bytes outside
// printable ASCII as %XX, so no request can put control characters on the
// terminal of whoever reads the answer.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", byte);
      out += escaped;
    }
  }
  return out;
}

// A connection, from its start to its close, with the time its current
// request began: its head must be in within the deadline.
struct WatchedConnection {
  MHD_socket socket = MHD_INVALID_SOCKET;
  std::chrono::steady_clock::time_point since;
  bool head_in = false;
  bool cut = false;  // shut down for its deadline
};

// The list file's identity and state: a save renames a new file over it,
// an edit changes its size or times.
using FileKey = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;

std::optional<FileKey> KeyOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileKey{info.st_dev,         info.st_ino,          info.st_size,
                 info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                 info.st_ctim.tv_nsec};
}

MHD_Result Send(MHD_Connection* connection, const Answer& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return queued;
}

// One HTTP request from its headers to its answer. A scrape hands it to a
// worker with its connection suspended; the worker fills `answer` and
// resumes the connection, and nothing touches it after that but the server's
// own thread.
struct ExporterRequest {
  MHD_Connection* connection = nullptr;
  bool has_body = false;
  bool handed_out = false;  // to a worker: Stop waits until it is delivered
  bool answered = false;
  Answer answer;
  // What a worker does: every server, or the one a probe names.
  bool probe = false;
  std::string target_text;
  std::optional<double> scrape_timeout;
};

}  // namespace

class MetricsExporter::Server {
 public:
  explicit Server(ExporterConfig config)
      : config_(std::move(config)),
        servers_(std::make_shared<const std::vector<TServerAddress>>(config_.addresses)) {}
  ~Server() { Stop(); }

  std::uint16_t Start(const std::string& address, std::uint16_t port);
  void Stop();
  // The servers to ask: the addresses given, or the list file's, read again
  // when it has changed. Never on the HTTP thread: the read may take a while.
  std::shared_ptr<const std::vector<TServerAddress>> Servers();

 private:
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char*,
                              std::size_t* upload_size, void** state);
  static void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode);
  static void OnConnection(void* self, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code);
  // Shuts down the connections whose request head is late, until
  // StopWatching.
  void Watch();
  void StopWatching();
  // Marks the request head of `connection` as in, or its next one as begun.
  void HeadIn(MHD_Connection* connection, bool in);

  // Answers at once, or returns nothing after handing the request to a worker.
  std::optional<Answer> Route(ExporterRequest& request, MHD_Connection* connection,
                              const std::string& url);
  bool Enqueue(ExporterRequest* request, MHD_Connection* connection);
  void Work();
  Answer Scrape(ExporterRequest& request);

  ExporterConfig config_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<bool> cancel_{false};

  std::mutex list_mutex_;                                       // guards the three below
  std::shared_ptr<const std::vector<TServerAddress>> servers_;  // the last good list
  std::optional<FileKey> list_key_;  // the file as it was at the last try
  std::string list_error_;

  std::mutex watch_mutex_;  // guards watched_ and watching_
  std::set<WatchedConnection*> watched_;
  bool watching_ = false;
  std::condition_variable watch_wake_;
  std::thread watchdog_;

  std::mutex mutex_;  // guards jobs_, stopping_ and undelivered_
  std::condition_variable wake_;
  std::deque<ExporterRequest*> jobs_;
  bool stopping_ = false;
  int undelivered_ = 0;  // scrapes handed out whose answer has not been sent
  std::condition_variable delivered_;
  std::vector<std::thread> workers_;
};

std::uint16_t MetricsExporter::Server::Start(const std::string& address, std::uint16_t port) {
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

  // Every connection is a descriptor; the usual soft limit of 1,024 would
  // refuse clients long before the connection limit does.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  Servers();  // the list, before anyone asks for it
  watching_ = true;
  watchdog_ = std::thread([this] { Watch(); });
  daemon_ = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &OnRequest,
      this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd), MHD_OPTION_CONNECTION_LIMIT,
      kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleSeconds, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
      &OnConnection, this, MHD_OPTION_END);
  if (!daemon_) {
    ::close(fd);
    StopWatching();
    throw std::runtime_error("cannot start the HTTP server on " + where);
  }
  for (unsigned i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
  return ntohs(bound.sin_port);
}

void MetricsExporter::Server::OnConnection(void* self, MHD_Connection* connection,
                                           void** socket_context,
                                           MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<Server*>(self);
  const std::lock_guard<std::mutex> lock(server->watch_mutex_);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* watched = new WatchedConnection;
    watched->socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    watched->since = std::chrono::steady_clock::now();
    server->watched_.insert(watched);
    *socket_context = watched;
  } else {
    // Called before the socket is closed: the watchdog never touches a
    // socket number that may already belong to another connection.
    auto* watched = static_cast<WatchedConnection*>(*socket_context);
    server->watched_.erase(watched);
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
    }
  }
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
  if (!daemon_) return;
  cancel_ = true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The workers answer what is left in the queue before they end, so no
  // connection is still suspended when the server closes them all.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // Let the answers just made reach their clients, within reason.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    delivered_.wait_for(lock, std::chrono::seconds(2), [this] { return undelivered_ == 0; });
  }
  StopWatching();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

MHD_Result MetricsExporter::Server::OnRequest(void* self, MHD_Connection* connection,
                                              const char* url, const char* method, const char*,
                                              const char*, std::size_t* upload_size, void** state) {
  auto* server = static_cast<Server*>(self);
  auto* request = static_cast<ExporterRequest*>(*state);
  if (!request) {  // the headers are in
    server->HeadIn(connection, true);
    *state = request = new ExporterRequest;
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return Send(connection, Refuse(MHD_HTTP_METHOD_NOT_ALLOWED,
                                     "method " + Printable(method) + " is not served: use GET"));
    }
    // No page takes a body: one announced is refused before it is read, so
    // a body that trickles in holds no connection.
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char* chunked =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if ((length && std::strcmp(length, "0") != 0) || chunked) {
      return Send(connection, Refuse(MHD_HTTP_BAD_REQUEST, "a GET request takes no body"));
    }
    return MHD_YES;
  }
  if (*upload_size != 0) {  // a body, which no page takes: drop it as it comes
    request->has_body = true;
    *upload_size = 0;
    return MHD_YES;
  }
  if (request->answered) return Send(connection, request->answer);
  if (request->has_body) {
    return Send(connection, Refuse(MHD_HTTP_BAD_REQUEST, "a GET request takes no body"));
  }
  std::optional<Answer> answer = server->Route(*request, connection, url);
  return answer ? Send(connection, *answer) : MHD_YES;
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

void MetricsExporter::Server::HeadIn(MHD_Connection* connection, bool in) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return;
  const std::lock_guard<std::mutex> lock(watch_mutex_);
  auto* watched = static_cast<WatchedConnection*>(info->socket_context);
  watched->head_in = in;
  watched->since = std::chrono::steady_clock::now();
}

std::optional<Answer> MetricsExporter::Server::Route(ExporterRequest& request,
                                                     MHD_Connection* connection,
                                                     const std::string& url) {
  if (url == "/") return Answer{MHD_HTTP_OK, "text/html; charset=utf-8", kPage};
  if (url != "/metrics" && url != "/probe") {
    return Refuse(MHD_HTTP_NOT_FOUND,
                  "no page " + Printable(url) + ": try /metrics or /probe?target=HOST:PORT");
  }
  if (const char* timeout =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, kTimeoutHeader)) {
    request.scrape_timeout = ParseScrapeTimeout(timeout);
    if (!request.scrape_timeout) {
      return Refuse(
          MHD_HTTP_BAD_REQUEST,
          std::string(kTimeoutHeader) + " is no number of seconds: '" + Printable(timeout) + "'");
    }
  }
  if (url == "/probe") {
    const char* target = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "target");
    if (!target || !*target) {
      return Refuse(MHD_HTTP_BAD_REQUEST, "/probe needs a target: /probe?target=HOST:PORT");
    }
    request.probe = true;
    request.target_text = target;
  }
  if (Enqueue(&request, connection)) return std::nullopt;
  return Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "too many scrapes at once: try again");
}

bool MetricsExporter::Server::Enqueue(ExporterRequest* request, MHD_Connection* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || jobs_.size() >= kMaxWaitingScrapes) return false;
  request->connection = connection;
  request->handed_out = true;
  ++undelivered_;
  MHD_suspend_connection(connection);
  jobs_.push_back(request);
  wake_.notify_one();
  return true;
}

void MetricsExporter::Server::Work() {
  while (true) {
    ExporterRequest* request = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, with nothing left to answer
      request = jobs_.front();
      jobs_.pop_front();
    }
    request->answer = cancel_ ? Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "the exporter is stopping")
                              : Scrape(*request);
    request->answered = true;
    MHD_resume_connection(request->connection);
  }
}

Answer MetricsExporter::Server::Scrape(ExporterRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  const auto configured = Servers();
  std::vector<TServerAddress> targets = *configured;
  if (request.probe) {
    // A configured server is known by its address as the list gives it, so
    // no name from a request is ever looked up unless any target may be.
    targets.clear();
    for (const TServerAddress& server : *configured) {
      if (FormatAddressText(server.ip, server.port) == request.target_text) {
        targets = {server};
        break;
      }
    }
    if (targets.empty() && !config_.allow_any_target) {
      return Refuse(MHD_HTTP_FORBIDDEN, "target " + Printable(request.target_text) +
                                            " is not a configured server (start the exporter "
                                            "with --allow-any-target to probe any)");
    }
    if (targets.empty()) {
      std::string why;
      const auto target = ParseTarget(request.target_text, SystemResolver(), &why);
      if (!target) {
        return Refuse(MHD_HTTP_BAD_REQUEST,
                      "cannot use target '" + Printable(request.target_text) + "' (" + why + ")");
      }
      targets = {*target};
    }
  }
  QueryOptions options = config_.query;
  if (request.scrape_timeout) options = FitIntoScrape(options, *request.scrape_timeout, start);
  options.cancel = &cancel_;
  netconnection_t connection;
  // A probe's socket may not broadcast: no web request makes the exporter
  // ask a whole network.
  if (!OpenEndpoint(connection, 0, /*broadcast=*/!request.probe)) {
    return Refuse(MHD_HTTP_INTERNAL_SERVER_ERROR,
                  std::string("cannot open a UDP socket: ") + std::strerror(errno));
  }
  const std::vector<QueryResult> results = QueryServers(connection, targets, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {MHD_HTTP_OK, kMetricsType, FormatMetrics(results, took.count())};
}

std::shared_ptr<const std::vector<TServerAddress>> MetricsExporter::Server::Servers() {
  const std::lock_guard<std::mutex> lock(list_mutex_);
  if (config_.list_file.empty()) return servers_;
  const std::optional<FileKey> key = KeyOf(config_.list_file);
  if (key && key == list_key_) return servers_;  // unchanged since the last try
  list_key_ = key;
  std::vector<TServerAddress> list;
  try {
    ReadAddressList(config_.list_file, &list);
    servers_ = std::make_shared<const std::vector<TServerAddress>>(std::move(list));
    list_error_.clear();
  } catch (const EInOutError& e) {
    // Keep asking the servers last read, and say so once per new trouble.
    if (list_error_ != e.what()) {
      list_error_ = e.what();
      if (list_key_ && servers_->empty()) {
        std::fprintf(stderr, "drelmar-query: %s: %s; no servers are asked until it can be read\n",
                     config_.list_file.c_str(), e.what());
      } else {
        std::fprintf(stderr, "drelmar-query: %s: %s; asking the %zu servers it listed before\n",
                     config_.list_file.c_str(), e.what(), servers_->size());
      }
    }
  }
  return servers_;
}

MetricsExporter::MetricsExporter(ExporterConfig config)
    : server_(std::make_unique<Server>(std::move(config))) {}

MetricsExporter::~MetricsExporter() = default;

std::uint16_t MetricsExporter::Start(const std::string& address, std::uint16_t port) {
  return server_->Start(address, port);
}

std::size_t MetricsExporter::ServerCount() {
  return server_->Servers()->size();
}

void MetricsExporter::Stop() {
  server_->Stop();
}

}  // namespace drelmar
