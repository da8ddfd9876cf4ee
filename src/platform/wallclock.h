// The calendar clock: what time it is in the world, as opposed to the tick
// counter that times queries. Code that stamps or ages stored records asks
// it through this interface, so a test can move a week on in a moment. And
// how the calendar reads a moment, in the machine's time zone or in UTC.
#ifndef DRELMAR_PLATFORM_WALLCLOCK_H_
#define DRELMAR_PLATFORM_WALLCLOCK_H_

#include <cstdint>
#include <ctime>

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

// The calendar's fields (std::tm, tm_isdst included) of `seconds` since
// 1970 in the machine's time zone, by its rules at that moment. All zero
// where the system cannot give them (a moment past its range).
std::tm LocalCalendar(std::int64_t seconds);

// The same in UTC.
std::tm UtcCalendar(std::int64_t seconds);

// How far the machine's local time is ahead of UTC at `seconds` since 1970,
// in seconds (negative west of Greenwich), summer time included; 0 where
// the system cannot tell.
std::int64_t LocalOffsetFromUtc(std::int64_t seconds);

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_WALLCLOCK_H_
