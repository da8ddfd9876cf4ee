#include "polling/queryround.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/random.h"
#include "polling/protocol.h"

namespace drelmar {

std::uint32_t RandomStamp() {
  // A batch per system call, one pool per thread: the exporter's scrapes
  // query on several.
  constexpr std::size_t kBatch = 64;
  thread_local std::array<std::uint32_t, kBatch> pool;
  thread_local std::size_t left = 0;
  if (left == 0) {
    // Without a random source a forged reply could match any query; only a
    // kernel older than getrandom (3.17) has none.
    if (!FillRandom({reinterpret_cast<std::uint8_t*>(pool.data()), sizeof(pool)})) std::abort();
    left = kBatch;
  }
  return pool[--left];
}

std::int32_t PingBetween(std::uint32_t sent, std::uint32_t arrived) {
  return std::max(static_cast<std::int32_t>(arrived - sent), 0);
}

QueryRound::QueryRound(int attempts, std::uint32_t timeout_ms)
    : attempts_(std::max(1, attempts)), timeout_ms_(timeout_ms), queries_(kMinQuerySlots) {}

void QueryRound::Start(std::span<const TServerAddress> addresses,
                       const std::vector<Subnet>& subnets) {
  targets_.clear();
  by_address_.clear();
  answered_.clear();
  // Room for every server's first attempt at most half full, so a search
  // stops within a slot or two and the table stays small enough for the
  // cache; retries, which are few, make it grow when they must.
  std::size_t slots = kMinQuerySlots;
  while (slots < 2 * addresses.size()) slots *= 2;
  queries_.assign(slots, Query{});
  query_count_ = 0;
  to_send_.clear();
  waiting_.clear();
  for (const TServerAddress& address : addresses) {
    if (!by_address_.emplace(AddressKey(address), targets_.size()).second) continue;
    Target& target = targets_.emplace_back();
    target.address = address;
    target.subnets = SubnetsReachedBy(address.ip, subnets);
    target.broadcast = !target.subnets.empty();
    to_send_.push_back(targets_.size() - 1);
  }
  unsettled_ = targets_.size();
}

std::optional<std::size_t> QueryRound::Find(const TServerAddress& address) const {
  const auto it = by_address_.find(AddressKey(address));
  if (it == by_address_.end()) return std::nullopt;
  return it->second;
}

void QueryRound::Settle(Target& target) {
  if (target.settled) return;
  target.settled = true;
  --unsettled_;
}

void QueryRound::Expire(std::uint32_t now, std::vector<std::size_t>* silent) {
  while (!waiting_.empty() && static_cast<std::int32_t>(now - waiting_.front().ends) >= 0) {
    const Waiting ended = waiting_.front();
    waiting_.pop_front();
    Target& target = targets_[ended.target];
    if (target.settled || ended.attempt != target.attempts) continue;  // answered, or asked again
    if (target.answers > 0) {
      Settle(target);  // a broadcast entry: whoever answers it has answered
    } else if (target.attempts < attempts_) {
      to_send_.push_back(ended.target);
    } else {
      Settle(target);
      silent->push_back(ended.target);
    }
  }
}

std::optional<std::size_t> QueryRound::NextToSend() {
  while (!to_send_.empty()) {
    const std::size_t next = to_send_.front();
    to_send_.pop_front();
    // A server answers a broadcast entry's query while its own waits.
    if (!targets_[next].settled) return next;
  }
  return std::nullopt;
}

QueryRound::Query* QueryRound::FindQuery(std::uint32_t stamp) {
  const std::size_t mask = queries_.size() - 1;
  for (std::size_t slot = stamp & mask;; slot = (slot + 1) & mask) {
    Query& query = queries_[slot];
    if (query.target == kNoTarget) return nullptr;
    if (query.stamp == stamp) return &query;
  }
}

void QueryRound::AddQuery(const Query& query) {
  if (2 * (query_count_ + 1) > queries_.size()) {
    // More attempts than the round made room for: twice the room.
    std::vector<Query> old(2 * queries_.size());
    old.swap(queries_);
    query_count_ = 0;
    for (const Query& q : old) {
      if (q.target != kNoTarget) AddQuery(q);
    }
  }
  const std::size_t mask = queries_.size() - 1;
  std::size_t slot = query.stamp & mask;
  while (queries_[slot].target != kNoTarget) slot = (slot + 1) & mask;
  queries_[slot] = query;
  ++query_count_;
}

std::uint32_t QueryRound::FreshStamp() {
  std::uint32_t stamp;
  do {
    stamp = RandomStamp();
  } while (FindQuery(stamp) != nullptr);
  return stamp;
}

void QueryRound::Sent(std::size_t target, std::uint32_t stamp, std::uint32_t sent) {
  Target& asked = targets_[target];
  ++asked.attempts;
  AddQuery({stamp, static_cast<std::uint32_t>(target), sent});
  waiting_.push_back({target, asked.attempts, sent + timeout_ms_});
}

std::optional<QueryRound::Reply> QueryRound::Match(const TServerAddress& sender,
                                                   std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kReplyInfoOffset) return Drop();
  const Query* query = FindQuery(ReadStamp(datagram, kReplyStampOffset));
  if (!query) return Drop();
  Target& target = targets_[query->target];
  if (!target.broadcast) {
    // The one server asked, and its first answer only.
    if (sender != target.address || target.answers > 0) return Drop();
    ++target.answers;
    Settle(target);
    return Reply{query->target, sender, query->sent};
  }

  // A broadcast entry: any server of its subnets on its port, each once. A
  // listed server that answers it has answered its own entry too: one row
  // for it, and no more queries.
  const bool inside = std::any_of(target.subnets.begin(), target.subnets.end(),
                                  [&](const Subnet& s) { return s.Contains(sender.ip); });
  if (sender.port != target.address.port || !inside) return Drop();
  if (target.answers >= kMaxBroadcastAnswers) return Drop();
  const std::uint64_t key = AddressKey(sender);
  if (const auto own = by_address_.find(key);
      own != by_address_.end() && !targets_[own->second].broadcast) {
    Target& listed = targets_[own->second];
    if (listed.answers > 0) return Drop();
    ++listed.answers;
    Settle(listed);
  } else if (!answered_.insert(key).second) {
    return Drop();
  }
  ++target.answers;
  return Reply{query->target, sender, query->sent};
}

std::optional<std::uint32_t> QueryRound::NextExpiry() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().ends;
}

}  // namespace drelmar
