// The calendar on POSIX: the C library's reentrant conversions, and glibc's
// and the BSDs' own field for the offset from UTC.
#include "platform/wallclock.h"

#include <time.h>

namespace drelmar {

std::tm LocalCalendar(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return {};
  return local;
}

std::tm UtcCalendar(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&when, &utc) == nullptr) return {};
  return utc;
}

std::int64_t LocalOffsetFromUtc(std::int64_t seconds) {
  return LocalCalendar(seconds).tm_gmtoff;
}

}  // namespace drelmar
