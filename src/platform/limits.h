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

// Gives the allocator's free pages back to the system, in every arena:
// after a burst whose allocations are all freed again, the resident memory
// falls back instead of keeping the burst's high-water mark, which the
// next burst, from other threads, need not fit into. It walks the free
// lists, so it is for a moment of rest, not for every request.
void GiveBackFreeMemory();

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_LIMITS_H_
