// Test doubles of the seams, for tests and benchmarks: clocks the caller
// moves and interfaces the caller chooses. Header-only; no program links
// them.
#ifndef DRELMAR_PLATFORM_FAKES_H_
#define DRELMAR_PLATFORM_FAKES_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/interfaces.h"
#include "platform/ticks.h"
#include "platform/wallclock.h"

namespace drelmar::testing {

class FakeTicks final : public TickSource {
 public:
  explicit FakeTicks(std::uint32_t now = 1000) : now_(now) {}
  std::uint32_t Now() override { return now_; }
  // The test alone moves this clock: a datagram that waited in the socket in
  // real time arrived at the same fake tick as its read.
  void TicksAgo(std::span<const std::chrono::nanoseconds>,
                std::span<std::uint32_t> ticks) override {
    std::fill(ticks.begin(), ticks.end(), now_);
  }
  void Set(std::uint32_t now) { now_ = now; }
  void Advance(std::uint32_t ms) { now_ += ms; }

 private:
  std::uint32_t now_;
};

// A calendar clock that stands still until it is set; safe to read from the
// history writer's thread while the test sets it.
class FakeWallClock final : public WallClock {
 public:
  explicit FakeWallClock(std::int64_t now) : now_(now) {}
  std::int64_t Now() override { return now_.load(); }
  void Set(std::int64_t now) { now_ = now; }

 private:
  std::atomic<std::int64_t> now_;
};

// Interfaces whose subnets a test chooses, so a broadcast entry can be tried
// on the loopback without reaching any network.
class FakeInterfaces final : public InterfaceSource {
 public:
  std::vector<Subnet> Subnets() override { return subnets; }
  std::vector<Subnet> subnets;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_PLATFORM_FAKES_H_
