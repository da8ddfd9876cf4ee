/*
 * Turns drelmar-query's arguments into a ParsedCommandLine. Parse reads the arguments once, in
 * order, checking each value as it reads it, and then checks the options against one another. Any
 * failure throws a UsageError, which ParseCommandLine turns into a text to print with exit status
 * 2. --help and --version return their text at once with status 0, skipping every later argument
 * and check.
 */
#include "query/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "drelmar_build_info.h"
#include "utils/utils.h"

namespace drelmar {

namespace {

// Returned as is in `print` for --help. It repeats defaults and ranges that are set elsewhere,
// such as colour auto and the floor of 5 for --status-every, so the text does not follow a changed
// value on its own.
constexpr char kUsage[] =
    "usage: drelmar-query [options] [HOST:PORT ...]\n"
    "\n"
    "Asks Drelmar game servers for their status: name, map, players, version\n"
    "and ping. Without addresses it asks the servers listed in ./gl.dat.\n"
    "\n"
    "  --list FILE         read the addresses from FILE instead (written only by\n"
    "                      --prune)\n"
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
    "  --targets           print the servers as a target file for Prometheus'\n"
    "                      file_sd_configs, as an exporter's /targets.json gives\n"
    "                      them: each address once, broadcast entries left out\n"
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
    "  --public-status     with --web-config: /, /servers.json and the history\n"
    "                      pages need no password\n"
    "  --history FILE      with --serve: record each status round in the SQLite\n"
    "                      history FILE (made when missing), and show a server's\n"
    "                      past at /history.json, /history.svg and /server, and\n"
    "                      a sparkline on each row of the status page\n"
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

// A command line that cannot be run, and why.
struct UsageError {
  // The reason shown to the user, without the program's name.
  std::string message;
};

// Every usage check ends here. The throw unwinds Parse, so the options read so far are dropped and
// only ParseCommandLine's refusal remains.
[[noreturn]] void Fail(const std::string& message) {
  throw UsageError{message};
}

// Accepts `text` only when TextToInt32 reads it and it lies in [low, high], both ends included.
// For example, ToInt("0", 1, 600000, "--timeout") fails with "bad value for --timeout: '0'".
int ToInt(const std::string& text, int low, int high, const char* option) {
  std::int32_t value = 0;
  if (!TextToInt32(text, &value) || value < low || value > high) {
    Fail(std::string("bad value for ") + option + ": '" + text + "'");
  }
  return value;
}

// Whether `origin` is one a browser sends: "*", or a scheme, a host and
// perhaps a port, with nothing that could end a header line.
bool IsOrigin(const std::string& origin) {
  // The wildcard origin is accepted as it stands.
  if (origin == "*") return true;
  const auto scheme = origin.find("://");
  // Refused when there is no "://" at all, or nothing before it, as in "://host".
  if (scheme == std::string::npos || scheme == 0) return false;
  for (std::size_t i = 0; i < scheme; ++i) {
    // The scheme must be letters only, so "https" passes but "web+x" fails.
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

// A later repeat of an option overwrites the earlier one. Checks between options run only after
// every argument has been read.
ParsedCommandLine Parse(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  QueryToolOptions& o = parsed.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value and moves `i` past it, so the value is not
    // read again as an address. The value is taken whatever it looks like: "--list --json" sets
    // the list to "--json".
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Fail("option " + arg + " needs a value");
      return args[++i];
    };
    // Returns at once, so no argument after it is looked at, even a bad one.
    if (arg == "--help" || arg == "-h") {
      parsed.print = kUsage;
      return parsed;
    } else if (arg == "--version") {
      parsed.print = std::string("drelmar-query ") + DRELMAR_VERSION + " (revision " +
                     DRELMAR_REVISION + ")\n";
      return parsed;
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
      // --timeout runs from 1 ms to 10 minutes, --retries from 0 to 100, and --rate from 1 a
      // second upward.
      o.query.timeout_ms = ToInt(value(), 1, 600000, "--timeout");
    } else if (arg == "--retries") {
      o.query.retries = ToInt(value(), 0, 100, "--retries");
    } else if (arg == "--rate") {
      o.query.rate = ToInt(value(), 1, 10000000, "--rate");
    } else if (arg == "--local-port") {
      // 0 is both the default and "any free port". The later checks treat any nonzero value as the
      // option having been given.
      o.local_port = ToInt(value(), 0, 65535, "--local-port");
    } else if (arg == "--prune") {
      o.prune = true;
    } else if (arg == "--dry-run") {
      o.dry_run = true;
    } else if (arg == "--force") {
      o.force = true;
    } else if (arg == "--targets") {
      o.targets = true;
    } else if (arg == "--serve") {
      std::string port = value();
      o.serve_address = "127.0.0.1";
      if (const auto colon = port.rfind(':'); colon != std::string::npos) {
        o.serve_address = port.substr(0, colon);
        port.erase(0, colon + 1);
      }
      o.serve_port = static_cast<std::uint16_t>(ToInt(port, 0, 65535, "--serve"));
    } else if (arg == "--allow-any-target") {
      o.allow_any_target = true;
    } else if (arg == "--status-every") {
      // At least 5 seconds and at most a day. When unset, the optional stays empty.
      o.status_every = ToInt(value(), 5, 86400, "--status-every");
    } else if (arg == "--cors") {
      o.cors = value();
      if (!IsOrigin(*o.cors)) Fail("--cors takes an origin such as https://example.org, or *");
    } else if (arg == "--web-config") {
      o.web_config = value();
    } else if (arg == "--history") {
      o.history = value();
      // An empty value would set the optional without naming any file.
      if (o.history->empty()) Fail("--history needs a file");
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
  // The first failing cross-check is the one reported. watch_seconds of 0 means --watch was not
  // given, since its own range starts at 1.
  if (o.events && o.watch_seconds == 0) Fail("--events needs --watch SECONDS");
  if ((o.dry_run || o.force) && !o.prune) Fail("--dry-run and --force go with --prune");
  if (o.prune && (!o.addresses.empty() || o.watch_seconds || o.events || o.player)) {
    Fail("--prune works on the list file alone");
  }
  if (o.events && o.player) Fail("--events and --player do not go together");
  // Options that shape a query round or its output are refused with --targets. Addresses and
  // --list stay allowed.
  if (o.targets && (o.prune || o.watch_seconds || o.player || o.json || !o.sort.empty() ||
                    o.serve_address || o.local_port)) {
    Fail("--targets takes addresses or --list, and nothing else");
  }
  // These optionals count as given as soon as they are set, whatever their value.
  if ((o.allow_any_target || o.status_every || o.cors || o.web_config) && !o.serve_address) {
    Fail("--allow-any-target, --status-every, --cors and --web-config go with --serve");
  }
  // The history is made of the status rounds, which only the exporter runs.
  if (o.history && !o.serve_address)
    Fail("--history goes with --serve: it records the status rounds");
  if (o.public_status && !o.web_config) Fail("--public-status goes with --web-config");
  if (o.serve_address &&
      (o.prune || o.watch_seconds || o.player || o.json || !o.sort.empty() || o.local_port)) {
    // Each scrape asks from a port of its own, so scrapes may overlap.
    Fail("--serve takes addresses, --list, the query's timing options and its own");
  }
  return parsed;
}

}  // namespace

// A UsageError becomes a fresh ParsedCommandLine with default options, the message in `print` and
// exit status 2. The caller tells it apart from --help only by that status.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  try {
    return Parse(args);
  } catch (const UsageError& e) {
    ParsedCommandLine refused;
    refused.print = e.message;
    refused.exit_status = 2;
    return refused;
  }
}

// Returns 2 so that a caller can write `return ReportError(...)`, as Prune does.
int ReportError(const std::string& message) {
  std::fprintf(stderr, "drelmar-query: %s\n", message.c_str());
  return 2;
}

}  // namespace drelmar
