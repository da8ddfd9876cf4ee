/*
 * Gives the process one shared wall clock, reading std::chrono::system_clock rounded down to whole
 * seconds, so a moment before 1970 gives the earlier second.
 */
#include "platform/wallclock.h"

#include <chrono>

namespace drelmar {

namespace {

class SystemClock final : public WallClock {
 public:
  std::int64_t Now() override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  }
};

}  // namespace

WallClock& SystemWallClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace drelmar
