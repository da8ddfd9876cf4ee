#include "polling/serverinfo.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Nearly every count is a few plain digits: those are read here, and
  // anything else by the full rules.
  if (!text.empty() && text.size() <= 9) {
    std::int32_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') {
        value = -1;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (value >= 0) return value;
  }
  std::int32_t value = 0;
  return TextToInt32(text, &value) ? value : 0;
}

// The position of the first FF or FE byte at or after `pos`, or the text's
// size. Tokens make up most of a reply, so this looks at many bytes a step: a
// byte is a mark exactly when its top seven bits are all set.
std::size_t FindMark(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const __m128i top_seven = _mm_set1_epi8(static_cast<char>(kInfoValueMark));
  while (pos + 16 <= text.size()) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const auto marks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, top_seven), top_seven)));
    if (marks != 0) return pos + static_cast<std::size_t>(std::countr_zero(marks));
    pos += 16;
  }
#else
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
#endif
  while (pos < text.size() && !IsMark(text[pos])) ++pos;
  return pos;
}

// ReadInfoToken and ReadInfoEntry, here where the lookup below can have
// them inline: a reply is mostly short keys, where calls would cost more
// than the reading.
inline std::string_view TokenAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  return text.substr(pos, FindMark(text, pos) - pos);
}

inline InfoEntry EntryAt(std::string_view text, std::size_t pos) {
  InfoEntry entry;
  entry.key = TokenAt(text, pos + 1);
  const std::size_t q = pos + 1 + entry.key.size();
  if (q < text.size() && static_cast<std::uint8_t>(text[q]) == kInfoValueMark) {
    entry.value = TokenAt(text, q + 1);
    entry.next = q + 1 + entry.value.size();
  } else {
    entry.next = q;
  }
  return entry;
}

}  // namespace

std::string_view ReadInfoToken(std::string_view text, std::size_t pos) {
  return TokenAt(text, pos);
}

InfoEntry ReadInfoEntry(std::string_view text, std::size_t pos) {
  return EntryAt(text, pos);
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
    // Bytes between entries are stepped over; jump straight to the next FF,
    // which usually comes right after the entry before.
    if (static_cast<std::uint8_t>(text[pos]) != kInfoEntryMark) {
      const void* mark = std::memchr(text.data() + pos, kInfoEntryMark, text.size() - pos);
      if (!mark) break;
      pos = static_cast<std::size_t>(static_cast<const char*>(mark) - text.data());
    }
    const InfoEntry entry = EntryAt(text, pos);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // The first byte tells most keys apart without a call to compare.
      if (!found[k] && entry.key.size() == keys[k].size() &&
          (entry.key.empty() || entry.key.front() == keys[k].front()) && entry.key == keys[k]) {
        values[k] = entry.value;
        found[k] = true;
        --missing;
      }
    }
    pos = entry.next;
  }
}

void ParseReply(TServerInfo& row, const TServerAddress& sender, std::int32_t ping,
                std::span<const std::uint8_t> datagram) {
  row.ip = sender.ip;
  row.port = sender.port;
  row.ping = ping;
  row.silent = false;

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
  ParseReply(row, connection.sender, PingBetween(sent, arrived), {buffer, length});
}

}  // namespace drelmar
