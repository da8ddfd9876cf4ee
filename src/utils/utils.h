// Addresses and small routines shared by the poll engine, the address book
// and the dialogs. Texts are byte strings (Windows-1251, one byte a
// character) and are never converted here: src/text/ reads them.
#ifndef DRELMAR_UTILS_UTILS_H_
#define DRELMAR_UTILS_UTILS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelmar {

// An IPv4 address as four octets in network order: octets[0] is the first
// number of the dotted form. Kept as bytes so no code depends on the host's
// byte order.
using IPv4Address = std::array<std::uint8_t, 4>;

// A server's IPv4 address and port (host order): a saved address, or the
// sender of a datagram.
struct TServerAddress {
  IPv4Address ip{};
  std::uint16_t port = 0;
  friend bool operator==(const TServerAddress&, const TServerAddress&) = default;
};

// One number for an address and port, unique to them: a key for tables of
// servers.
inline std::uint64_t AddressKey(const TServerAddress& address) {
  std::uint64_t key = 0;
  for (std::uint8_t octet : address.ip) key = key << 8 | octet;
  return key << 16 | address.port;
}

// Returns the dotted quad of `ip`, followed by ":" and the port in decimal
// when 0 <= port <= 65535. Any other port gives the dotted quad alone.
std::string FormatAddressText(const IPv4Address& ip, std::int32_t port);

// The longest dotted quad, "255.255.255.255".
inline constexpr std::size_t kDottedQuadMaxLength = 15;
// Writes the dotted quad of `ip` to `out` (at least kDottedQuadMaxLength
// bytes, no NUL added) and returns its length. Allocates nothing: it runs for
// every datagram taken in.
std::size_t FormatDottedQuad(const IPv4Address& ip, char* out);

// Returns the bytes of `data[start, length)` up to, not including, the first
// NUL byte. Never reads at or beyond `length`; empty when start >= length.
std::string_view TextFromCString(const std::uint8_t* data, std::size_t length, std::size_t start);

// Returns `stored` with `offset` subtracted from every byte, modulo 256.
std::string UnscrambleText(std::string_view stored, std::uint8_t offset);

// Converts an integer text the way both the "cnum"/"cmax" counts and the port
// part of an address are read:
//   - leading spaces (byte 0x20 only) are skipped;
//   - then an optional "+" or "-";
//   - then decimal digits, or hexadecimal digits behind "$", "x", "X", "0x" or
//     "0X";
//   - nothing may follow the digits.
// A decimal value must fit in a signed 32-bit integer; a hexadecimal value must
// fit in 32 bits and is taken as a two's-complement pattern ("$FFFFFFFF" is
// -1). Returns false, leaving `*out` untouched, for any other text.
bool TextToInt32(std::string_view text, std::int32_t* out);

}  // namespace drelmar

#endif  // DRELMAR_UTILS_UTILS_H_
