// A small HTTP/1.1 client over a plain TCP socket to 127.0.0.1, for tests
// that must send exactly the bytes they choose, well-formed or not.
#ifndef DRELMAR_TESTS_SUPPORT_HTTP_CLIENT_H_
#define DRELMAR_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace drelmar::testing {

// `text` as a URL's query value: what is not a letter, a digit, '_', '-'
// or '.' as %XX.
inline std::string UrlEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A connected socket to 127.0.0.1:`port`, or -1; from the loopback address
// `from` when one is given (127.0.0.2 is another client on this machine).
inline int ConnectTcp(std::uint16_t port, const char* from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP port that was free a moment ago, for a program that takes its port
// only as a number.
inline std::uint16_t FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(any);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
  ::close(fd);
  return ntohs(any.sin_port);
}

struct HttpReply {
  int status = 0;  // 0: no reply
  std::string head;
  std::string body;
};

// Reads what the server sends on `fd` until it closes the connection or
// `timeout_ms` passes, and parses it as one reply.
inline HttpReply ReadReply(int fd, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string all;
  char chunk[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  HttpReply reply;
  const auto end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
  std::sscanf(all.c_str() + 9, "%d", &reply.status);
  reply.head = all.substr(0, end);
  reply.body = all.substr(end + 4);
  return reply;
}

// The value of the header `name` (any case) in `reply`, if it is there.
inline std::optional<std::string> Header(const HttpReply& reply, const std::string& name) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string head = lower(reply.head);
  const std::string wanted = "\r\n" + lower(name) + ":";
  const auto at = head.find(wanted);
  if (at == std::string::npos) return std::nullopt;
  auto start = at + wanted.size();
  while (start < head.size() && head[start] == ' ') ++start;
  const auto end = head.find("\r\n", start);
  return reply.head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Sends `request` as it stands and returns the reply.
inline HttpReply HttpExchange(std::uint16_t port, const std::string& request) {
  const int fd = ConnectTcp(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  HttpReply reply = ReadReply(fd);
  ::close(fd);
  return reply;
}

// GET `target` with `headers` (each line ending in "\r\n"), the connection
// closed after the reply.
inline HttpReply HttpGet(std::uint16_t port, const std::string& target,
                         const std::string& headers = "") {
  return HttpExchange(
      port,
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

// HttpGet from the loopback address `from` (127.0.0.3 is a third client on
// this machine).
inline HttpReply HttpGetFrom(const char* from, std::uint16_t port, const std::string& target,
                             const std::string& headers = "") {
  const int fd = ConnectTcp(port, from);
  if (fd < 0) return {};
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  HttpReply reply = ReadReply(fd);
  ::close(fd);
  return reply;
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_HTTP_CLIENT_H_
