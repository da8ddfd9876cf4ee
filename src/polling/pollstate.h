// The poll state: the saved server addresses, this refresh's server rows and
// the UDP endpoint. A refresh empties the rows and starts a round of queries
// to every saved server; each poll pass takes in the replies that answer
// them, asks again those that stay silent, and gives a row to every server:
// one for its first answer, or, once its last attempt has gone unanswered, a
// silent row after the answered ones. It draws nothing: its one outlet
// towards the user interface is the RedrawServerList request.
#ifndef DRELMAR_POLLING_POLLSTATE_H_
#define DRELMAR_POLLING_POLLSTATE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "polling/broadcast.h"
#include "polling/netconnection.h"
#include "polling/protocol.h"
#include "polling/queryround.h"
#include "polling/serverinfo.h"
#include "polling/sortorder.h"
#include "utils/utils.h"

namespace drelmar {

// A server is asked this many times at most in one refresh, each attempt
// given this long to be answered.
inline constexpr int kMaxAttempts = 3;
inline constexpr std::uint32_t kAttemptTimeoutMs = 1000;

// A refresh sends at most this many queries at once and leaves the rest to
// the following passes, the same number a tick, retries included: the
// replies to one batch then fit the receive buffer that an ordinary user gets
// on a stock kernel (425,984 bytes, some 500 replies) before the next pass
// drains them.
inline constexpr int kMaxQueriesPerPass = 128;
// Each row is followed by a full redraw, so one pass makes at most as many
// rows as one batch of queries can bring; 12,800 rows a second at the 10 ms
// tick is far beyond any real refresh.
inline constexpr int kMaxRowsPerPass = kMaxQueriesPerPass;
// Datagrams that answer nothing are dropped before they are parsed, so a pass
// can afford to drain many: a flood of them then fills the kernel's buffer
// less and real replies are not lost behind it, while one pass stays around
// a millisecond.
inline constexpr int kMaxDatagramsPerPass = 1024;
// A server that answers a broadcast entry without being listed itself gets a
// row only while the list has fewer rows than this, however many a LAN holds
// (or a forger on it makes); every listed server keeps its row, answered or
// silent, whatever the count.
inline constexpr int kMaxRowsOfBroadcasts = 4096;

class PollState {
 public:
  PollState();
  PollState(const PollState&) = delete;
  PollState& operator=(const PollState&) = delete;

  // The saved addresses, in the order they were added; duplicates allowed.
  std::vector<TServerAddress> addresses;
  // The rows, one per server: the answered ones, in the order of
  // `sortOrder` as of the end of the last round and in the order of their
  // answers since, then the silent ones in the order they gave up. A new
  // answer changes its server's row where it stands, a silent one too.
  std::vector<TServerInfo> rows;
  SortOrder sortOrder = SortOrder::kArrival;
  netconnection_t connection;
  std::vector<std::uint8_t> buffer;
  // Tells which saved addresses are broadcast entries, at each refresh. Not
  // owned.
  InterfaceSource* interfaces;

  // Carried out by the main window, which draws the whole list before it
  // returns. Without a window it is empty and the request does nothing.
  std::function<void()> redraw;

  std::int32_t addressCount() const { return static_cast<std::int32_t>(addresses.size()); }
  std::int32_t rowCount() const { return static_cast<std::int32_t>(rows.size()); }

  // Appends `address` without looking for an equal entry.
  void AddServerAddress(const TServerAddress& address);
  // Index of the first entry equal to ip:port, or -1.
  std::int32_t FindServerAddress(const IPv4Address& ip, std::uint16_t port) const;
  // Removes the entry at `index`, keeping the others in order; an index out of
  // range changes nothing.
  void DeleteServerAddress(std::int32_t index);
  // Removes the first entry equal to ip:port, if any.
  void RemoveServerAddress(const IPv4Address& ip, std::uint16_t port);

  // Empties the rows and starts a new round: every saved server once, in list
  // order, an address saved twice asked once; the first kMaxQueriesPerPass
  // at once, the rest from the following passes. Replies to earlier rounds
  // no longer count. Makes no redraw request.
  void RefreshServers();
  // Starts a new round as RefreshServers does, but keeps the rows: each
  // server's row stays where it is until its new answer changes it, or its
  // silence turns it grey; at the round's end the rows are sorted again.
  void StartRound();
  // Sorts the rows by `sortOrder` now. Makes no redraw request.
  void SortRows();
  // Takes in the datagrams waiting at the endpoint: each reply to this
  // round's queries makes its server's row, with a redraw request after each;
  // anything else is dropped. Then gives the silent servers their rows, and
  // sends the next batch of queries and retries that are due.
  void PollReplies();
  // Whether the current round still has queries to send.
  bool HasQueriesToSend() const { return round_.HasQueriesToSend(); }
  // Whether the current round still has queries to send, or servers whose
  // attempts wait for their time: the poll passes must go on. A round whose
  // servers have all answered needs no more passes, only the socket watched.
  bool RoundBusy() const {
    return round_.HasQueriesToSend() || (round_open_ && round_.NextExpiry().has_value());
  }
  // How many rounds have ended: every server answered, or had all its
  // attempts.
  std::uint64_t roundsEnded() const { return rounds_ended_; }
  // How many refreshes have started: a view of the rows starts afresh when
  // it changes.
  std::uint64_t refreshes() const { return refreshes_; }
  // Datagrams that made no row because they answered nothing of their
  // round, over the whole run.
  std::uint64_t droppedDatagrams() const { return round_.dropped(); }

  void RedrawServerList() const {
    if (redraw) redraw();
  }

 private:
  void BeginRound();
  // The round has ended: the rows of servers that did not answer it (one
  // of a broadcast entry's) turn grey, and the rows are sorted.
  void EndRound();
  void SendQueries(int count);
  // Puts the row of a reply to `target` in its place.
  void AddAnsweredRow(TServerInfo row, std::size_t target);
  // Gives `address`, which answered no attempt of the round, its grey row.
  void AddSilentRow(const TServerAddress& address);
  // The index of the row of `address`, if it has one.
  std::optional<std::size_t> RowOf(const TServerAddress& address);
  // Inserts `row` before the first silent row.
  void InsertBeforeSilentRows(TServerInfo row);

  QueryRound round_;
  bool round_open_ = false;
  std::uint64_t refreshes_ = 0;
  std::uint64_t rounds_ended_ = 0;
  std::uint64_t answers_ = 0;  // first answers since the rows were emptied
  // The rows that answered the current round, by address key: those that
  // did not turn grey at its end.
  std::unordered_set<std::uint64_t> answered_now_;
  // Where each server's row is; rebuilt when rows move.
  std::unordered_map<std::uint64_t, std::size_t> row_of_;
  bool row_of_stale_ = false;
  int silent_rows_ = 0;                   // rows now silent
  int broadcast_rows_ = 0;                // rows of servers not listed themselves
  std::vector<std::size_t> gone_silent_;  // reused by each pass
};

}  // namespace drelmar

#endif  // DRELMAR_POLLING_POLLSTATE_H_
