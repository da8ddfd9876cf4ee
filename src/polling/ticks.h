// The millisecond tick counter that stamps every query and times every reply.
// It wraps at 2^32 ms (about 49.7 days); pings are computed modulo 2^32 so a
// wrap between query and reply does not matter.
#ifndef DRELMAR_POLLING_TICKS_H_
#define DRELMAR_POLLING_TICKS_H_

#include <chrono>
#include <cstdint>

namespace drelmar {

class TickSource {
 public:
  virtual ~TickSource() = default;
  // Milliseconds from a fixed origin, modulo 2^32.
  virtual std::uint32_t Now() = 0;
  // The tick count `age` ago: when a datagram that has waited `age` in the
  // socket arrived. This default subtracts whole milliseconds from Now(); a
  // source that knows the time more finely gives the tick of that moment.
  virtual std::uint32_t TicksAgo(std::chrono::nanoseconds age) {
    return Now() - static_cast<std::uint32_t>(age / std::chrono::milliseconds(1));
  }
};

// A monotonic clock (std::chrono::steady_clock) in milliseconds modulo 2^32.
// Lives for the whole process.
TickSource& SystemTickSource();

}  // namespace drelmar

#endif  // DRELMAR_POLLING_TICKS_H_
