// The millisecond tick counter that stamps every query and times every reply.
// It wraps at 2^32 ms (about 49.7 days); pings are computed modulo 2^32 so a
// wrap between query and reply does not matter.
#ifndef DRELMAR_PLATFORM_TICKS_H_
#define DRELMAR_PLATFORM_TICKS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace drelmar {

class TickSource {
 public:
  virtual ~TickSource() = default;
  // Milliseconds from a fixed origin, modulo 2^32.
  virtual std::uint32_t Now() = 0;
  // The tick counts `ages` ago, all from one reading of the clock: when
  // datagrams that have waited `ages` in the socket arrived. `ticks` has the
  // size of `ages`. This default subtracts whole milliseconds from Now(); a
  // source that knows the time more finely gives the tick of each moment.
  virtual void TicksAgo(std::span<const std::chrono::nanoseconds> ages,
                        std::span<std::uint32_t> ticks) {
    const std::uint32_t now = Now();
    for (std::size_t i = 0; i < ages.size(); ++i) {
      ticks[i] = now - static_cast<std::uint32_t>(ages[i] / std::chrono::milliseconds(1));
    }
  }
};

// A monotonic clock (std::chrono::steady_clock) in milliseconds modulo 2^32.
// Lives for the whole process.
TickSource& SystemTickSource();

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_TICKS_H_
