// The process's own limits, as far as a program may raise them itself.
#ifndef DRELMAR_PLATFORM_LIMITS_H_
#define DRELMAR_PLATFORM_LIMITS_H_

#include <cstdint>

namespace drelmar {

// Raises this process's soft limit of open descriptors to its hard limit,
// for a program that holds a socket a server or a connection a client: the
// usual soft limit of 1,024 runs out long before the hard one. Returns the
// soft limit now in force (0 when it cannot be read).
std::uint64_t RaiseOpenFileLimit();

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_LIMITS_H_
