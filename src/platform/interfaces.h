// The machine's network interfaces, as the subnets they reach. Behind an
// interface, so a test can choose the subnets a broadcast entry reaches
// without touching any network.
#ifndef DRELMAR_PLATFORM_INTERFACES_H_
#define DRELMAR_PLATFORM_INTERFACES_H_

#include <vector>

#include "utils/utils.h"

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

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_INTERFACES_H_
