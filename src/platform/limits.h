// The process's own limits, as far as a program may raise them itself.
#ifndef DRELMAR_PLATFORM_LIMITS_H_
#define DRELMAR_PLATFORM_LIMITS_H_

#include <cstddef>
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

// Sets the allocator up for a server whose threads come and go by the
// hundred: at most `arenas` arenas shared by all threads, so each does not
// keep a high-water mark of its own, and every block of `mapped_from` bytes
// or more mapped apart, so it goes back whole when freed, at a threshold
// that stays where it is set. Call it before the threads start. Nothing
// where the allocator takes no such settings.
void TuneAllocatorForThreads(int arenas, std::size_t mapped_from);

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_LIMITS_H_
