// drelmar-query --serve: a Prometheus exporter and a status page. GET
// /metrics asks the configured servers at each scrape; GET
// /probe?target=HOST:PORT asks one (Prometheus' multi-target pattern), and
// GET /targets.json lists them for Prometheus' service discovery; GET
// /servers.json gives the last of the rounds it runs on a fixed beat, and /
// draws that as a page; GET /-/healthy says it is up and asks nothing. With
// a history file, the rounds are recorded, and /history.json, /history.svg
// and /server show a server's past from it, read on threads of their own.
//
// Connections are served by one event-driven thread, so slow or idle clients
// hold no thread, and each connection's memory is a fixed pool: a request
// too large for it is refused, not buffered. A request's head must be in
// within a deadline, however slowly it trickles, one client address may
// hold half of the connections, and when they run short the addresses
// that hold the most make room (watchdog.h). Scrapes run on worker
// threads, more while all are busy, behind a bounded queue; while the queue
// is full, a scrape gets 503. Password checks run on threads of their own,
// which take the client addresses in turn, so the HTTP thread never waits
// on a hash and one address's wrong passwords never hold up another's; the
// list file is read only on workers, only when it has changed.
#ifndef DRELMAR_SERVE_EXPORTER_H_
#define DRELMAR_SERVE_EXPORTER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wallclock.h"
#include "serve/scrape.h"

namespace drelmar {

// The connections served at once, each a descriptor and a fixed pool of
// memory.
inline constexpr unsigned kMaxConnections = 1024;
// Scrapes run on a few threads, more while all are busy, up to this many
// (fewer under a low open-file limit: FitConnectionLimits); as many again
// from each address wait in its line for one, the lines taken in turn, and
// beyond that a scrape is refused with 503 rather than piling up work and
// memory.
inline constexpr unsigned kMaxScrapeThreads = kMaxConnections / 4;
inline constexpr unsigned kMaxWaitingScrapes = kMaxScrapeThreads;
// One client address may hold as many connections as the scrapes taken in
// at once, answered or waiting. A Prometheus scrapes every target of a job
// from one address, and opens a connection for each scrape that is due
// while none of its kept-alive ones is free: after it or the machine
// stalls, its due scrapes come at once, each on a new connection. One past
// the share is closed before its request is read, which Prometheus takes
// for a failed scrape and does not retry, so the share is sized to what
// the exporter can take in. However one address floods, it leaves half the
// connections to the others, and when they run short the addresses that
// hold the most make room (watchdog.h).
inline constexpr unsigned kMaxConnectionsPerAddress = kMaxScrapeThreads + kMaxWaitingScrapes;
// libmicrohttpd stops taking connections at kMaxConnections without asking
// us, so room is made before: past this many, each new connection closes
// one of an address that holds the most, as HeadWatchdog chooses. The margin
// covers the connections its event loop takes in before those cut are
// closed.
inline constexpr unsigned kSoftConnectionLimit = kMaxConnections - 64;
// Beside the connections and the scrape threads' sockets, this many
// descriptors are kept: the listening socket and the event loop's own, the
// status round's socket, the name lookups', the history's, the list and
// web config files, the standard streams. Where the open-file limit cannot
// be raised past them all (1,024, a desktop's stock limit, under a hard
// limit as low), the connections and the scrape threads are fitted to
// what is left: a connection or a scrape that took the last descriptor
// would leave another scrape to fail with "Too many open files".
inline constexpr unsigned kReservedDescriptors = 64;

// The connection limits in force, as libmicrohttpd and the soft limit take
// them, and the scrape threads that fit beside them, each holding one
// socket while it asks.
struct ConnectionLimits {
  unsigned total = kMaxConnections;
  unsigned per_address = kMaxConnectionsPerAddress;
  unsigned soft = kSoftConnectionLimit;
  unsigned scrape_threads = kMaxScrapeThreads;
};

// The limits for a process that may hold `open_files` descriptors (0:
// unknown): the ones above, or, where the connections and the scrape
// threads would not fit beside kReservedDescriptors, as many of both as
// do in the same proportion (16 connections and 4 threads at least), half
// of the connections per address, and the soft limit below by the same
// margin, or by a quarter where that is less.
ConnectionLimits FitConnectionLimits(std::uint64_t open_files);

struct ExporterConfig : ScrapeConfig {
  // How long a client may take to send a request's head, from its
  // connection (or its previous answer) on; later, the connection is closed.
  // A password check still waiting for its turn at the same deadline gets
  // 503 with Retry-After.
  std::chrono::milliseconds head_timeout{5000};
  // The beat of the rounds behind /servers.json; zero runs none, and
  // /servers.json then answers 503.
  std::chrono::seconds status_every{30};
  // When set, answers carry Access-Control-Allow-Origin for this origin, and
  // a browser's OPTIONS pre-check is answered.
  std::string cors_origin;
  // A web-config file: TLS and basic-auth users. Empty: plain HTTP, open.
  std::string web_config_file;
  // With users: / and /servers.json need no password, nor the history pages.
  bool public_status = false;
  // When set, the status rounds are recorded in this history file, and
  // /history.json, /history.svg and /server show them. Empty: none kept.
  std::string history_file;
  // The calendar clock the history is kept by; the system's when null.
  WallClock* clock = nullptr;
};

class MetricsExporter {
 public:
  explicit MetricsExporter(ExporterConfig config);
  ~MetricsExporter();  // stops
  MetricsExporter(const MetricsExporter&) = delete;
  MetricsExporter& operator=(const MetricsExporter&) = delete;

  // Listens on `address` (IPv4 dotted, or "localhost") and `port`; port 0
  // takes any free one. Returns the port; throws std::runtime_error saying
  // why it cannot listen or cannot use the web config. A list file is read
  // first: one that cannot be read or used leaves 0 servers, with a line on
  // standard error; one that does not exist yet lists none.
  std::uint16_t Start(const std::string& address, std::uint16_t port);

  // Reads the web config and the files it names again, for connections
  // from now on. Throws std::runtime_error saying why it cannot, keeping the
  // settings it had; TLS cannot be switched on or off while it runs, nor
  // passwords off (a file cut short by an editor lists no users).
  void Reload();

  // Whether it serves HTTPS.
  bool tls() const;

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

#endif  // DRELMAR_SERVE_EXPORTER_H_
