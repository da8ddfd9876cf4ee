// drelmar-query's rounds: ask the servers once, or again and again with
// --watch, and print each round as a table, JSON or --events lines.
#ifndef DRELMAR_TOOLS_QUERY_ROUNDS_H_
#define DRELMAR_TOOLS_QUERY_ROUNDS_H_

#include <atomic>
#include <string>
#include <vector>

#include "query/options.h"
#include "query/serverquery.h"

namespace drelmar {

// Orders `results` by `key` (ping, name or players; anything else leaves
// them as they are). Silent servers go last, and ties keep their order.
void SortResults(std::vector<QueryResult>& results, const std::string& key);

// Runs the rounds `o` asks for on `targets` through `connection`, printing
// to standard output; `terminal` clears the screen between --watch rounds,
// `colour` draws the colour codes. Stops after one round, or with --watch
// once `interrupted` is set. Returns the exit status of the last round
// printed: 1 when a server did not answer, or with --player nobody matched.
int RunRounds(const QueryToolOptions& o, netconnection_t& connection,
              const std::vector<TServerAddress>& targets, bool terminal, bool colour,
              const std::atomic<bool>& interrupted);

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_ROUNDS_H_
