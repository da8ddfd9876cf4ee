#include "testserver/reply.h"

#include <string>

#include "polling/protocol.h"

namespace drelmar::testserver {

namespace {

// `text` with %p as `port` and %q as `queries`.
std::string Expand(const std::string& text, std::uint16_t port, long queries) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && (next == 'p' || next == 'q')) {
      out += next == 'p' ? std::to_string(port) : std::to_string(queries);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> BuildReply(const Options& o, std::uint16_t port, std::uint32_t stamp,
                                     long queries) {
  auto entry = [&](const char* key, const std::string& text) {
    return MakeInfoEntry(key, Expand(text, port, queries));
  };
  const std::string& cnum =
      o.cnum_cycle.empty() ? o.cnum
                           : o.cnum_cycle[static_cast<std::size_t>(queries > 0 ? queries - 1 : 0) %
                                          o.cnum_cycle.size()];
  std::vector<std::uint8_t> reply = drelmar::BuildReply(
      stamp,
      entry("name", o.name) + entry("world", o.world) + entry("cnum", cnum) + entry("cmax", o.cmax),
      entry("ver", o.ver) + entry("players", o.players));
  if (o.size >= 0) reply.resize(static_cast<std::size_t>(o.size), 0);
  return reply;
}

}  // namespace drelmar::testserver
