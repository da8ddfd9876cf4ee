#include "polling/serverinfo.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "polling/protocol.h"
#include "polling/queryround.h"

namespace drelmar {

namespace {

bool IsMark(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  return byte == kInfoEntryMark || byte == kInfoValueMark;
}

// Values of counts that are missing or not integers read as 0.
std::int32_t CountFromText(std::string_view text) {
  std::int32_t value = 0;
  return TextToInt32(text, &value) ? value : 0;
}

// The position of the first FF or FE byte at or after `pos`, or the text's
// size. Tokens make up most of a reply, so this looks at eight bytes a step:
// a byte is a mark exactly when its top seven bits are all set.
std::size_t FindMark(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  constexpr std::uint64_t kMarkBits = 0xFEFEFEFEFEFEFEFEull;
  while (pos + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    const std::uint64_t differs = (word & kMarkBits) ^ kMarkBits;  // zero byte: a mark
    const std::uint64_t zero_bytes = (differs - kOnes) & ~differs & kHighBits;
    if (zero_bytes != 0) {
      // The lowest flagged byte is always a true zero byte; little-endian
      // order makes it the first in the text.
      if constexpr (std::endian::native == std::endian::little) {
        return pos + static_cast<std::size_t>(std::countr_zero(zero_bytes)) / 8;
      }
      break;  // other byte orders finish byte by byte
    }
    pos += 8;
  }
  while (pos < text.size() && !IsMark(text[pos])) ++pos;
  return pos;
}

}  // namespace

std::string_view ReadInfoToken(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  return text.substr(pos, FindMark(text, pos) - pos);
}

InfoEntry ReadInfoEntry(std::string_view text, std::size_t pos) {
  InfoEntry entry;
  entry.key = ReadInfoToken(text, pos + 1);
  const std::size_t q = pos + 1 + entry.key.size();
  if (q < text.size() && static_cast<std::uint8_t>(text[q]) == kInfoValueMark) {
    entry.value = ReadInfoToken(text, q + 1);
    entry.next = q + 1 + entry.value.size();
  } else {
    entry.next = q;
  }
  return entry;
}

std::string_view ReadInfoValue(std::string_view text, std::string_view key) {
  std::string_view value;
  ReadInfoValues(text, {&key, 1}, {&value, 1});
  return value;
}

void ReadInfoValues(std::string_view text, std::span<const std::string_view> keys,
                    std::span<std::string_view> values) {
  // A few keys at a time keeps the bookkeeping on the stack.
  constexpr std::size_t kKeysAtOnce = 8;
  if (keys.size() > kKeysAtOnce) {
    for (std::size_t from = 0; from < keys.size(); from += kKeysAtOnce) {
      const std::size_t n = std::min(kKeysAtOnce, keys.size() - from);
      ReadInfoValues(text, keys.subspan(from, n), values.subspan(from, n));
    }
    return;
  }
  std::fill(values.begin(), values.end(), std::string_view{});
  bool found[kKeysAtOnce] = {};
  std::size_t missing = keys.size();
  std::size_t pos = 0;
  while (pos < text.size() && missing > 0) {
    // Bytes between entries are stepped over; jump straight to the next FF.
    const void* mark = std::memchr(text.data() + pos, kInfoEntryMark, text.size() - pos);
    if (!mark) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(mark) - text.data());
    const InfoEntry entry = ReadInfoEntry(text, pos);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!found[k] && entry.key == keys[k]) {
        values[k] = entry.value;
        found[k] = true;
        --missing;
      }
    }
    pos = entry.next;
  }
}

std::vector<std::string_view> SplitPlayerList(std::string_view players) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < players.size()) {
    const std::size_t end = std::min(players.find('\n', start), players.size());
    lines.push_back(players.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TServerInfo ParseReply(const TServerAddress& sender, std::int32_t ping,
                       std::span<const std::uint8_t> datagram) {
  TServerInfo row;
  row.ip = sender.ip;
  row.port = sender.port;
  row.ping = ping;

  const std::string_view first =
      TextFromCString(datagram.data(), datagram.size(), kReplyInfoOffset);
  const std::string_view second =
      TextFromCString(datagram.data(), datagram.size(), kReplyInfoOffset + first.size() + 1);

  // One pass over each text finds every key it holds.
  static constexpr std::string_view kFirstKeys[] = {"name", "world", "cnum", "cmax"};
  static constexpr std::string_view kSecondKeys[] = {"ver", "players"};
  std::string_view first_values[4], second_values[2];
  ReadInfoValues(first, kFirstKeys, first_values);
  ReadInfoValues(second, kSecondKeys, second_values);
  row.name = first_values[0];
  row.world = first_values[1];
  row.cnum = CountFromText(first_values[2]);
  row.cmax = CountFromText(first_values[3]);
  row.ver = second_values[0];
  row.players = second_values[1];
  return row;
}

TServerInfo SilentRow(const TServerAddress& address) {
  TServerInfo row;
  row.ip = address.ip;
  row.port = address.port;
  row.silent = true;
  return row;
}

void FillServerRow(TServerInfo& row, const netconnection_t& connection, const std::uint8_t* buffer,
                   std::size_t length, std::uint32_t sent) {
  const std::uint32_t arrived = connection.arrival ? *connection.arrival : connection.clock->Now();
  row = ParseReply(connection.sender, PingBetween(sent, arrived), {buffer, length});
}

}  // namespace drelmar
