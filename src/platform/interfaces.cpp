// A subnet's own arithmetic, the same on every system.
#include "platform/interfaces.h"

namespace drelmar {

IPv4Address Subnet::broadcast() const {
  IPv4Address last;
  for (std::size_t b = 0; b < 4; ++b) {
    last[b] = static_cast<std::uint8_t>(network[b] | static_cast<std::uint8_t>(~mask[b]));
  }
  return last;
}

bool Subnet::Contains(const IPv4Address& address) const {
  for (std::size_t b = 0; b < 4; ++b) {
    if ((address[b] & mask[b]) != network[b]) return false;
  }
  return true;
}

}  // namespace drelmar
