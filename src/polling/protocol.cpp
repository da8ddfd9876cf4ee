/*
 * Encodes the status protocol's bytes: it reads and writes 32-bit stamps byte by byte, builds the
 * 12-byte query from the fixed head, and assembles info entries and whole replies as a server
 * would send them.
 */
#include "polling/protocol.h"

#include <algorithm>

namespace drelmar {

std::uint32_t ReadStamp(std::span<const std::uint8_t> datagram, std::size_t offset) {
  std::uint32_t stamp = 0;
  // The bound check lets a short datagram yield a partial stamp, e.g. nine bytes read at offset 7
  // use only bytes 7 and 8.
  for (std::size_t i = 0; i < 4 && offset + i < datagram.size(); ++i) {
    stamp |= static_cast<std::uint32_t>(datagram[offset + i]) << (8 * i);
  }
  return stamp;
}

void WriteStamp(std::uint8_t* at, std::uint32_t stamp) {
  // Byte i takes bits 8i to 8i+7, so the order is little-endian whatever the host's order.
  for (std::size_t i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
}

void BuildQuery(std::uint8_t* buffer, std::uint32_t stamp) {
  std::copy(kQueryHead.begin(), kQueryHead.end(), buffer);
  WriteStamp(buffer + kQueryStampOffset, stamp);
  buffer[10] = 0;
  buffer[11] = 0;
}

std::string MakeInfoEntry(std::string_view key, std::string_view value) {
  std::string entry(1, static_cast<char>(kInfoEntryMark));
  entry += key;
  entry += static_cast<char>(kInfoValueMark);
  entry += value;
  return entry;
}

std::vector<std::uint8_t> BuildReply(std::uint32_t stamp, std::string_view first,
                                     std::string_view second) {
  std::vector<std::uint8_t> reply(kQueryHead.begin(), kQueryHead.end());
  reply[5] = 0xCF;  // a reply's own marker; the monitor reads nothing before the stamp
  reply.push_back(0);
  // Grows the seven-byte head to eleven, leaving bytes 7 to 10 for the stamp.
  reply.resize(kReplyInfoOffset);
  WriteStamp(reply.data() + kReplyStampOffset, stamp);
  reply.insert(reply.end(), first.begin(), first.end());
  reply.push_back(0);
  reply.insert(reply.end(), second.begin(), second.end());
  reply.push_back(0);
  return reply;
}

}  // namespace drelmar
