#include "exporter.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <stdexcept>
#include <thread>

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
  // What a worker does.
  std::vector<TServerAddress> targets;
  std::string target_text;  // to resolve first: a probe of any target
  std::optional<double> scrape_timeout;
};

}  // namespace

class MetricsExporter::Server {
 public:
  explicit Server(ExporterConfig config)
      : config_(std::move(config)), last_good_list_(config_.addresses) {}
  ~Server() { Stop(); }

  std::uint16_t Start(const std::string& address, std::uint16_t port);
  void Stop();

 private:
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char*,
                              std::size_t* upload_size, void** state);
  static void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode);

  // Answers at once, or returns nothing after handing the request to a worker.
  std::optional<Answer> Route(ExporterRequest& request, MHD_Connection* connection,
                              const std::string& url);
  bool Enqueue(ExporterRequest* request, MHD_Connection* connection);
  void Work();
  Answer Scrape(ExporterRequest& request);
  const std::vector<TServerAddress>& Servers();

  ExporterConfig config_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<bool> cancel_{false};
  std::vector<TServerAddress> last_good_list_;  // server thread only
  std::string last_list_error_;                 // server thread only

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

  daemon_ = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
                             nullptr, &OnRequest, this, MHD_OPTION_LISTEN_SOCKET,
                             static_cast<MHD_socket>(fd), MHD_OPTION_CONNECTION_LIMIT,
                             kMaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
                             MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                             MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_END);
  if (!daemon_) {
    ::close(fd);
    throw std::runtime_error("cannot start the HTTP server on " + where);
  }
  for (unsigned i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
  return ntohs(bound.sin_port);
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
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

MHD_Result MetricsExporter::Server::OnRequest(void* self, MHD_Connection* connection,
                                              const char* url, const char* method, const char*,
                                              const char*, std::size_t* upload_size, void** state) {
  auto* server = static_cast<Server*>(self);
  auto* request = static_cast<ExporterRequest*>(*state);
  if (!request) {  // the headers are in
    *state = request = new ExporterRequest;
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return Send(connection, Refuse(MHD_HTTP_METHOD_NOT_ALLOWED,
                                     std::string("method ") + method + " is not served: use GET"));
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

void MetricsExporter::Server::OnCompleted(void* self, MHD_Connection*, void** state,
                                          MHD_RequestTerminationCode) {
  auto* request = static_cast<ExporterRequest*>(*state);
  if (request && request->handed_out) {
    auto* server = static_cast<Server*>(self);
    const std::lock_guard<std::mutex> lock(server->mutex_);
    --server->undelivered_;
    server->delivered_.notify_all();
  }
  delete request;
  *state = nullptr;
}

std::optional<Answer> MetricsExporter::Server::Route(ExporterRequest& request,
                                                     MHD_Connection* connection,
                                                     const std::string& url) {
  if (url == "/") return Answer{MHD_HTTP_OK, "text/html; charset=utf-8", kPage};
  if (url != "/metrics" && url != "/probe") {
    return Refuse(MHD_HTTP_NOT_FOUND,
                  "no page " + url + ": try /metrics or /probe?target=HOST:PORT");
  }
  if (const char* timeout =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, kTimeoutHeader)) {
    request.scrape_timeout = ParseScrapeTimeout(timeout);
    if (!request.scrape_timeout) {
      return Refuse(MHD_HTTP_BAD_REQUEST,
                    std::string(kTimeoutHeader) + " is no number of seconds: '" + timeout + "'");
    }
  }
  if (url == "/metrics") {
    request.targets = Servers();
  } else {
    const char* target = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "target");
    if (!target || !*target) {
      return Refuse(MHD_HTTP_BAD_REQUEST, "/probe needs a target: /probe?target=HOST:PORT");
    }
    // A configured server is known by its address as the list gives it, so
    // no name from a request is ever looked up unless any target may be.
    for (const TServerAddress& server : Servers()) {
      if (FormatAddressText(server.ip, server.port) == target) {
        request.targets = {server};
        break;
      }
    }
    if (request.targets.empty()) {
      if (!config_.allow_any_target) {
        return Refuse(MHD_HTTP_FORBIDDEN, std::string("target ") + target +
                                              " is not a configured server (start the exporter "
                                              "with --allow-any-target to probe any)");
      }
      request.target_text = target;
    }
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
  if (!request.target_text.empty()) {
    TServerAddress target;
    if (!ParseAddressText(request.target_text, SystemResolver(), &target.ip, &target.port)) {
      return Refuse(MHD_HTTP_BAD_REQUEST,
                    "cannot use target '" + request.target_text + "' (expected HOST:PORT)");
    }
    request.targets = {target};
  }
  QueryOptions options = config_.query;
  if (request.scrape_timeout) options = FitIntoScrape(options, *request.scrape_timeout, start);
  options.cancel = &cancel_;
  netconnection_t connection;
  if (!OpenEndpoint(connection, 0)) {
    return Refuse(MHD_HTTP_INTERNAL_SERVER_ERROR,
                  std::string("cannot open a UDP socket: ") + std::strerror(errno));
  }
  const std::vector<QueryResult> results = QueryServers(connection, request.targets, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {MHD_HTTP_OK, kMetricsType, FormatMetrics(results, took.count())};
}

const std::vector<TServerAddress>& MetricsExporter::Server::Servers() {
  if (config_.list_file.empty()) return config_.addresses;
  std::vector<TServerAddress> list;
  try {
    ReadAddressList(config_.list_file, &list);
    last_good_list_ = std::move(list);
    last_list_error_.clear();
  } catch (const EInOutError& e) {
    // Keep asking the servers last read, and say so once per new trouble.
    if (last_list_error_ != e.what()) {
      last_list_error_ = e.what();
      std::fprintf(stderr, "drelmar-query: %s: %s; asking the servers it listed before\n",
                   config_.list_file.c_str(), e.what());
    }
  }
  return last_good_list_;
}

MetricsExporter::MetricsExporter(ExporterConfig config)
    : server_(std::make_unique<Server>(std::move(config))) {}

MetricsExporter::~MetricsExporter() = default;

std::uint16_t MetricsExporter::Start(const std::string& address, std::uint16_t port) {
  return server_->Start(address, port);
}

void MetricsExporter::Stop() {
  server_->Stop();
}

}  // namespace drelmar
