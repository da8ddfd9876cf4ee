// Any text either parses as host:port or is refused; an accepted port is the
// port part's value modulo 65536, never from a negative or malformed text.
#include <cstring>
#include <string>

#include "addressbook/addresstext.h"

namespace {

// Resolves every name without a space to an address made from its length,
// and refuses the rest, without any lookup.
class StandInResolver final : public drelmar::Resolver {
 public:
  std::optional<drelmar::IPv4Address> Resolve(const std::string& host) override {
    if (host.find(' ') != std::string::npos) return std::nullopt;
    return drelmar::IPv4Address{10, 0, static_cast<std::uint8_t>(host.size() >> 8),
                                static_cast<std::uint8_t>(host.size())};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  StandInResolver resolver;
  drelmar::IPv4Address ip{};
  std::uint16_t port = 0;
  if (!drelmar::ParseAddressText(text, resolver, &ip, &port)) return 0;

  const auto colon = text.find(':');
  const std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string port_part = colon == std::string::npos ? text : text.substr(colon + 1);
  std::int32_t value = -1;
  if (!drelmar::TextToInt32(port_part, &value) || value < 0) __builtin_trap();
  if (port != (value & 0xFFFF)) __builtin_trap();
  if (ip[3] != static_cast<std::uint8_t>(host.size())) __builtin_trap();
  return 0;
}
