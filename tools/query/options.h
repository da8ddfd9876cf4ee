// drelmar-query's command line: what each option asks for, read into one
// struct before anything is done, so that a wrong line changes nothing.
#ifndef DRELMAR_TOOLS_QUERY_OPTIONS_H_
#define DRELMAR_TOOLS_QUERY_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "addressbook/addresslist.h"
#include "query/serverquery.h"

namespace drelmar {

struct QueryToolOptions {
  std::vector<std::string> addresses;  // HOST:PORT texts, not yet resolved
  std::string list = kAddressListFile;
  bool json = false;
  std::string color = "auto";  // auto, always or never
  std::string sort;            // empty (the order given), ping, name or players
  QueryOptions query;
  int local_port = 0;
  int watch_seconds = 0;
  std::optional<std::string> player;
  bool events = false;
  bool prune = false;
  bool dry_run = false;
  bool force = false;
  bool targets = false;  // --targets: the servers for Prometheus' discovery
  // --serve [ADDR:]PORT
  std::optional<std::string> serve_address;
  std::uint16_t serve_port = 0;
  bool allow_any_target = false;
  std::optional<int> status_every;
  std::optional<std::string> cors;
  std::optional<std::string> web_config;
  bool public_status = false;
  std::optional<std::string> history;
};

// What a command line asks for: the options to run with, or a text to print
// and the status to exit with (--help and --version on standard output with
// 0; a usage error, without the program's name, with 2).
struct ParsedCommandLine {
  QueryToolOptions options;
  std::optional<std::string> print;
  int exit_status = 0;
};
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Writes "drelmar-query: `message`" to standard error and returns 2, the
// status of a usage error or a list that cannot be used.
int ReportError(const std::string& message);

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_OPTIONS_H_
