// One round of status queries, and the only judge of which datagrams answer
// them. A datagram counts only when it comes from a server that this round
// asked and echoes the stamp of a query sent to it in this round; everything
// else (strangers, wrong or stale stamps, a second answer from the same
// server) is dropped before it is parsed. Stamps are random, so nobody who has
// not seen a query can answer it, and each query's send time is kept for the
// ping.
//
// The round also decides when to ask: every server once, then again after a
// time without an answer, up to a number of attempts. When queries leave and
// how many at a time is the caller's: the monitor sends them in batches from
// its timer, drelmar-query paces them. Times are ticks of the endpoint's
// clock, modulo 2^32.
#ifndef DRELMAR_POLLING_QUERYROUND_H_
#define DRELMAR_POLLING_QUERYROUND_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "polling/broadcast.h"
#include "utils/utils.h"

namespace drelmar {

// A stamp from the system's random source. Servers only echo it, so the
// protocol is unchanged, but a stamp can no longer be guessed from the clock.
std::uint32_t RandomStamp();

// Milliseconds from tick `sent` to tick `arrived`, modulo 2^32; never
// negative, even where two clocks' readings meet within a millisecond.
std::int32_t PingBetween(std::uint32_t sent, std::uint32_t arrived);

class QueryRound {
 public:
  // The servers one broadcast entry may bring: more than any LAN party has,
  // and a bound on what a flood of forged answers costs.
  static constexpr int kMaxBroadcastAnswers = 1024;

  // One server of the round: one ip:port, however often the list names it.
  struct Target {
    TServerAddress address;
    // A broadcast entry: every server on its subnet answers it, each from
    // its own address and the entry's port.
    bool broadcast = false;
    // The subnets whose servers may answer a broadcast entry.
    std::vector<Subnet> subnets;
    int attempts = 0;  // queries sent so far
    int answers = 0;   // replies taken: one, or one per sender for a broadcast entry
    // Nothing more is sent to it: it answered, or its last attempt's time is
    // up. Replies to its attempts are still taken until the next round.
    bool settled = false;
    bool silent() const { return settled && answers == 0; }
  };

  // A datagram that answers a query of this round.
  struct Reply {
    std::size_t target;     // the target the query went to
    TServerAddress sender;  // the answering server
    std::uint32_t sent;     // when that query left
  };

  // `attempts` queries at most per target, each given `timeout_ms` to be
  // answered before the next.
  QueryRound(int attempts, std::uint32_t timeout_ms);

  // Starts a new round over `addresses`, each ip:port once in the order of
  // its first entry; an address that reaches one of `subnets` as a whole (see
  // SubnetsReachedBy) is a broadcast entry. Forgets the queries and answers of
  // the round before.
  void Start(std::span<const TServerAddress> addresses, const std::vector<Subnet>& subnets);

  const std::vector<Target>& targets() const { return targets_; }
  // The index of the target at `address`, if the round has one.
  std::optional<std::size_t> Find(const TServerAddress& address) const;

  // Moves on the attempts whose time is up at `now`: a target with attempts
  // left is queued to be asked again, a broadcast entry that has answers is
  // settled, and any other is settled as silent and appended to `silent`.
  void Expire(std::uint32_t now, std::vector<std::size_t>* silent);

  // Whether a query waits to be sent.
  bool HasQueriesToSend() const { return !to_send_.empty(); }
  // The next target to ask, first attempts in list order before retries as
  // their turn comes; nothing when no query waits.
  std::optional<std::size_t> NextToSend();
  // A random stamp that no query of this round carries yet.
  std::uint32_t FreshStamp();
  // Records a query with `stamp` sent to `target` at tick `sent`.
  void Sent(std::size_t target, std::uint32_t stamp, std::uint32_t sent);

  // The reply that a datagram from `sender` is, or nothing: shorter than a
  // reply's head, a stamp of no query of this round, a sender that query did
  // not go to (for a broadcast entry: another port, or an address outside its
  // subnets), a server that has answered already, or one answer more than a
  // broadcast entry takes (kMaxBroadcastAnswers). What is not a reply is
  // counted in dropped().
  std::optional<Reply> Match(const TServerAddress& sender, std::span<const std::uint8_t> datagram);

  // Whether every target is settled.
  bool Finished() const { return unsettled_ == 0; }
  // When the earliest attempt still waiting runs out; nothing when none waits.
  std::optional<std::uint32_t> NextExpiry() const;

  // Datagrams that were no reply, over every round so far.
  std::uint64_t dropped() const { return dropped_; }

 private:
  // The queries of the round by stamp, in an open-addressed table: a
  // datagram's stamp is looked up once, in memory that stays in the cache,
  // and random stamps spread over the slots by themselves.
  struct Query {
    std::uint32_t stamp = 0;
    std::uint32_t target = kNoTarget;  // kNoTarget: a free slot
    std::uint32_t sent = 0;
  };
  static constexpr std::uint32_t kNoTarget = 0xFFFFFFFFu;
  static constexpr std::size_t kMinQuerySlots = 16;  // a power of two
  Query* FindQuery(std::uint32_t stamp);
  void AddQuery(const Query& query);
  struct Waiting {
    std::size_t target;
    int attempt;
    std::uint32_t ends;
  };

  void Settle(Target& target);
  std::optional<Reply> Drop() {
    ++dropped_;
    return std::nullopt;
  }

  int attempts_;
  std::uint32_t timeout_ms_;
  std::vector<Target> targets_;
  std::unordered_map<std::uint64_t, std::size_t> by_address_;
  std::vector<Query> queries_;  // a power of two in size, never more than half full
  std::size_t query_count_ = 0;
  // Servers that answered a broadcast entry and are not listed by
  // themselves; a listed server's answer is its target's.
  std::unordered_set<std::uint64_t> answered_;
  std::deque<std::size_t> to_send_;
  std::deque<Waiting> waiting_;  // in the order sent, so also in the order they end
  std::size_t unsettled_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace drelmar

#endif  // DRELMAR_POLLING_QUERYROUND_H_
