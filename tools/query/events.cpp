#include "query/events.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "query/format.h"
#include "query/players.h"
#include "text/plaintext.h"

namespace drelmar {

std::vector<ChangeEvent> ChangesBetween(const std::vector<QueryResult>& before,
                                        const std::vector<QueryResult>& after) {
  // Servers are known by their address: a broadcast entry's answers may come
  // and go from one round to the next.
  std::map<std::pair<IPv4Address, std::uint16_t>, const QueryResult*> earlier;
  for (const QueryResult& r : before) earlier.emplace(std::pair(r.address.ip, r.address.port), &r);
  std::set<std::pair<IPv4Address, std::uint16_t>> seen;
  std::vector<ChangeEvent> events;
  for (const QueryResult& now : after) {
    const auto key = std::pair(now.address.ip, now.address.port);
    if (!seen.insert(key).second) continue;  // listed twice: its changes once
    const auto found = earlier.find(key);
    const QueryResult missing;  // a server new to this round was down before
    const QueryResult& old_round = found == earlier.end() ? missing : *found->second;
    const std::string server = ServerText(now);
    if (old_round.answered != now.answered) {
      events.push_back({server, now.answered ? "up" : "down", "", "", ""});
    }
    if (!now.answered) continue;
    // A server that was down had no players and no map: everything it has
    // now is news only when it was up before.
    if (!old_round.answered) continue;
    if (PlainText(old_round.row.name) != PlainText(now.row.name)) {
      events.push_back(
          {server, "name", "", PlainText(old_round.row.name), PlainText(now.row.name)});
    }
    if (PlainText(old_round.row.world) != PlainText(now.row.world)) {
      events.push_back(
          {server, "map", "", PlainText(old_round.row.world), PlainText(now.row.world)});
    }
    // Names as multisets: each copy joins and leaves by itself.
    std::vector<std::string> was = PlayerNames(old_round.row.players);
    std::vector<std::string> is = PlayerNames(now.row.players);
    std::sort(was.begin(), was.end());
    std::sort(is.begin(), is.end());
    std::vector<std::string> left, joined;
    std::set_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(left));
    std::set_difference(is.begin(), is.end(), was.begin(), was.end(), std::back_inserter(joined));
    for (const std::string& name : left) events.push_back({server, "leave", name, "", ""});
    for (const std::string& name : joined) events.push_back({server, "join", name, "", ""});
  }
  // A server that answered a broadcast entry before and is not among its
  // answers now has gone down.
  for (const QueryResult& old_round : before) {
    const auto key = std::pair(old_round.address.ip, old_round.address.port);
    if (old_round.answered && seen.insert(key).second) {
      events.push_back({ServerText(old_round), "down", "", "", ""});
    }
  }
  return events;
}

std::string FormatEvent(const ChangeEvent& event, const std::string& time) {
  nlohmann::ordered_json line;
  line["time"] = time;
  line["server"] = event.server;
  line["event"] = event.event;
  if (event.event == "join" || event.event == "leave") line["player"] = event.player;
  if (event.event == "map" || event.event == "name") {
    line["from"] = event.from;
    line["to"] = event.to;
  }
  return DumpJson(line, -1);
}

}  // namespace drelmar
