// Wire constants of the status query and its reply. docs/protocol.md shows
// both datagrams byte by byte with a worked example.
//
// Query (12 bytes, monitor -> server):
//   0..5   9E 4C 23 00 00 CE      fixed head
//   6..9   stamp                  tick count when sent, little-endian
//   10..11 00 00
//
// Reply (server -> monitor):
//   0..6   not read
//   7..10  echoed stamp           little-endian; missing bytes read as zero
//   11..   first info text, NUL   "name", "world", "cnum", "cmax"
//          second info text, NUL  "ver", "players"
//
// An info text is a run of entries: FF key [FE value].
#ifndef DRELMAR_POLLING_PROTOCOL_H_
#define DRELMAR_POLLING_PROTOCOL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drelmar {

// The monitor always sends from, and listens on, this local UDP port.
inline constexpr std::uint16_t kLocalPort = 3122;

inline constexpr std::size_t kQueryLength = 12;
inline constexpr std::array<std::uint8_t, 6> kQueryHead = {0x9E, 0x4C, 0x23, 0x00, 0x00, 0xCE};
inline constexpr std::size_t kQueryStampOffset = 6;

inline constexpr std::size_t kReplyStampOffset = 7;
inline constexpr std::size_t kReplyInfoOffset = 11;

// A receive is offered this many bytes; a longer datagram is dropped whole.
inline constexpr std::size_t kReceiveCapacity = 2048;
// The size of the poll state's buffer. Each query (kQueryLength bytes) is
// built in it; replies are read where the endpoint took them in
// (ReceiveDatagramInPlace), so only a copying ReceiveDatagram, as tests and
// benchmarks use it, needs room there, kReceiveCapacity at most.
inline constexpr std::size_t kDatagramBufferSize = 65536;

inline constexpr std::uint8_t kInfoEntryMark = 0xFF;
inline constexpr std::uint8_t kInfoValueMark = 0xFE;

// The stamp at `offset` of a datagram: 32 bits, little-endian. Bytes of it at
// or past the datagram's end read as zero.
std::uint32_t ReadStamp(std::span<const std::uint8_t> datagram, std::size_t offset);
// Writes `stamp` little-endian at `at` (4 bytes).
void WriteStamp(std::uint8_t* at, std::uint32_t stamp);

// Builds the status query stamped with `stamp` in the first kQueryLength
// bytes of `buffer`.
void BuildQuery(std::uint8_t* buffer, std::uint32_t stamp);

// An info entry: FF key FE value.
std::string MakeInfoEntry(std::string_view key, std::string_view value);

// A reply as a server sends it: a head of seven bytes (the query's head with
// a marker of its own, unread by the monitor), the echoed stamp, and the two
// info texts, each ended by a NUL byte.
std::vector<std::uint8_t> BuildReply(std::uint32_t stamp, std::string_view first,
                                     std::string_view second);

}  // namespace drelmar

#endif  // DRELMAR_POLLING_PROTOCOL_H_
