// Which saved addresses reach a whole subnet. A query to one of them is
// answered by every server there, each from its own address: that is how a
// LAN party finds its servers. Only servers inside the subnet count as its
// answers, so a stranger elsewhere cannot pose as one.
#ifndef DRELMAR_POLLING_BROADCAST_H_
#define DRELMAR_POLLING_BROADCAST_H_

#include <vector>

#include "utils.h"

namespace drelmar {

// An IPv4 subnet of one of the machine's interfaces.
struct Subnet {
  IPv4Address network;  // the interface's address with the host bits cleared
  IPv4Address mask;
  // Its last address: every host bit set.
  IPv4Address broadcast() const;
  bool Contains(const IPv4Address& address) const;
  friend bool operator==(const Subnet&, const Subnet&) = default;
};

class InterfaceSource {
 public:
  virtual ~InterfaceSource() = default;
  // The subnets of the machine's IPv4 interfaces, as they are now, that have
  // a broadcast address: /30 and wider.
  virtual std::vector<Subnet> Subnets() = 0;
};

// The machine's own interfaces (getifaddrs). Lives for the whole process.
InterfaceSource& SystemInterfaces();

// The subnets whose servers answer a query to `address`: those whose last
// address it is, or for 255.255.255.255 every one but the loopback's. Empty
// when `address` is no broadcast address.
std::vector<Subnet> SubnetsReachedBy(const IPv4Address& address,
                                     const std::vector<Subnet>& subnets);

}  // namespace drelmar

#endif  // DRELMAR_POLLING_BROADCAST_H_
