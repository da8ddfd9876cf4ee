// The system's source of unpredictable bytes, for what a stranger must not
// guess: the stamps of queries, so a forged reply cannot match one, and the
// exporter's key for the passwords it remembers.
#ifndef DRELMAR_PLATFORM_RANDOM_H_
#define DRELMAR_PLATFORM_RANDOM_H_

#include <cstdint>
#include <span>

namespace drelmar {

// Fills `bytes` from the system's random source (getrandom on Linux,
// BCryptGenRandom on Windows), waiting only until the source is first
// ready, as a machine just started may make a moment; a signal meanwhile
// does not cut it short. False, with `bytes` not to be used, where the
// system has no such source.
bool FillRandom(std::span<std::uint8_t> bytes);

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_RANDOM_H_
