// drelmar-query --serve: a Prometheus exporter. GET /metrics asks the
// configured servers at each scrape; GET /probe?target=HOST:PORT asks one
// (Prometheus' multi-target pattern); GET / links both.
//
// Connections are served by one event-driven thread, so slow or idle clients
// hold no thread, and each connection's memory is a fixed pool: a request
// too large for it is refused, not buffered. A request's head must be in
// within a deadline, however slowly it trickles, and one client address may
// not hold every connection. Scrapes run on a few worker threads behind a
// bounded queue; while the queue is full, a scrape gets 503. The list file is
// read only on those threads, and only when it has changed.
#ifndef DRELMAR_TOOLS_QUERY_EXPORTER_H_
#define DRELMAR_TOOLS_QUERY_EXPORTER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serverquery.h"

namespace drelmar {

struct ExporterConfig {
  // The servers: `addresses` as given on the command line, or, when
  // `list_file` is set, that file, read again at each scrape so edits show
  // without a restart.
  std::vector<TServerAddress> addresses;
  std::string list_file;
  // Whether /probe may ask servers that are not configured.
  bool allow_any_target = false;
  QueryOptions query;
  // How long a client may take to send a request's head, from its
  // connection (or its previous answer) on; later, the connection is closed.
  std::chrono::milliseconds head_timeout{5000};
};

class MetricsExporter {
 public:
  explicit MetricsExporter(ExporterConfig config);
  ~MetricsExporter();  // stops
  MetricsExporter(const MetricsExporter&) = delete;
  MetricsExporter& operator=(const MetricsExporter&) = delete;

  // Listens on `address` (IPv4 dotted, or "localhost") and `port`; port 0
  // takes any free one. Returns the port; throws std::runtime_error saying
  // why it cannot listen. A list file is read first: one that cannot be read
  // or used leaves 0 servers, with a line on standard error.
  std::uint16_t Start(const std::string& address, std::uint16_t port);

  // How many servers it asks now.
  std::size_t ServerCount();

  // Ends scrapes in progress, answers those waiting with 503 and closes
  // every connection.
  void Stop();

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_EXPORTER_H_
