#include "polling/pollstate.h"

#include <algorithm>
#include <numeric>

#include "polling/replydrain.h"
#include "text/plaintext.h"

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
  row_of_.clear();
  row_of_stale_ = false;
  silent_rows_ = 0;
  broadcast_rows_ = 0;
  answers_ = 0;
  BeginRound();
}

void PollState::StartRound() {
  BeginRound();
}

void PollState::BeginRound() {
  // Interfaces come and go (a laptop joins a network), so they are looked at
  // anew each time.
  round_.Start(addresses, interfaces->Subnets());
  round_open_ = true;
  answered_now_.clear();
  // A row per server at least: a burst of answers never moves the rows.
  rows.reserve(round_.targets().size());
  SendQueries(kMaxQueriesPerPass);
}

void PollState::EndRound() {
  round_open_ = false;
  ++rounds_ended_;
  // A server that answered the round before and not this one, which only a
  // broadcast entry's can be (a listed one turned grey when its attempts ran
  // out), is grey now too, and keeps its place for when it answers again.
  for (TServerInfo& row : rows) {
    if (row.silent || answered_now_.contains(AddressKey(row.address()))) continue;
    const std::uint64_t first = row.first_answer;
    row = SilentRow(row.address());
    row.first_answer = first;
    ++silent_rows_;
  }
  SortRows();
}

void PollState::SortRows() {
  // A text's key is made once, not at each of the sort's comparisons.
  const bool by_text = sortOrder == SortOrder::kName || sortOrder == SortOrder::kMap;
  std::vector<std::u32string> keys(by_text ? rows.size() : 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = SortKey(sortOrder == SortOrder::kName ? rows[i].name : rows[i].world);
  }
  auto before = [&](std::size_t i, std::size_t j) {
    const TServerInfo& a = rows[i];
    const TServerInfo& b = rows[j];
    if (a.silent != b.silent) return b.silent;
    if (!a.silent) {
      switch (sortOrder) {
        case SortOrder::kArrival:
          break;
        case SortOrder::kName:
        case SortOrder::kMap:
          if (keys[i] != keys[j]) return keys[i] < keys[j];
          break;
        case SortOrder::kPlayers:
          if (a.cnum != b.cnum) return a.cnum > b.cnum;
          break;
        case SortOrder::kPing:
          if (a.ping != b.ping) return a.ping < b.ping;
          break;
      }
    }
    // Rows that never answered keep the order they gave up in.
    if ((a.first_answer == 0) != (b.first_answer == 0)) return b.first_answer == 0;
    return a.first_answer < b.first_answer;
  };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<TServerInfo> sorted;
  sorted.reserve(rows.capacity());  // room kept for the round's answers
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
  row_of_stale_ = true;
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

std::optional<std::size_t> PollState::RowOf(const TServerAddress& address) {
  if (row_of_stale_) {
    row_of_.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) row_of_[AddressKey(rows[i].address())] = i;
    row_of_stale_ = false;
  }
  const auto it = row_of_.find(AddressKey(address));
  if (it == row_of_.end()) return std::nullopt;
  return it->second;
}

void PollState::InsertBeforeSilentRows(TServerInfo row) {
  if (silent_rows_ == 0) {
    // The usual case, and the one a burst of answers takes: no search.
    row_of_[AddressKey(row.address())] = rows.size();
    rows.push_back(std::move(row));
    return;
  }
  const auto first_silent =
      std::find_if(rows.begin(), rows.end(), [](const TServerInfo& r) { return r.silent; });
  rows.insert(first_silent, std::move(row));
  row_of_stale_ = true;
}

void PollState::AddAnsweredRow(TServerInfo row, std::size_t target) {
  answered_now_.insert(AddressKey(row.address()));
  const TServerAddress entry = round_.targets()[target].address;
  // A broadcast entry that has an answer has no grey row.
  if (entry != row.address()) {
    if (const auto entry_row = RowOf(entry); entry_row && rows[*entry_row].silent) {
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*entry_row));
      --silent_rows_;
      row_of_stale_ = true;
    }
  }
  if (const auto at = RowOf(row.address())) {
    // Its row changes where it stands.
    TServerInfo& old = rows[*at];
    row.first_answer = old.first_answer != 0 ? old.first_answer : ++answers_;
    silent_rows_ -= old.silent;
    old = std::move(row);
    return;
  }
  const bool listed = round_.Find(row.address()).has_value();
  if (!listed && broadcast_rows_ >= kMaxRowsOfBroadcasts) return;
  broadcast_rows_ += !listed;
  row.first_answer = ++answers_;
  InsertBeforeSilentRows(std::move(row));
}

void PollState::AddSilentRow(const TServerAddress& address) {
  if (const auto at = RowOf(address)) {
    TServerInfo& old = rows[*at];
    if (old.silent) return;
    const std::uint64_t first = old.first_answer;
    old = SilentRow(address);
    old.first_answer = first;
    ++silent_rows_;
    return;
  }
  row_of_[AddressKey(address)] = rows.size();
  rows.push_back(SilentRow(address));
  ++silent_rows_;
}

void PollState::PollReplies() {
  DrainReplies(connection, round_, kMaxDatagramsPerPass, kMaxRowsPerPass,
               [this](const QueryRound::Reply& reply, std::span<const std::uint8_t> datagram) {
                 TServerInfo row;
                 FillServerRow(row, connection, datagram.data(), datagram.size(), reply.sent);
                 AddAnsweredRow(std::move(row), reply.target);
                 RedrawServerList();
               });

  // After the drain, so an answer already waiting is never taken for
  // silence.
  gone_silent_.clear();
  round_.Expire(connection.clock->Now(), &gone_silent_);
  for (const std::size_t target : gone_silent_) {
    AddSilentRow(round_.targets()[target].address);
    RedrawServerList();
  }
  if (round_open_ && round_.Finished()) {
    EndRound();
    RedrawServerList();
  }
  // After the drain, so the replies to this batch find the buffer empty.
  SendQueries(kMaxQueriesPerPass);
}

}  // namespace drelmar
