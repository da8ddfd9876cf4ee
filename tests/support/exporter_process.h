// drelmar-query --serve as the tests and benchmarks start it: on 127.0.0.1
// at a port of its own choosing, which it names in its first line, and the
// wait for its first status round. Needs DRELMAR_QUERY, the program's path.
#ifndef DRELMAR_TESTS_SUPPORT_EXPORTER_PROCESS_H_
#define DRELMAR_TESTS_SUPPORT_EXPORTER_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/net_helpers.h"

namespace drelmar::testing {

// The port in drelmar-query --serve's first line, "serving
// http(s)://127.0.0.1:PORT/ for N servers", waited for on the output of
// `exporter`, however it was started; the line itself in `line` when one is
// given. 0 when the program wrote no such line in time.
inline std::uint16_t ServingPort(ChildProcess& exporter, std::string* line = nullptr) {
  const auto serving = exporter.WaitForLine("serving ");
  if (!serving) return 0;
  if (line) *line = *serving;
  return static_cast<std::uint16_t>(std::stoi(serving->substr(serving->rfind(':') + 1)));
}

// drelmar-query --serve 127.0.0.1:0 with `arguments` after it (options,
// then servers), `in_child` run as ChildProcess runs it; `serving` is its
// first line and `port` the port in it (ServingPort).
struct Exporter {
  explicit Exporter(const std::vector<std::string>& arguments,
                    const std::function<void()>& in_child = {})
      : process(
            [&] {
              std::vector<std::string> argv = {DRELMAR_QUERY, "--serve", "127.0.0.1:0"};
              argv.insert(argv.end(), arguments.begin(), arguments.end());
              return argv;
            }(),
            "", in_child),
        port(ServingPort(process, &serving)) {}
  ChildProcess process;
  std::string serving;
  std::uint16_t port = 0;
};

// GET /servers.json from the exporter on `port` until it answers 200, as it
// does once its first status round is in (503 before), or `timeout_ms`
// passes; the last reply.
inline HttpReply WaitForFirstRound(std::uint16_t port, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  HttpReply reply = HttpGet(port, "/servers.json");
  while (reply.status != 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the condition
    reply = HttpGet(port, "/servers.json");
  }
  return reply;
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_EXPORTER_PROCESS_H_
