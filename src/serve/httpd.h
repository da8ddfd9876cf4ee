// The exporter's HTTP plumbing on libmicrohttpd: the listening socket, the
// daemon with its limits, an answer as it goes out with the headers every
// answer carries, and what is read from a request beyond its URL. No page
// is decided here (routes.h), nor who waits for what (exporter.cpp).
#ifndef DRELMAR_SERVE_HTTPD_H_
#define DRELMAR_SERVE_HTTPD_H_

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace drelmar {

inline constexpr char kTextType[] = "text/plain; charset=utf-8";

// One HTTP response to a request: its status, type, body and headers beyond those
// every answer carries.
struct HttpResponse {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  HttpResponse() = default;
  HttpResponse(unsigned status, const char* content_type, std::string body, Headers headers = {})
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

// A refusal: `status` with its one-line reason as the body.
HttpResponse Refuse(unsigned status, const std::string& reason);

// A TCP socket listening on `address` (IPv4 dotted, or "localhost") and
// `port` (0: any free one), with the port it got in `*bound`. Throws
// std::runtime_error saying why it cannot listen.
int ListenOn(const std::string& address, std::uint16_t port, std::uint16_t* bound);

// What a daemon is started with: its callbacks (each given `context`), its
// limits and, for TLS, the PEM texts it starts with, which must outlive it.
struct DaemonSetup {
  void* context = nullptr;
  MHD_AccessHandlerCallback on_request = nullptr;
  MHD_RequestCompletedCallback on_completed = nullptr;
  MHD_NotifyConnectionCallback on_connection = nullptr;
  unsigned connection_limit = 0;
  unsigned per_address_limit = 0;
  const char* key_pem = nullptr;  // null: plain HTTP
  const char* cert_pem = nullptr;
};

// Starts a daemon on the listening socket `fd`, which it then owns, with its
// own thread for the event loop and connections that can be suspended
// while a worker answers them. Null when it cannot start; `fd` is then
// still the caller's.
MHD_Daemon* StartDaemon(int fd, const DaemonSetup& setup);

// Sends `answer` on `connection` with the headers every answer carries: its
// type, no sniffing, the content security policy, no referrer; Allow with
// `allowed_methods` for a 405; and, with a `cors_origin`, the origin it
// allows.
MHD_Result SendAnswer(MHD_Connection* connection, const HttpResponse& answer,
                      const std::string& allowed_methods, const std::string& cors_origin);

// The client's IPv4 address in network order; 0 for any other kind.
std::uint32_t ClientAddress(MHD_Connection* connection);

// The user and password of the request's Authorization header, read as it
// was sent, not as libmicrohttpd's C strings, which end a password at a NUL
// byte and so would pass its prefix. False without a header, or for one
// ParseBasicAuthorization refuses.
bool ReadBasicAuthorization(MHD_Connection* connection, std::string* user, std::string* password);

// Whether the name or the value of an argument of the request's URL holds
// a NUL byte (sent as %00). libmicrohttpd hands each out as a C string,
// which ends there, so "127.0.0.1:27001%00x" would read as that server.
bool ArgumentsHoldNul(MHD_Connection* connection);

}  // namespace drelmar

#endif  // DRELMAR_SERVE_HTTPD_H_
