#include "polling/broadcast.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace drelmar {

namespace {

class SystemInterfaceSource final : public InterfaceSource {
 public:
  std::vector<IPv4Address> BroadcastAddresses() override {
    std::vector<IPv4Address> found = {{255, 255, 255, 255}};
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return found;
    for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
      if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
      std::uint32_t address = 0, mask = 0;
      std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      std::memcpy(&mask, &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
      // Fewer than two host bits: every address is a host's own.
      const std::uint32_t hosts = ~mask;  // network order, like the address
      if (std::popcount(hosts) < 2) continue;
      const std::uint32_t last = address | hosts;
      IPv4Address broadcast;
      std::memcpy(broadcast.data(), &last, 4);
      if (std::find(found.begin(), found.end(), broadcast) == found.end()) {
        found.push_back(broadcast);
      }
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
