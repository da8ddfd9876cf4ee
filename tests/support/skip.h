// Skipping a test that cannot run here, always with the reason. Every skip
// goes through GTEST_SKIP, so DRELMAR_TESTS_MUST_RUN=1 (support/must_run.cpp)
// can turn each one into a failure where everything is meant to run. The
// macros expand to GTEST_SKIP where a test uses them; the header itself
// needs no GoogleTest, as the benchmarks share the helpers that include it.
#ifndef DRELMAR_TESTS_SUPPORT_SKIP_H_
#define DRELMAR_TESTS_SUPPORT_SKIP_H_

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace drelmar::testing {

// Whether `program` can be run: a path (as find_program gives it, which
// ends in -NOTFOUND when it found nothing) or a name looked up in $PATH.
inline bool Installed(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string folder(folders.substr(0, colon));
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace drelmar::testing

// Skips the running test with `reason` (anything that streams) unless
// `condition` holds. For a test body, SetUp or a fixture's constructor, as
// GTEST_SKIP itself. The switch keeps an `else` after it from pairing with
// the macro's own `if`.
#define DRELMAR_SKIP_UNLESS(condition, reason) \
  switch (0)                                   \
  case 0:                                      \
  default:                                     \
    if (condition) {                           \
    } else                                     \
      GTEST_SKIP() << reason

// Skips unless `program` (see Installed) can be run; `name` is what a
// person would install.
#define DRELMAR_SKIP_UNLESS_INSTALLED(program, name) \
  DRELMAR_SKIP_UNLESS(::drelmar::testing::Installed(program), name << " is not installed")

#endif  // DRELMAR_TESTS_SUPPORT_SKIP_H_
