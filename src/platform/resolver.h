// Host name resolution behind a seam, so the address text can be tested
// without DNS.
#ifndef DRELMAR_PLATFORM_RESOLVER_H_
#define DRELMAR_PLATFORM_RESOLVER_H_

#include <optional>
#include <string>

#include "utils/utils.h"

namespace drelmar {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The first IPv4 address of `host`: a dotted address stands for itself, a
  // name is looked up (blocking), and the empty name means this computer.
  // std::nullopt when nothing is found.
  virtual std::optional<IPv4Address> Resolve(const std::string& host) = 0;
};

// The system resolver (getaddrinfo, IPv4 only). Lives for the whole process.
Resolver& SystemResolver();

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_RESOLVER_H_
