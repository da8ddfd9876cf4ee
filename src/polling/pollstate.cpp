#include "polling/pollstate.h"

#include <algorithm>

namespace drelmar {

PollState::PollState()
    : buffer(kDatagramBufferSize, 0),
      interfaces(&SystemInterfaces()),
      round_(kMaxAttempts, kAttemptTimeoutMs) {}

void PollState::AddServerAddress(const TServerAddress& address) {
  addresses.push_back(address);
}

std::int32_t PollState::FindServerAddress(const IPv4Address& ip, std::uint16_t port) const {
  for (std::int32_t i = 0; i < addressCount(); ++i) {
    if (addresses[i].ip == ip && addresses[i].port == port) return i;
  }
  return -1;
}

void PollState::DeleteServerAddress(std::int32_t index) {
  if (index < 0 || index >= addressCount()) return;
  addresses.erase(addresses.begin() + index);
}

void PollState::RemoveServerAddress(const IPv4Address& ip, std::uint16_t port) {
  DeleteServerAddress(FindServerAddress(ip, port));
}

void PollState::RefreshServers() {
  ++refreshes_;
  rows.clear();
  silent_rows_ = 0;
  // Interfaces come and go (a laptop joins a network), so they are looked at
  // anew each time.
  round_.Start(addresses, interfaces->Subnets());
  // A row per server at least: a burst of answers never moves the rows.
  rows.reserve(round_.targets().size());
  SendQueries(kMaxQueriesPerPass);
}

void PollState::SendQueries(int count) {
  for (; count > 0; --count) {
    const auto target = round_.NextToSend();
    if (!target) return;
    const TServerAddress& address = round_.targets()[*target].address;
    const std::uint32_t stamp = round_.FreshStamp();
    round_.Sent(*target, stamp,
                SendQuery(connection, buffer.data(), address.ip, address.port, stamp));
  }
}

void PollState::AddAnsweredRow(TServerInfo row, std::size_t target) {
  const QueryRound::Target& entry = round_.targets()[target];
  const bool listed = round_.Find(row.address()).has_value();
  if (silent_rows_ == 0) {
    // The usual case, and the one a burst of answers takes: no search.
    if (listed || rowCount() < kMaxRowsOfBroadcasts) rows.push_back(std::move(row));
    return;
  }
  auto silent_row_of = [&](const TServerAddress& address) {
    return std::find_if(rows.begin(), rows.end(),
                        [&](const TServerInfo& r) { return r.silent && r.address() == address; });
  };
  // A silent row of the same server, or else of the broadcast entry the
  // answer belongs to, becomes this row where it stands. A broadcast entry
  // that has an answer has no silent row left either way.
  auto place = silent_row_of(row.address());
  if (place == rows.end()) place = silent_row_of(entry.address);
  if (place != rows.end()) {
    *place = std::move(row);
    --silent_rows_;
    if (const auto entry_row = silent_row_of(entry.address); entry_row != rows.end()) {
      rows.erase(entry_row);
      --silent_rows_;
    }
    return;
  }
  if (!listed && rowCount() >= kMaxRowsOfBroadcasts) return;
  // Answered rows stay before the silent ones.
  const auto first_silent =
      std::find_if(rows.begin(), rows.end(), [](const TServerInfo& r) { return r.silent; });
  rows.insert(first_silent, std::move(row));
}

void PollState::PollReplies() {
  int made = 0;
  for (int taken = 0; taken < kMaxDatagramsPerPass && made < kMaxRowsPerPass; ++taken) {
    const std::uint8_t* datagram = nullptr;
    const std::int32_t length = ReceiveDatagramInPlace(connection, &datagram);
    if (length == kNothingWaiting) break;
    // An empty or an over-long datagram is no reply either: dropped like any
    // other, never a reason to leave what waits behind it for later.
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    const auto reply = round_.Match(connection.sender, {datagram, size});
    if (!reply) continue;
    TServerInfo row;
    FillServerRow(row, connection, datagram, size, reply->sent);
    AddAnsweredRow(std::move(row), reply->target);
    ++made;
    RedrawServerList();
  }

  // After the drain, so an answer already waiting is never taken for
  // silence.
  gone_silent_.clear();
  round_.Expire(connection.clock->Now(), &gone_silent_);
  for (const std::size_t target : gone_silent_) {
    rows.push_back(SilentRow(round_.targets()[target].address));
    ++silent_rows_;
    RedrawServerList();
  }
  // After the drain, so the replies to this batch find the buffer empty.
  SendQueries(kMaxQueriesPerPass);
}

}  // namespace drelmar
