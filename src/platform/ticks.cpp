#include "platform/ticks.h"

#include <chrono>

namespace drelmar {

namespace {

class SteadyTickSource final : public TickSource {
 public:
  std::uint32_t Now() override { return TickAt(std::chrono::steady_clock::now()); }
  // The tick of each moment itself, not Now() less the whole milliseconds of
  // its age: that would be up to a millisecond off in either direction.
  void TicksAgo(std::span<const std::chrono::nanoseconds> ages,
                std::span<std::uint32_t> ticks) override {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < ages.size(); ++i) ticks[i] = TickAt(now - ages[i]);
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
