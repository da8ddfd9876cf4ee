#include "polling/pollstate.h"

namespace drelmar {

PollState::PollState() : buffer(kDatagramBufferSize, 0) {}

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
  selected = -1;
  top = 0;
  rows.clear();
  next_query_ = 0;
  refresh_end_ = addresses.size();
  SendQueries(kMaxQueriesPerPass);
}

void PollState::SendQueries(std::size_t count) {
  for (; count > 0 && HasQueriesToSend(); --count, ++next_query_) {
    const TServerAddress& address = addresses[next_query_];
    SendQuery(connection, buffer.data(), address.ip, address.port);
  }
}

void PollState::PollReplies() {
  for (int taken = 0; taken < kMaxDatagramsPerPass; ++taken) {
    const std::int32_t length = ReceiveDatagram(connection, buffer.data(), kReceiveCapacity);
    if (length <= 0) break;
    if (rowCount() >= kMaxRows) continue;  // drained and dropped: a flood
    FillServerRow(rows.emplace_back(), connection, buffer.data(), static_cast<std::size_t>(length));
    RedrawServerList();
  }
  // After the drain, so the replies to this batch find the buffer empty.
  SendQueries(kMaxQueriesPerPass);
}

void PollState::SelectRowAt(std::int32_t y) {
  const std::int32_t line = y / kRowHeight;  // truncates toward zero: -13..-1 give line 0
  selected = line < 0 ? -1 : top + line;
  if (!HasSelection()) selected = -1;
  RedrawServerList();
}

void PollState::ScrollTo(std::int32_t first) {
  const std::int32_t before = top;
  top = std::clamp(first, 0, std::max(0, rowCount() - pageRows));
  if (top != before) RedrawServerList();
}

void PollState::SelectRow(std::int32_t index) {
  if (rowCount() == 0) return;
  selected = std::clamp(index, 0, rowCount() - 1);
  if (selected < top) {
    top = selected;
  } else if (selected >= top + pageRows) {
    top = selected - pageRows + 1;
  }
  RedrawServerList();
}

void PollState::RemoveSelectedServer() {
  if (!HasSelection()) return;
  const TServerInfo& row = rows[selected];
  RemoveServerAddress(row.ip, row.port);
  RefreshServers();
  RedrawServerList();
}

}  // namespace drelmar
