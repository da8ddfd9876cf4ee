// Which saved addresses reach a whole subnet. A query to one of them is
// answered by every server there, each from its own address: that is how a
// LAN party finds its servers.
#ifndef DRELMAR_POLLING_BROADCAST_H_
#define DRELMAR_POLLING_BROADCAST_H_

#include <vector>

#include "utils.h"

namespace drelmar {

class InterfaceSource {
 public:
  virtual ~InterfaceSource() = default;
  // 255.255.255.255 and the last address of each subnet of the machine's
  // IPv4 interfaces, as they are now.
  virtual std::vector<IPv4Address> BroadcastAddresses() = 0;
};

// The machine's own interfaces (getifaddrs). Subnets of /31 and /32 have no
// broadcast address. Lives for the whole process.
InterfaceSource& SystemInterfaces();

}  // namespace drelmar

#endif  // DRELMAR_POLLING_BROADCAST_H_
