// Queries a list of servers once each, the way a script wants it: every
// reply is matched to its query by the sender's address and port and by the
// echoed stamp, silent servers are asked again, and queries are paced so a
// long list never bursts.
#ifndef DRELMAR_TOOLS_QUERY_SERVERQUERY_H_
#define DRELMAR_TOOLS_QUERY_SERVERQUERY_H_

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "polling/netconnection.h"
#include "polling/pollstate.h"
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
};

struct QueryResult {
  TServerAddress address;
  bool answered = false;
  int attempts = 0;
  // Filled from the first matching reply; its ping is that attempt's round
  // trip.
  TServerInfo row;
  // With --player: the names of the players that matched, without colour
  // codes (Windows-1251).
  std::vector<std::string> matches;
};

// Queries `targets` through the open `connection`, in order, and returns one
// result per target. Datagrams that match no outstanding query are ignored.
std::vector<QueryResult> QueryServers(netconnection_t& connection,
                                      const std::vector<TServerAddress>& targets,
                                      const QueryOptions& options);

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_SERVERQUERY_H_
