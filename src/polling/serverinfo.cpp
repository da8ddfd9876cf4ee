#include "polling/serverinfo.h"

#include <algorithm>
#include <cstring>

#include "polling/protocol.h"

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

}  // namespace

std::string_view ReadInfoToken(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  std::size_t end = pos;
  while (end < text.size() && !IsMark(text[end])) ++end;
  return text.substr(pos, end - pos);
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
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Bytes between entries are stepped over; jump straight to the next FF.
    const void* mark = std::memchr(text.data() + pos, kInfoEntryMark, text.size() - pos);
    if (!mark) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(mark) - text.data());
    const InfoEntry entry = ReadInfoEntry(text, pos);
    if (entry.key == key) return entry.value;
    pos = entry.next;
  }
  return {};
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

void FillServerRow(TServerInfo& row, const netconnection_t& connection, const std::uint8_t* buffer,
                   std::size_t length) {
  row.ip = connection.sender.ip;
  row.port = connection.sender.port;

  std::uint32_t stamp = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = kReplyStampOffset + i;
    if (at < length) stamp |= static_cast<std::uint32_t>(buffer[at]) << (8 * i);
  }
  row.ping = static_cast<std::int32_t>(connection.clock->Now() - stamp);

  const std::string_view first = TextFromCString(buffer, length, kReplyInfoOffset);
  const std::string_view second =
      TextFromCString(buffer, length, kReplyInfoOffset + first.size() + 1);

  row.name = ReadInfoValue(first, "name");
  row.world = ReadInfoValue(first, "world");
  row.cnum = CountFromText(ReadInfoValue(first, "cnum"));
  row.cmax = CountFromText(ReadInfoValue(first, "cmax"));
  row.ver = ReadInfoValue(second, "ver");
  row.players = ReadInfoValue(second, "players");
}

}  // namespace drelmar
