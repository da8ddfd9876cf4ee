/*
 * Runs the exporter's HTTP side on libmicrohttpd. ListenOn binds and listens on an IPv4 socket,
 * and StartDaemon then gives that socket to the daemon, with limits on connections, memory and
 * idle time. SendAnswer turns an HttpResponse into a queued libmicrohttpd response carrying the
 * headers common to every answer. The other helpers read the client's address, its Basic
 * credentials and any NUL bytes in the URL arguments. ListenOn must run first, and the descriptor
 * passes to the daemon only when StartDaemon succeeds.
 */
#include "serve/httpd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/sockets.h"
#include "serve/passwordcheck.h"
#include "serve/statuspage.h"

namespace drelmar {

namespace {

// Each connection lives in a fixed pool of this size, request line and
// headers included: a larger request gets 431 or 414, never more memory.
constexpr std::size_t kConnectionMemory = 16 * 1024;
// Seconds a connection may stay idle before the daemon closes it (MHD_OPTION_CONNECTION_TIMEOUT).
constexpr unsigned kIdleSeconds = 10;
// Connections waiting for the event loop to take them. A Prometheus opens
// hundreds at once after a stall, and a connection past the backlog has its
// handshake dropped and tried again a second later, then three, then
// seven: a scrape that took seconds before its request was even sent. The
// kernel caps it (net.core.somaxconn, 4,096 since Linux 5.4).
constexpr int kListenBacklog = 1024;

}  // namespace

// The newline ends the body's one line; no headers and no shared_body are set, so `body` is what
// goes out.
HttpResponse Refuse(unsigned status, const std::string& reason) {
  return {status, kTextType, reason + "\n", {}};
}

int ListenOn(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  // "localhost" is the only name mapped; inet_pton does no name look-up, so any other text must
  // already be a dotted IPv4 address.
  const std::string host = address == "localhost" ? "127.0.0.1" : address;
  if (::inet_pton(AF_INET, host.c_str(), &local.sin_addr) != 1) {
    throw std::runtime_error("'" + address + "' is no IPv4 address");
  }
  const std::string where = address + ":" + std::to_string(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
  // SO_REUSEADDR lets a restarted exporter bind the port again while its old connections still
  // linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    // errno is read before CloseSocket runs, which could overwrite it; the socket is closed so a
    // failed bind or listen leaves no open descriptor.
    const std::string why = std::strerror(errno);
    CloseSocket(SocketHandle(static_cast<std::uintptr_t>(fd)));
    throw std::runtime_error("cannot listen on " + where + ": " + why);
  }
  // With port 0 the kernel picks the port, so it is read back from the socket; ntohs turns it from
  // network order.
  sockaddr_in got{};
  socklen_t got_length = sizeof(got);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_length);
  *bound = ntohs(got.sin_port);
  return fd;
}

MHD_Daemon* StartDaemon(int fd, const DaemonSetup& setup) {
  // The internal thread runs the event loop; suspend and resume let a handler park a connection
  // until a worker has its answer.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  // The TLS options travel in an array through MHD_OPTION_ARRAY, so one variadic call serves both
  // plain HTTP and TLS; without a key the array holds only its MHD_OPTION_END.
  std::vector<MHD_OptionItem> tls_options;
  if (setup.key_pem) {
    flags |= MHD_USE_TLS;
    tls_options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(setup.key_pem)});
    tls_options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(setup.cert_pem)});
  }
  tls_options.push_back({MHD_OPTION_END, 0, nullptr});
  // The port argument is 0 because MHD_OPTION_LISTEN_SOCKET makes the daemon use `fd` instead of
  // binding its own. Each callback is paired with setup.context as its closure.
  return MHD_start_daemon(
      flags, 0, nullptr, nullptr, setup.on_request, setup.context, MHD_OPTION_LISTEN_SOCKET,
      static_cast<MHD_socket>(fd), MHD_OPTION_CONNECTION_LIMIT, setup.connection_limit,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, setup.per_address_limit,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleSeconds, MHD_OPTION_NOTIFY_COMPLETED, setup.on_completed, setup.context,
      MHD_OPTION_NOTIFY_CONNECTION, setup.on_connection, setup.context, MHD_OPTION_ARRAY,
      tls_options.data(), MHD_OPTION_END);
}

MHD_Result SendAnswer(MHD_Connection* connection, const HttpResponse& answer,
                      const std::string& allowed_methods, const std::string& cors_origin) {
  MHD_Response* response = nullptr;
  if (answer.shared_body) {
    // The response holds its own reference until it has been sent.
    auto* held = new std::shared_ptr<const std::string>(answer.shared_body);
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*held)->size(), const_cast<char*>((*held)->data()),
        [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, held);
    // When the response cannot be made, the free callback never runs, so the held copy is deleted
    // here.
    if (!response) delete held;
  } else {
    // MUST_COPY copies the body into the response, so `answer` may go away as soon as this
    // returns.
    response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  }
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allowed_methods.c_str());
  }
  // Vary: Origin keeps caches from serving one origin's answer to another.
  if (!cors_origin.empty()) {
    MHD_add_response_header(response, "Access-Control-Allow-Origin", cors_origin.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Origin");
  }
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  // The queued response keeps its own reference, so destroying this handle only lets it be freed
  // once it has been sent.
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return queued;
}

std::uint32_t ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* from =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  // The info may be missing or be an IPv6 address; s_addr is returned as it is, still in network
  // order.
  if (from && from->client_addr && from->client_addr->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(from->client_addr)->sin_addr.s_addr;
  }
  return 0;
}

bool ReadBasicAuthorization(MHD_Connection* connection, std::string* user, std::string* password) {
  const char* authorization = nullptr;
  std::size_t length = 0;
  // The length-taking look-up hands back the value together with its size. The parse runs only
  // when a header was found.
  return MHD_lookup_connection_value_n(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION,
                                       std::strlen(MHD_HTTP_HEADER_AUTHORIZATION), &authorization,
                                       &length) == MHD_YES &&
         ParseBasicAuthorization({authorization, length}, user, password);
}

bool ArgumentsHoldNul(MHD_Connection* connection) {
  bool nul = false;
  // Walks the URL arguments. The callback ORs each find into `nul` and returns MHD_NO at the first
  // NUL, which stops the walk. The value is null for a key sent without "=", so it is checked
  // before memchr.
  MHD_get_connection_values_n(
      connection, MHD_GET_ARGUMENT_KIND,
      [](void* found, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
         std::size_t value_size) {
        const bool here =
            std::memchr(key, '\0', key_size) || (value && std::memchr(value, '\0', value_size));
        *static_cast<bool*>(found) |= here;
        return here ? MHD_NO : MHD_YES;
      },
      &nul);
  return nul;
}

}  // namespace drelmar
