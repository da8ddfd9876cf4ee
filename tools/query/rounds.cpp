/*
 * Runs drelmar-query's query rounds and prints them. RunRounds asks every target through
 * QueryServers once, or with --watch repeatedly until `interrupted` is set. In the normal path,
 * each round goes through the --player filter, SortResults and the table or JSON formatter. With
 * --events, each round is instead compared with the one before, and every change is printed as a
 * JSON line stamped with UtcNow.
 */
#include "query/rounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include "platform/wallclock.h"
#include "query/events.h"
#include "query/format.h"
#include "query/players.h"
#include "text/plaintext.h"

namespace drelmar {

namespace {

// Now in UTC, as ISO 8601 to the second.
std::string UtcNow() {
  const std::tm utc = UtcCalendar(std::time(nullptr));
  char text[32];
  // The 32-byte buffer holds the 20 characters of YYYY-MM-DDTHH:MM:SSZ and the terminator.
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

void SortResults(std::vector<QueryResult>& results, const std::string& key) {
  auto plain_name = [](const QueryResult& r) { return SortKey(r.row.name); };
  if (key == "ping") {
    // Answered results come before silent ones. Between two silent results this comparison is
    // false both ways, so stable_sort keeps their order.
    std::stable_sort(results.begin(), results.end(),
                     [](const QueryResult& a, const QueryResult& b) {
                       if (a.answered != b.answered) return a.answered;
                       return a.answered && a.row.ping < b.row.ping;
                     });
  } else if (key == "name") {
    std::stable_sort(results.begin(), results.end(),
                     [&](const QueryResult& a, const QueryResult& b) {
                       if (a.answered != b.answered) return a.answered;
                       // Names compare by their SortKey, not their raw text. Silent servers are
                       // also ordered by name among themselves.
                       return plain_name(a) < plain_name(b);
                     });
  } else if (key == "players") {
    std::stable_sort(results.begin(), results.end(),
                     [](const QueryResult& a, const QueryResult& b) {
                       if (a.answered != b.answered) return a.answered;
                       // More players come first.
                       return a.row.cnum > b.row.cnum;
                     });
  }
}

int RunRounds(const QueryToolOptions& o, netconnection_t& connection,
              const std::vector<TServerAddress>& targets, bool terminal, bool colour,
              const std::atomic<bool>& interrupted) {
  int status = 0;
  std::optional<std::vector<QueryResult>> previous;  // --events: the round before
  // --events: rounds start on a fixed beat, however long each takes, so the
  // events of a long run do not drift.
  auto next_round = std::chrono::steady_clock::now();
  do {
    std::vector<QueryResult> results = QueryServers(connection, targets, o.query);
    if (o.events) {
      // A line a change, each flushed, so a pipe gets it at once.
      if (previous) {
        const std::string time = UtcNow();
        for (const ChangeEvent& event : ChangesBetween(*previous, results)) {
          std::fputs(FormatEvent(event, time).c_str(), stdout);
          std::fflush(stdout);
        }
      }
      // The first round only sets this baseline, so it prints nothing.
      previous = std::move(results);
      // The beat advances from the previous beat, not from now. With --watch 10 and a 3 s round,
      // the next round still starts 10 s after this one began.
      next_round += std::chrono::seconds(o.watch_seconds);
      while (std::chrono::steady_clock::now() < next_round && !interrupted) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), next_round - std::chrono::steady_clock::now()));
      }
      // In a do-while, continue jumps to the loop condition, so --events also stops once
      // interrupted.
      continue;
    }
    if (o.player) results = ServersWithPlayer(std::move(results), *o.player);
    SortResults(results, o.sort);
    const bool matches = o.player.has_value();
    const std::string output =
        o.json ? FormatJson(results, matches) : FormatTable(results, colour, matches);
    // With --watch on a terminal, the cursor goes home and the screen is cleared before each
    // redraw.
    if (o.watch_seconds > 0 && terminal) std::fputs("\x1b[H\x1b[2J", stdout);
    std::fputs(output.c_str(), stdout);
    std::fflush(stdout);
    if (o.player) {
      status = results.empty() ? 1 : 0;
    } else {
      status = std::all_of(results.begin(), results.end(),
                           [](const QueryResult& r) { return r.answered; })
                   ? 0
                   : 1;
    }
    // Here the wait starts after printing, so with --watch 10 and a 3 s round, rounds start 13 s
    // apart. The 50 ms steps let an interrupt end the wait within about 50 ms.
    for (int ms = 0; o.watch_seconds > 0 && ms < o.watch_seconds * 1000 && !interrupted; ms += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } while (o.watch_seconds > 0 && !interrupted);
  return status;
}

}  // namespace drelmar
