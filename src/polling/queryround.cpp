#include "polling/queryround.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "polling/protocol.h"

#if defined(__linux__)
#include <sys/random.h>
#else
#include <stdlib.h>
#endif

namespace drelmar {

namespace {

std::uint64_t AddressKey(const TServerAddress& address) {
  std::uint64_t key = 0;
  for (std::uint8_t octet : address.ip) key = key << 8 | octet;
  return key << 16 | address.port;
}

// Fills `bytes` from the kernel's random source.
void FillRandom(std::span<std::uint8_t> bytes) {
#if defined(__linux__)
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Only a kernel older than getrandom (3.17) gets here.
      std::abort();
    }
  }
#else
  arc4random_buf(bytes.data(), bytes.size());
#endif
}

}  // namespace

std::uint32_t RandomStamp() {
  // A batch per system call, one pool per thread: the exporter's scrapes
  // query on several.
  constexpr std::size_t kBatch = 64;
  thread_local std::array<std::uint32_t, kBatch> pool;
  thread_local std::size_t left = 0;
  if (left == 0) {
    FillRandom({reinterpret_cast<std::uint8_t*>(pool.data()), sizeof(pool)});
    left = kBatch;
  }
  return pool[--left];
}

std::int32_t PingBetween(std::uint32_t sent, std::uint32_t arrived) {
  return std::max(static_cast<std::int32_t>(arrived - sent), 0);
}

QueryRound::QueryRound(int attempts, std::uint32_t timeout_ms)
    : attempts_(std::max(1, attempts)), timeout_ms_(timeout_ms) {}

void QueryRound::Start(std::span<const TServerAddress> addresses,
                       std::span<const IPv4Address> broadcasts) {
  targets_.clear();
  by_address_.clear();
  queries_.clear();
  answered_.clear();
  to_send_.clear();
  waiting_.clear();
  for (const TServerAddress& address : addresses) {
    if (!by_address_.emplace(AddressKey(address), targets_.size()).second) continue;
    Target& target = targets_.emplace_back();
    target.address = address;
    target.broadcast =
        std::find(broadcasts.begin(), broadcasts.end(), address.ip) != broadcasts.end();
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

std::uint32_t QueryRound::FreshStamp() {
  std::uint32_t stamp;
  do {
    stamp = RandomStamp();
  } while (queries_.contains(stamp));
  return stamp;
}

void QueryRound::Sent(std::size_t target, std::uint32_t stamp, std::uint32_t sent) {
  Target& asked = targets_[target];
  ++asked.attempts;
  queries_[stamp] = {target, sent};
  waiting_.push_back({target, asked.attempts, sent + timeout_ms_});
}

std::optional<QueryRound::Reply> QueryRound::Match(const TServerAddress& sender,
                                                   std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kReplyInfoOffset) return Drop();
  const auto query = queries_.find(ReadStamp(datagram, kReplyStampOffset));
  if (query == queries_.end()) return Drop();
  Target& target = targets_[query->second.target];
  const bool asked =
      target.broadcast ? sender.port == target.address.port : sender == target.address;
  const std::uint64_t key = AddressKey(sender);
  if (!asked || !answered_.insert(key).second) return Drop();

  ++target.answers;
  if (!target.broadcast) Settle(target);
  // A listed server that answers a broadcast query has answered its own
  // entry too: one row for it, and no more queries.
  if (const auto own = by_address_.find(key);
      own != by_address_.end() && own->second != query->second.target) {
    Target& listed = targets_[own->second];
    if (!listed.broadcast) {
      ++listed.answers;
      Settle(listed);
    }
  }
  return Reply{query->second.target, sender, query->second.sent};
}

std::optional<std::uint32_t> QueryRound::NextExpiry() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().ends;
}

}  // namespace drelmar
