#include "addressbook/addresstext.h"

#include <optional>
#include <string>

namespace drelmar {

bool ParseAddressText(std::string_view text, Resolver& resolver, IPv4Address* ip,
                      std::uint16_t* port) {
  const auto colon = text.find(':');
  const std::string_view host =
      colon == std::string_view::npos ? std::string_view{} : text.substr(0, colon);
  const std::string_view port_part =
      colon == std::string_view::npos ? text : text.substr(colon + 1);

  // The port is checked first so a bad port never waits on a name lookup.
  std::int32_t value = -1;
  if (!TextToInt32(port_part, &value) || value < 0) return false;

  const std::optional<IPv4Address> resolved = resolver.Resolve(std::string(host));
  if (!resolved) return false;
  *ip = *resolved;
  *port = static_cast<std::uint16_t>(value & 0xFFFF);
  return true;
}

}  // namespace drelmar
