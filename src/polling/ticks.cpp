#include "polling/ticks.h"

#include <chrono>

namespace drelmar {

namespace {

class SteadyTickSource final : public TickSource {
 public:
  std::uint32_t Now() override {
    const auto since_origin = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_origin).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
  }
};

}  // namespace

TickSource& SystemTickSource() {
  static SteadyTickSource source;
  return source;
}

}  // namespace drelmar
