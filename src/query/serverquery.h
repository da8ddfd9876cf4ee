// Queries a list of servers once each, the way a script wants it: replies are
// matched to their queries by polling's QueryRound (only the asked server,
// only an echoed random stamp of this round), silent servers are asked again,
// and queries are paced so a long list never bursts.
#ifndef DRELMAR_QUERY_SERVERQUERY_H_
#define DRELMAR_QUERY_SERVERQUERY_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interfaces.h"
#include "platform/resolver.h"
#include "polling/netconnection.h"
#include "polling/serverinfo.h"

namespace drelmar {

struct QueryOptions {
  int retries = 2;        // further attempts after the first
  int timeout_ms = 1000;  // wait for an answer before the next attempt
  int rate = 2000;        // queries per second, retries included
  // When set, the round ends then, whatever is still unanswered; and it ends
  // as soon as `*cancel` turns true.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::atomic<bool>* cancel = nullptr;
  // Which targets are broadcast entries; the machine's own interfaces when
  // null.
  InterfaceSource* interfaces = nullptr;
};

struct QueryResult {
  // The server: the target as given, or for a broadcast entry the server
  // that answered it.
  TServerAddress address;
  // The index of the target it answers for.
  std::size_t entry = 0;
  bool answered = false;
  int attempts = 0;
  // Filled from the first matching reply; its ping is that attempt's round
  // trip.
  TServerInfo row;
  // With --player: the names of the players that matched, as sent.
  std::vector<std::string> matches;
};

// A server given on a command line or in a web request, "HOST:PORT" as the
// monitor reads it (ParseAddressText), but stricter, as a tool that sends
// where a stranger says should be: the port must be 1 to 65535 as written,
// never taken modulo 65536, the host is printable ASCII (a name is looked up
// as such, never shown raw), and a multicast group is no server. Empty, with
// `*why` saying why, when the text is refused or its host does not resolve;
// `*unresolved`, when given, tells the second from the first.
std::optional<TServerAddress> ParseTarget(std::string_view text, Resolver& resolver,
                                          std::string* why, bool* unresolved = nullptr);

// Queries `targets` through the open `connection` and returns their results
// in the order of `targets`: one for each target, and for a broadcast entry
// one for each server that answered it (or one unanswered result for the
// entry itself). A target listed twice is asked once and reported twice.
std::vector<QueryResult> QueryServers(netconnection_t& connection,
                                      const std::vector<TServerAddress>& targets,
                                      const QueryOptions& options);

}  // namespace drelmar

#endif  // DRELMAR_QUERY_SERVERQUERY_H_
