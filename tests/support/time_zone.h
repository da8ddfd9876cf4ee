// The process's time zone for the length of one test, so the local times
// the code under test reads are the same on every machine.
#ifndef DRELMAR_TESTS_SUPPORT_TIME_ZONE_H_
#define DRELMAR_TESTS_SUPPORT_TIME_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace drelmar::testing {

// Sets TZ to `zone` (a POSIX TZ value: "UTC0", "EST5EDT,M3.2.0,M11.1.0")
// while it lives, then gives back the TZ the process had, or none.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_TIME_ZONE_H_
