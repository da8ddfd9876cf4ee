// The calendar clock: what time it is in the world, as opposed to the tick
// counter that times queries. Code that stamps or ages stored records asks
// it through this interface, so a test can move a week on in a moment.
#ifndef DRELMAR_PLATFORM_WALLCLOCK_H_
#define DRELMAR_PLATFORM_WALLCLOCK_H_

#include <cstdint>

namespace drelmar {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC. May step back or jump when the
  // system's clock is set; callers take it as it comes. Safe to call from
  // any thread.
  virtual std::int64_t Now() = 0;
};

// The system's clock (std::chrono::system_clock). Lives for the whole
// process.
WallClock& SystemWallClock();

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_WALLCLOCK_H_
