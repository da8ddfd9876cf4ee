// Server rows: what one reply datagram becomes. A reply carries two info
// texts, each a run of entries "FF key [FE value]"; the row takes its name,
// world and player counts from the first and its version and player list from
// the second. No reply is refused: missing keys give empty texts and zeros.
#ifndef DRELMAR_POLLING_SERVERINFO_H_
#define DRELMAR_POLLING_SERVERINFO_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "polling/netconnection.h"
#include "utils/utils.h"

namespace drelmar {

struct TServerInfo {
  IPv4Address ip{};        // the reply's sender
  std::uint16_t port = 0;  // the sender's port, host order
  std::string name;        // texts exactly as received, colour codes included
  std::int32_t cnum = 0;   // players present
  std::int32_t cmax = 0;   // players allowed
  std::string world;
  std::string ver;
  std::int32_t ping = 0;  // ms from the query to its reply, never negative
  std::string players;    // one name a line (text/playerlist.h: SplitPlayerList)
  // A listed server that answered none of this round's attempts: only ip,
  // port and first_answer are set.
  bool silent = false;
  // Which of the list's servers answered first since it was last emptied: 1
  // for the first, 2 for the next, and so on; 0 for one that has not
  // answered yet. Rows sorted by any column keep this order among equals.
  std::uint64_t first_answer = 0;

  TServerAddress address() const { return {ip, port}; }
  friend bool operator==(const TServerInfo&, const TServerInfo&) = default;
};

// The bytes from `pos` up to, not including, the next FF or FE byte or the
// end of `text`. Empty when pos is past the end or holds FF or FE. The result
// views `text`.
std::string_view ReadInfoToken(std::string_view text, std::size_t pos);

struct InfoEntry {
  std::string_view key;
  std::string_view value;  // empty unless the key was ended by FE
  std::size_t next = 0;    // where scanning goes on
};

// Reads the entry whose FF byte stands at `pos`.
InfoEntry ReadInfoEntry(std::string_view text, std::size_t pos);

// The value of the first entry whose key equals `key` byte for byte; empty
// when no entry has that key. The result views `text`.
std::string_view ReadInfoValue(std::string_view text, std::string_view key);

// ReadInfoValue for several keys in one pass: values[k] is the value of the
// first entry whose key equals keys[k]. `values` has the size of `keys`.
void ReadInfoValues(std::string_view text, std::span<const std::string_view> keys,
                    std::span<std::string_view> values);

// Sets every field of `row` to what a reply datagram makes of it: its
// sender's address and port, `ping`, and the fields its info texts give. The
// row's strings keep their storage where it is large enough, so a row taken
// again and again allocates nothing. Reads nothing beyond `datagram`.
void ParseReply(TServerInfo& row, const TServerAddress& sender, std::int32_t ping,
                std::span<const std::uint8_t> datagram);

// The row for a listed server that answered no attempt.
TServerInfo SilentRow(const TServerAddress& address);

// Fills every field of `row` from the datagram of `length` bytes at the start
// of `buffer`, just taken in through `connection` as the reply to a query
// sent at tick `sent`: its sender, and its ping up to its arrival (the
// clock's Now() where the arrival is unknown). Reads nothing at or beyond
// `length`.
void FillServerRow(TServerInfo& row, const netconnection_t& connection, const std::uint8_t* buffer,
                   std::size_t length, std::uint32_t sent);

}  // namespace drelmar

#endif  // DRELMAR_POLLING_SERVERINFO_H_
