// drelmar-query --events: what changed on the servers from one round to the
// next, as lines of JSON.
#ifndef DRELMAR_TOOLS_QUERY_EVENTS_H_
#define DRELMAR_TOOLS_QUERY_EVENTS_H_

#include <string>
#include <vector>

#include "query/serverquery.h"

namespace drelmar {

// One change between two rounds of --events. `player` is set for join and
// leave, `from` and `to` for map and name; texts are plain UTF-8.
struct ChangeEvent {
  std::string server;  // host:port as asked
  std::string event;   // up, down, join, leave, map or name
  std::string player;
  std::string from;
  std::string to;
  friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};

// What changed from round `before` to round `after`, servers matched by
// their address. A server is down when it missed every attempt of a round,
// or no longer answers the broadcast entry it answered before; a name on a
// server twice joins and leaves twice.
std::vector<ChangeEvent> ChangesBetween(const std::vector<QueryResult>& before,
                                        const std::vector<QueryResult>& after);

// One event as a line of JSON, stamped with `time` (UTC, ISO 8601).
std::string FormatEvent(const ChangeEvent& event, const std::string& time);

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_EVENTS_H_
