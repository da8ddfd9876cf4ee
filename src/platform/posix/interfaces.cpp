// The machine's interfaces on POSIX, from getifaddrs.
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace drelmar {

namespace {

// Lists the IPv4 subnets of the machine's interfaces, each found from an address and its netmask;
// a failing getifaddrs gives an empty list.
class SystemInterfaceSource final : public InterfaceSource {
 public:
  std::vector<Subnet> Subnets() override {
    std::vector<Subnet> found;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return found;
    for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
      if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
      IPv4Address address, mask;
      std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      std::memcpy(mask.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
      // Fewer than two host bits: every address is a host's own.
      int host_bits = 0;
      for (std::uint8_t octet : mask) host_bits += std::popcount(static_cast<std::uint8_t>(~octet));
      if (host_bits < 2) continue;
      Subnet subnet{{}, mask};
      for (std::size_t b = 0; b < 4; ++b) subnet.network[b] = address[b] & mask[b];
      // Two addresses in one subnet give one entry, kept in the order first met.
      if (std::find(found.begin(), found.end(), subnet) == found.end()) found.push_back(subnet);
    }
    freeifaddrs(interfaces);
    return found;
  }
};

}  // namespace

InterfaceSource& SystemInterfaces() {
  static SystemInterfaceSource source;
  return source;
}

}  // namespace drelmar
