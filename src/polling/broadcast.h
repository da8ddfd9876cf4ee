// Which saved addresses reach a whole subnet. A query to one of them is
// answered by every server there, each from its own address: that is how a
// LAN party finds its servers. Only servers inside the subnet count as its
// answers, so a stranger elsewhere cannot pose as one.
#ifndef DRELMAR_POLLING_BROADCAST_H_
#define DRELMAR_POLLING_BROADCAST_H_

#include <vector>

#include "platform/interfaces.h"
#include "utils/utils.h"

namespace drelmar {

// The subnets whose servers answer a query to `address`: those whose last
// address it is, or for 255.255.255.255 every one but the loopback's. Empty
// when `address` is no broadcast address.
std::vector<Subnet> SubnetsReachedBy(const IPv4Address& address,
                                     const std::vector<Subnet>& subnets);

}  // namespace drelmar

#endif  // DRELMAR_POLLING_BROADCAST_H_
