#include "polling/broadcast.h"

namespace drelmar {

std::vector<Subnet> SubnetsReachedBy(const IPv4Address& address,
                                     const std::vector<Subnet>& subnets) {
  constexpr IPv4Address kEveryone = {255, 255, 255, 255};
  std::vector<Subnet> reached;
  for (const Subnet& subnet : subnets) {
    // A broadcast to everyone goes out on the networks, never to the
    // loopback's own subnet.
    const bool loopback = subnet.network[0] == 127;
    if (address == kEveryone ? !loopback : subnet.broadcast() == address) {
      reached.push_back(subnet);
    }
  }
  return reached;
}

}  // namespace drelmar
