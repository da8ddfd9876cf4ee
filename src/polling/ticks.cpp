#include "polling/ticks.h"

#include <chrono>

namespace drelmar {

namespace {

class SteadyTickSource final : public TickSource {
 public:
  std::uint32_t Now() override { return TickAt(std::chrono::steady_clock::now()); }
  // The tick of the moment itself, not Now() less the whole milliseconds of
  // `age`: that would be up to a millisecond off in either direction.
  std::uint32_t TicksAgo(std::chrono::nanoseconds age) override {
    return TickAt(std::chrono::steady_clock::now() - age);
  }

 private:
  static std::uint32_t TickAt(std::chrono::steady_clock::time_point when) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
  }
};

}  // namespace

TickSource& SystemTickSource() {
  static SteadyTickSource source;
  return source;
}

}  // namespace drelmar
