/*
 * Sends one status query per target, paced to options.rate, and sends it again when it times out,
 * up to options.retries more times. A reply is matched by its sender's address and port, and by a
 * stamp it echoes from one of that target's queries. It stops when every target has answered or
 * run out of attempts, or when options.deadline passes or options.cancel is set. Targets left open
 * then stay unanswered, with `attempts` counting their sends.
 */
#include "serverquery.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "polling/protocol.h"

namespace drelmar {

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  std::size_t target;
  int attempt;
  Clock::time_point deadline;
};

}  // namespace

std::vector<QueryResult> QueryServers(netconnection_t& connection,
                                      const std::vector<TServerAddress>& targets,
                                      const QueryOptions& options) {
  std::vector<QueryResult> results(targets.size());
  std::vector<std::vector<std::uint32_t>> stamps(targets.size());
  std::vector<bool> finished(targets.size(), false);
  // Repeated entries for one address share a key. A reply fills the first unfinished one whose
  // stamps match.
  std::map<std::pair<IPv4Address, std::uint16_t>, std::vector<std::size_t>> by_sender;
  std::deque<std::size_t> to_send;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    results[i].address = targets[i];
    by_sender[{targets[i].ip, targets[i].port}].push_back(i);
    to_send.push_back(i);
  }
  std::deque<Pending> pending;  // in send order, so also in deadline order
  std::vector<std::uint8_t> buffer(kDatagramBufferSize);
  std::size_t open = targets.size();
  const auto timeout = std::chrono::milliseconds(options.timeout_ms);
  // Each query waits a whole interval after the one before it, measured from
  // when that one really left: a loop that fell behind never catches up in a
  // burst, and query k never leaves before k intervals after the first.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / std::max(1, options.rate)));
  // The interval between sends is 1/rate seconds: a rate of 2000 gives 0.5 ms. max(1, ...) keeps a
  // rate of 0 from dividing by zero.
  Clock::time_point next_send = Clock::now();

  auto over = [&] {
    return (options.deadline && Clock::now() >= *options.deadline) ||
           (options.cancel && options.cancel->load());
  };
  while (open > 0 && !over()) {
    if (!to_send.empty() && Clock::now() >= next_send) {
      const std::size_t i = to_send.front();
      to_send.pop_front();
      SendQuery(connection, buffer.data(), targets[i].ip, targets[i].port);
      const auto sent_at = Clock::now();
      next_send = sent_at + interval;
      stamps[i].push_back(ReadStamp({buffer.data(), kQueryLength}, kQueryStampOffset));
      ++results[i].attempts;
      pending.push_back({i, results[i].attempts, sent_at + timeout});
    }

    // Attempts whose time is up: ask again, or give up.
    while (!pending.empty() && pending.front().deadline <= Clock::now()) {
      const Pending expired = pending.front();
      pending.pop_front();
      // Skips the expiry when the target has already answered, or when a later attempt has taken
      // this one's place.
      if (finished[expired.target] || expired.attempt != results[expired.target].attempts) continue;
      // With retries 2, attempts 1, 2 and 3 are sent. After the third expires, 3 > 2 and the
      // target is given up.
      if (results[expired.target].attempts <= options.retries) {
        to_send.push_back(expired.target);
      } else {
        finished[expired.target] = true;
        --open;
      }
    }
    if (open == 0) break;

    // Wait for a datagram, the next paced send or the next deadline.
    auto wake = Clock::now() + std::chrono::milliseconds(50);
    if (!to_send.empty()) wake = std::min(wake, next_send);
    if (!pending.empty()) wake = std::min(wake, pending.front().deadline);
    if (options.deadline) wake = std::min(wake, *options.deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
    pollfd socket{connection.handle, POLLIN, 0};
    // Bounds the wait by the next send or deadline, and by 50 ms at most. A negative wait polls
    // without blocking.
    if (connection.handle == netconnection_t::kNoSocket ||
        ::poll(&socket, 1, static_cast<int>(std::max<long>(0, wait.count()))) <= 0) {
      if (connection.handle == netconnection_t::kNoSocket) break;
      continue;
    }

    // At most 1024 datagrams per wake, so a flood cannot hold off the sends and expiries.
    for (int n = 0; n < 1024; ++n) {
      const std::int32_t length = ReceiveDatagram(connection, buffer.data(), kReceiveCapacity);
      if (length < 0) break;
      // Too short to hold the stamp.
      if (static_cast<std::size_t>(length) < kReplyInfoOffset) continue;  // no stamp to match
      const auto candidates = by_sender.find({connection.sender.ip, connection.sender.port});
      if (candidates == by_sender.end()) continue;  // a stranger
      const std::uint32_t stamp =
          ReadStamp({buffer.data(), static_cast<std::size_t>(length)}, kReplyStampOffset);
      for (std::size_t i : candidates->second) {
        if (finished[i]) continue;
        // Only a stamp from one of this target's own attempts counts, so a late answer to any of
        // its attempts is accepted.
        if (std::find(stamps[i].begin(), stamps[i].end(), stamp) == stamps[i].end()) continue;
        FillServerRow(results[i].row, connection, buffer.data(), static_cast<std::size_t>(length));
        results[i].answered = true;
        finished[i] = true;
        --open;
        break;
      }
    }
  }
  return results;
}

}  // namespace drelmar
