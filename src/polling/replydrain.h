// One pass over the datagrams waiting at an endpoint: each is matched
// against the round before it is parsed, so what answers nothing costs a
// table lookup. The monitor's poll pass and drelmar-query's rounds both
// drain their endpoint this way; what they make of a reply is theirs.
#ifndef DRELMAR_POLLING_REPLYDRAIN_H_
#define DRELMAR_POLLING_REPLYDRAIN_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "polling/netconnection.h"
#include "polling/queryround.h"

namespace drelmar {

// Takes datagrams from `connection` until none waits, `max_datagrams` have
// been taken or `max_replies` of them answered `round`, and calls
// `on_reply(reply, datagram)` for each that answers. The datagram lies where
// the endpoint took it in, valid only during the call; the endpoint's
// sender and arrival are its own (FillServerRow reads them). Returns how
// many replies it handed on.
template <typename OnReply>
int DrainReplies(netconnection_t& connection, QueryRound& round, int max_datagrams, int max_replies,
                 OnReply&& on_reply) {
  int replies = 0;
  for (int taken = 0; taken < max_datagrams && replies < max_replies; ++taken) {
    const std::uint8_t* datagram = nullptr;
    const std::int32_t length = ReceiveDatagramInPlace(connection, &datagram);
    if (length == kNothingWaiting) break;
    // An empty or an over-long datagram is no reply either: dropped like any
    // other, never a reason to leave what waits behind it for later.
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    const std::span<const std::uint8_t> bytes(datagram, size);
    const auto reply = round.Match(connection.sender, bytes);
    if (!reply) continue;
    on_reply(*reply, bytes);
    ++replies;
  }
  return replies;
}

}  // namespace drelmar

#endif  // DRELMAR_POLLING_REPLYDRAIN_H_
