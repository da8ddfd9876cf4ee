#include "query/serverquery.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "addressbook/addresstext.h"
#include "platform/sockets.h"
#include "polling/protocol.h"
#include "polling/queryround.h"
#include "polling/replydrain.h"

namespace drelmar {

namespace {

using Clock = std::chrono::steady_clock;

// A flood of datagrams must not keep the loop from its sends and deadlines:
// at most this many are read between two looks at the clock, about a
// millisecond's work when none of them is a reply.
constexpr int kMaxDatagramsPerWake = 1024;

}  // namespace

std::optional<TServerAddress> ParseTarget(std::string_view text, Resolver& resolver,
                                          std::string* why, bool* unresolved) {
  if (unresolved) *unresolved = false;
  const auto colon = text.find(':');
  const std::string_view host = colon == std::string_view::npos ? "" : text.substr(0, colon);
  const std::string_view port_part =
      colon == std::string_view::npos ? text : text.substr(colon + 1);
  std::int32_t port = 0;
  if (TextToInt32(port_part, &port) && (port < 1 || port > 65535)) {
    *why = "the port must be 1 to 65535";
    return std::nullopt;
  }
  for (const char c : host) {
    if (c <= ' ' || c > '~') {
      *why = "a host is a name or an address in printable ASCII";
      return std::nullopt;
    }
  }
  // Tells a host without an address from a text of the wrong form.
  class Recording final : public Resolver {
   public:
    explicit Recording(Resolver& inner) : inner_(inner) {}
    std::optional<IPv4Address> Resolve(const std::string& name) override {
      std::optional<IPv4Address> found = inner_.Resolve(name);
      failed = !found;
      return found;
    }
    bool failed = false;

   private:
    Resolver& inner_;
  } recording(resolver);
  TServerAddress address;
  if (!ParseAddressText(text, recording, &address.ip, &address.port)) {
    if (recording.failed) {
      *why = "no IPv4 address found for " + std::string(host);
      if (unresolved) *unresolved = true;
    } else {
      *why = "expected HOST:PORT";
    }
    return std::nullopt;
  }
  if (address.ip[0] >= 224 && address.ip[0] <= 239) {
    *why = "a multicast address is no server";
    return std::nullopt;
  }
  return address;
}

std::vector<QueryResult> QueryServers(netconnection_t& connection,
                                      const std::vector<TServerAddress>& targets,
                                      const QueryOptions& options) {
  QueryRound round(options.retries + 1, static_cast<std::uint32_t>(options.timeout_ms));
  InterfaceSource& interfaces = options.interfaces ? *options.interfaces : SystemInterfaces();
  round.Start(targets, interfaces.Subnets());
  // Each target's answers, in the order they came: one, or one per server
  // for a broadcast entry.
  std::vector<std::vector<QueryResult>> answers(round.targets().size());
  TickSource& ticks = *connection.clock;
  // Only ever a query: an exporter runs a round like this on each of its
  // many scrape threads at once.
  std::array<std::uint8_t, kQueryLength> query{};
  std::vector<std::size_t> gone_silent;
  // Each query waits a whole interval after the one before it, measured from
  // when that one really left: a loop that fell behind never catches up in a
  // burst, and query k never leaves before k intervals after the first.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / std::max(1, options.rate)));
  Clock::time_point next_send = Clock::now();

  auto over = [&] {
    return (options.deadline && Clock::now() >= *options.deadline) ||
           (options.cancel && options.cancel->load());
  };
  while (!over()) {
    round.Expire(ticks.Now(), &gone_silent);
    if (round.Finished()) break;
    if (round.HasQueriesToSend() && Clock::now() >= next_send) {
      if (const auto target = round.NextToSend()) {
        const TServerAddress& address = round.targets()[*target].address;
        const std::uint32_t stamp = round.FreshStamp();
        round.Sent(*target, stamp,
                   SendQuery(connection, query.data(), address.ip, address.port, stamp));
        next_send = Clock::now() + interval;
      }
    }

    // Wait for a datagram, the next paced send or the next attempt's end.
    auto wake = Clock::now() + std::chrono::milliseconds(50);
    if (round.HasQueriesToSend()) wake = std::min(wake, next_send);
    if (const auto expiry = round.NextExpiry()) {
      const auto left = std::max(0, static_cast<std::int32_t>(*expiry - ticks.Now()));
      wake = std::min(wake, Clock::now() + std::chrono::milliseconds(left));
    }
    if (options.deadline) wake = std::min(wake, *options.deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
    if (connection.handle == netconnection_t::kNoSocket) break;
    if (!WaitReadable(connection.handle, std::max(wait, std::chrono::milliseconds(0)))) continue;

    DrainReplies(connection, round, kMaxDatagramsPerWake, std::numeric_limits<int>::max(),
                 [&](const QueryRound::Reply& reply, std::span<const std::uint8_t> datagram) {
                   QueryResult& result = answers[reply.target].emplace_back();
                   result.answered = true;
                   FillServerRow(result.row, connection, datagram.data(), datagram.size(),
                                 reply.sent);
                   result.address = reply.sender;
                   // A listed server that answered a broadcast query answered
                   // for itself too.
                   if (const auto own = round.Find(reply.sender);
                       own && *own != reply.target && !round.targets()[*own].broadcast) {
                     answers[*own].push_back(result);
                   }
                 });
  }

  std::vector<QueryResult> results;
  for (std::size_t entry = 0; entry < targets.size(); ++entry) {
    const std::size_t t = *round.Find(targets[entry]);
    const QueryRound::Target& target = round.targets()[t];
    std::vector<QueryResult> found = answers[t];
    if (found.empty()) {
      found.emplace_back().address = target.address;
    } else if (!target.broadcast) {
      found.resize(1);
      found.front().address = target.address;
    }
    for (QueryResult& result : found) {
      result.entry = entry;
      result.attempts = target.attempts;
      results.push_back(std::move(result));
    }
  }
  return results;
}

}  // namespace drelmar
