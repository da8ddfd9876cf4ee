// drelmar-query: asks Drelmar game servers for their status from the command
// line and prints what the monitor would show, as a table or as JSON.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "addressbook/addresslist.h"
#include "addressbook/resolver.h"
#include "drelmar_build_info.h"
#include "exporter.h"
#include "format.h"
#include "serverquery.h"

namespace {

using namespace drelmar;

constexpr char kUsage[] =
    "usage: drelmar-query [options] [HOST:PORT ...]\n"
    "\n"
    "Asks Drelmar game servers for their status: name, map, players, version\n"
    "and ping. Without addresses it asks the servers listed in ./gl.dat.\n"
    "\n"
    "  --list FILE         read the addresses from FILE instead (never written)\n"
    "  --json              print one JSON document instead of a table\n"
    "  --color WHEN        colour codes as terminal colours: auto (default: when\n"
    "                      standard output is a terminal and NO_COLOR is unset),\n"
    "                      always or never\n"
    "  --sort KEY          ping, name or players (default: the order given)\n"
    "  --timeout MS        wait this long for an answer (default 1000)\n"
    "  --retries N         ask a silent server N more times (default 2)\n"
    "  --rate N            send at most N queries a second (default 2000)\n"
    "  --local-port N      send from this UDP port (default: any free port)\n"
    "  --watch SECONDS     ask again every SECONDS and redraw, until interrupted\n"
    "  --events            with --watch: after the first round, print each change as\n"
    "                      a line of JSON: a server up or down (after every retry\n"
    "                      of a round), a player's join or leave, a new map or name\n"
    "  --prune             ask the list file's servers and write the file back\n"
    "                      without those that answered no attempt; prints what\n"
    "                      it removes. Refused while UDP port 3122 is taken here\n"
    "                      (a running monitor would write its own list over it)\n"
    "  --dry-run           with --prune: only print what would be removed\n"
    "  --force             with --prune: prune even while port 3122 is taken\n"
    "  --player TEXT       show only the servers with a player whose name, without\n"
    "                      colour codes, contains TEXT in any case (Cyrillic too),\n"
    "                      and list the matching players\n"
    "  --serve [ADDR:]PORT  serve over HTTP on ADDR (default 127.0.0.1) until\n"
    "                      interrupted: Prometheus metrics at /metrics, asking\n"
    "                      every server at each scrape, and /probe?target=HOST:PORT\n"
    "                      for one; the last status round at /servers.json and as\n"
    "                      a page at /; /-/healthy to check it is up. Port 0\n"
    "                      takes any free port. The list file may come later\n"
    "  --allow-any-target  with --serve: /probe may ask servers that are not\n"
    "                      configured\n"
    "  --status-every SECONDS  with --serve: ask every server this often for\n"
    "                      /servers.json and the status page at / (default 30,\n"
    "                      at least 5); page visitors never cause a query\n"
    "  --cors ORIGIN       with --serve: let web pages from ORIGIN (such as\n"
    "                      https://example.org, or *) read the answers\n"
    "  --web-config FILE   with --serve: TLS and basic-auth users, in the\n"
    "                      web-config format of Prometheus' exporters; SIGHUP\n"
    "                      reads it again\n"
    "  --public-status     with --web-config: / and /servers.json need no password\n"
    "  --version           show the version and the revision it was built from\n"
    "  --help              show this text\n"
    "\n"
    "A reply counts only when it comes from the address and port that was asked\n"
    "and echoes the random stamp of one of its queries. The ping is the round\n"
    "trip of the attempt that was answered. A broadcast address (255.255.255.255\n"
    "or a subnet's) is answered by every server there, each reported by itself.\n"
    "\n"
    "Exit status: 0 when every server answered, 1 when any did not, 2 for a\n"
    "usage error or an unreadable list. With --player: 0 when anyone matched,\n"
    "1 when nobody did.\n";

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "drelmar-query: %s\n", message.c_str());
  std::exit(2);
}

int ToInt(const char* text, int low, int high, const char* option) {
  std::int32_t value = 0;
  if (!TextToInt32(text, &value) || value < low || value > high) {
    Fail(std::string("bad value for ") + option + ": '" + text + "'");
  }
  return value;
}

struct Options {
  std::vector<std::string> addresses;
  std::string list = kAddressListFile;
  bool json = false;
  std::string color = "auto";
  std::string sort;
  QueryOptions query;
  int local_port = 0;
  int watch_seconds = 0;
  std::optional<std::string> player;
  bool events = false;
  bool prune = false;
  bool dry_run = false;
  bool force = false;
  std::optional<std::string> serve;  // [ADDR:]PORT
  bool allow_any_target = false;
  std::optional<int> status_every;
  std::optional<std::string> cors;
  std::optional<std::string> web_config;
  bool public_status = false;
};

// Whether `origin` is one a browser sends: "*", or a scheme, a host and
// perhaps a port, with nothing that could end a header line.
bool IsOrigin(const std::string& origin) {
  if (origin == "*") return true;
  const auto scheme = origin.find("://");
  if (scheme == std::string::npos || scheme == 0) return false;
  for (std::size_t i = 0; i < scheme; ++i) {
    if (!std::isalpha(static_cast<unsigned char>(origin[i]))) return false;
  }
  const std::string rest = origin.substr(scheme + 3);
  if (rest.empty()) return false;
  for (const char c : rest) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(".-:[]", c) == nullptr) {
      return false;
    }
  }
  return true;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Fail("option " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::printf("drelmar-query %s (revision %s)\n", DRELMAR_VERSION, DRELMAR_REVISION);
      std::exit(0);
    } else if (arg == "--list") {
      o.list = value();
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--color" || arg == "--colour") {
      o.color = value();
      if (o.color != "auto" && o.color != "always" && o.color != "never") {
        Fail("--color takes auto, always or never");
      }
    } else if (arg == "--sort") {
      o.sort = value();
      if (o.sort != "ping" && o.sort != "name" && o.sort != "players") {
        Fail("--sort takes ping, name or players");
      }
    } else if (arg == "--timeout") {
      o.query.timeout_ms = ToInt(value(), 1, 600000, "--timeout");
    } else if (arg == "--retries") {
      o.query.retries = ToInt(value(), 0, 100, "--retries");
    } else if (arg == "--rate") {
      o.query.rate = ToInt(value(), 1, 10000000, "--rate");
    } else if (arg == "--local-port") {
      o.local_port = ToInt(value(), 0, 65535, "--local-port");
    } else if (arg == "--prune") {
      o.prune = true;
    } else if (arg == "--dry-run") {
      o.dry_run = true;
    } else if (arg == "--force") {
      o.force = true;
    } else if (arg == "--serve") {
      o.serve = value();
    } else if (arg == "--allow-any-target") {
      o.allow_any_target = true;
    } else if (arg == "--status-every") {
      o.status_every = ToInt(value(), 5, 86400, "--status-every");
    } else if (arg == "--cors") {
      o.cors = value();
      if (!IsOrigin(*o.cors)) Fail("--cors takes an origin such as https://example.org, or *");
    } else if (arg == "--web-config") {
      o.web_config = value();
    } else if (arg == "--public-status") {
      o.public_status = true;
    } else if (arg == "--events") {
      o.events = true;
    } else if (arg == "--player") {
      o.player = value();
      if (o.player->empty()) Fail("--player needs a name, or a part of one");
    } else if (arg == "--watch") {
      o.watch_seconds = ToInt(value(), 1, 86400, "--watch");
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      Fail("unknown option " + arg + " (see --help)");
    } else {
      o.addresses.push_back(arg);
    }
  }
  if (o.events && o.watch_seconds == 0) Fail("--events needs --watch SECONDS");
  if ((o.dry_run || o.force) && !o.prune) Fail("--dry-run and --force go with --prune");
  if (o.prune && (!o.addresses.empty() || o.watch_seconds || o.events || o.player)) {
    Fail("--prune works on the list file alone");
  }
  if (o.events && o.player) Fail("--events and --player do not go together");
  if ((o.allow_any_target || o.status_every || o.cors || o.web_config) && !o.serve) {
    Fail("--allow-any-target, --status-every, --cors and --web-config go with --serve");
  }
  if (o.public_status && !o.web_config) Fail("--public-status goes with --web-config");
  if (o.serve &&
      (o.prune || o.watch_seconds || o.player || o.json || !o.sort.empty() || o.local_port)) {
    // Each scrape asks from a port of its own, so scrapes may overlap.
    Fail("--serve takes addresses, --list, the query's timing options and its own");
  }
  return o;
}

// Whether a UDP socket on this machine holds the monitor's port, as a running
// monitor does. Read from the kernel's table, so the port is never taken,
// even for a moment, from a monitor that is starting.
bool MonitorPortTaken() {
  std::FILE* table = std::fopen("/proc/net/udp", "r");
  if (!table) {
    // Elsewhere: try the port itself.
    netconnection_t probe;
    return !OpenEndpoint(probe, kLocalPort) && errno == EADDRINUSE;
  }
  char line[512];
  char port[8];
  std::snprintf(port, sizeof(port), ":%04X ", kLocalPort);
  bool taken = false;
  while (!taken && std::fgets(line, sizeof(line), table)) {
    // "  sl  local_address rem_address ...": the local address is the second field.
    const char* local = std::strchr(line, ':');
    if (local && (local = std::strchr(local + 1, ':'))) taken = std::strncmp(local, port, 6) == 0;
  }
  std::fclose(table);
  return taken;
}

// --prune: asks the list file's servers and writes the file back without the
// silent ones, in order, keeping the duplicates of those that answered. The
// file is replaced only when it is still the one that was asked about, and
// what was removed is said only once it is gone.
int Prune(const Options& o, netconnection_t& connection, const std::vector<TServerAddress>& list,
          const std::vector<std::uint8_t>& read) {
  const std::string taken = "UDP port " + std::to_string(kLocalPort) +
                            " is taken: a running monitor would write its own list over " + o.list +
                            " when it closes (close it, or give --force)";
  if (!o.force && !o.dry_run && MonitorPortTaken()) Fail(taken);
  // An entry stays when anything answered it: its server, or for a
  // broadcast entry any server on its subnet.
  std::vector<bool> answered(list.size(), false);
  for (const QueryResult& r : QueryServers(connection, list, o.query)) {
    if (r.answered) answered[r.entry] = true;
  }
  std::vector<TServerAddress> kept;
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (answered[i]) {
      kept.push_back(list[i]);
    } else {
      removed.push_back(FormatAddressText(list[i].ip, list[i].port));
    }
  }
  auto say = [&](const char* what) {
    for (const std::string& address : removed) std::printf("%s %s\n", what, address.c_str());
    std::fflush(stdout);
  };
  if (o.dry_run) {
    say("would remove");
    return 0;
  }
  if (removed.empty()) return 0;
  // The round took its time: a monitor may have started, or the list been
  // edited, since. Either way the file is not ours to replace now.
  if (!o.force && MonitorPortTaken()) Fail(taken + "; nothing was removed");
  std::vector<std::uint8_t> now;
  try {
    now = ReadListFile(o.list);
  } catch (const EInOutError& e) {
    Fail(o.list + ": " + e.what() + "; nothing was removed");
  }
  if (now != read) Fail(o.list + " changed while its servers were asked; nothing was removed");
  try {
    SaveAddressList(kept, o.list);
  } catch (const EInOutError& e) {
    std::string where;
    try {
      where = "; the pruned list was kept in " + SaveRecoveryList(kept);
    } catch (const EInOutError&) {
    }
    Fail(o.list + ": " + e.what() + "; nothing was removed" + where);
  }
  say("removed");
  return 0;
}

// --serve: answers scrapes until SIGINT or SIGTERM; SIGHUP reads the web
// config again.
int Serve(const Options& o, const std::vector<TServerAddress>& targets) {
  std::string address = "127.0.0.1";
  std::string port_text = *o.serve;
  if (const auto colon = port_text.rfind(':'); colon != std::string::npos) {
    address = port_text.substr(0, colon);
    port_text.erase(0, colon + 1);
  }
  const auto port = static_cast<std::uint16_t>(ToInt(port_text.c_str(), 0, 65535, "--serve"));

  // Taken by sigwait below, on no other thread: the server's threads start
  // with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ExporterConfig config;
  config.addresses = targets;
  if (o.addresses.empty()) config.list_file = o.list;
  config.allow_any_target = o.allow_any_target;
  config.query = o.query;
  if (o.status_every) config.status_every = std::chrono::seconds(*o.status_every);
  config.cors_origin = o.cors.value_or("");
  config.web_config_file = o.web_config.value_or("");
  config.public_status = o.public_status;
  MetricsExporter exporter(std::move(config));
  std::uint16_t bound = 0;
  try {
    bound = exporter.Start(address, port);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  const bool waiting_for_list = o.addresses.empty() && ::access(o.list.c_str(), F_OK) != 0;
  std::printf("serving %s://%s:%u/ for %zu servers%s\n", exporter.tls() ? "https" : "http",
              address.c_str(), static_cast<unsigned>(bound), exporter.ServerCount(),
              waiting_for_list ? (" (" + o.list + " does not exist yet)").c_str() : "");
  std::fflush(stdout);
  int signal = 0;
  while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) {
    if (!o.web_config) continue;
    try {
      exporter.Reload();
      std::fprintf(stderr, "drelmar-query: read %s again\n", o.web_config->c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "drelmar-query: %s; keeping the settings it had\n", e.what());
    }
  }
  exporter.Stop();
  return 0;
}

// Now in UTC, as ISO 8601 to the second.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The servers given on the command line; without any, none here: the
// list file is read by whoever needs it.
std::vector<TServerAddress> Targets(const Options& o) {
  std::vector<TServerAddress> targets;
  for (const std::string& text : o.addresses) {
    std::string why;
    const auto address = ParseTarget(text, SystemResolver(), &why);
    if (!address) Fail("cannot use address '" + text + "': " + why);
    targets.push_back(*address);
  }
  return targets;
}

// The list file's bytes, for the commands that ask its servers.
std::vector<std::uint8_t> ListFileBytes(const Options& o) {
  if (::access(o.list.c_str(), F_OK) != 0) {
    Fail("no addresses given and " + o.list + " does not exist");
  }
  try {
    return ReadListFile(o.list);
  } catch (const EInOutError& e) {
    Fail(o.list + ": " + e.what());
  }
}

// The servers of the list file's `bytes`: a damaged list is not guessed at.
std::vector<TServerAddress> ListedServers(const Options& o,
                                          const std::vector<std::uint8_t>& bytes) {
  const DecodedAddressList list = DecodeAddressList(bytes);
  if (list.cut) Fail(o.list + ": " + EInOutError::ReadBeyondEndOfFile().what());
  if (list.addresses.empty()) Fail(o.list + " lists no servers");
  return list.addresses;
}

void Sort(std::vector<QueryResult>& results, const std::string& key) {
  auto plain_name = [](const QueryResult& r) { return SortKey(r.row.name); };
  if (key == "ping") {
    std::stable_sort(results.begin(), results.end(),
                     [](const QueryResult& a, const QueryResult& b) {
                       if (a.answered != b.answered) return a.answered;
                       return a.answered && a.row.ping < b.row.ping;
                     });
  } else if (key == "name") {
    std::stable_sort(results.begin(), results.end(),
                     [&](const QueryResult& a, const QueryResult& b) {
                       if (a.answered != b.answered) return a.answered;
                       return plain_name(a) < plain_name(b);
                     });
  } else if (key == "players") {
    std::stable_sort(results.begin(), results.end(),
                     [](const QueryResult& a, const QueryResult& b) {
                       if (a.answered != b.answered) return a.answered;
                       return a.row.cnum > b.row.cnum;
                     });
  }
}

volatile sig_atomic_t g_interrupted = 0;

}  // namespace

int main(int argc, char** argv) {
  // A full disk or a file-size limit must show up as a failed write, not end
  // the program halfway through a save.
  ::signal(SIGXFSZ, SIG_IGN);
  const Options options = Parse(argc, argv);
  std::vector<TServerAddress> targets = Targets(options);
  // An exporter may start before its list is written.
  if (options.serve) return Serve(options, targets);
  std::vector<std::uint8_t> list_bytes;  // the file as it was read
  if (targets.empty()) {
    list_bytes = ListFileBytes(options);
    targets = ListedServers(options, list_bytes);
  }
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  const bool colour = options.color == "always" ||
                      (options.color == "auto" && terminal && std::getenv("NO_COLOR") == nullptr);

  netconnection_t connection;
  if (!OpenEndpoint(connection, static_cast<std::uint16_t>(options.local_port))) {
    Fail("cannot open UDP port " + std::to_string(options.local_port) + ": " +
         std::strerror(errno));
  }
  if (options.prune) return Prune(options, connection, targets, list_bytes);
  if (options.watch_seconds > 0) {
    ::signal(SIGINT, [](int) { g_interrupted = 1; });
    ::signal(SIGTERM, [](int) { g_interrupted = 1; });
  }

  int status = 0;
  std::optional<std::vector<QueryResult>> previous;  // --events: the round before
  // --events: rounds start on a fixed beat, however long each takes, so the
  // events of a long run do not drift.
  auto next_round = std::chrono::steady_clock::now();
  do {
    std::vector<QueryResult> results = QueryServers(connection, targets, options.query);
    if (options.events) {
      // A line a change, each flushed, so a pipe gets it at once.
      if (previous) {
        const std::string time = UtcNow();
        for (const ChangeEvent& event : ChangesBetween(*previous, results)) {
          std::fputs(FormatEvent(event, time).c_str(), stdout);
          std::fflush(stdout);
        }
      }
      previous = std::move(results);
      next_round += std::chrono::seconds(options.watch_seconds);
      while (std::chrono::steady_clock::now() < next_round && !g_interrupted) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), next_round - std::chrono::steady_clock::now()));
      }
      continue;
    }
    bool anyone = false;
    if (options.player) {
      // Only the servers where somebody matched.
      std::vector<QueryResult> matched;
      for (QueryResult& r : results) {
        if (!r.answered) continue;
        r.matches = MatchingPlayers(r.row.players, *options.player);
        if (!r.matches.empty()) matched.push_back(std::move(r));
      }
      results = std::move(matched);
      anyone = !results.empty();
    }
    Sort(results, options.sort);
    const bool matches = options.player.has_value();
    const std::string output =
        options.json ? FormatJson(results, matches) : FormatTable(results, colour, matches);
    if (options.watch_seconds > 0 && terminal) std::fputs("\x1b[H\x1b[2J", stdout);
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);
    if (options.player) {
      status = anyone ? 0 : 1;
    } else {
      status = std::all_of(results.begin(), results.end(),
                           [](const QueryResult& r) { return r.answered; })
                   ? 0
                   : 1;
    }
    for (int ms = 0;
         options.watch_seconds > 0 && ms < options.watch_seconds * 1000 && !g_interrupted;
         ms += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } while (options.watch_seconds > 0 && !g_interrupted);
  return status;
}
