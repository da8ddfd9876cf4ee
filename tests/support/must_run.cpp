// DRELMAR_TESTS_MUST_RUN=1: every skipped test is a failed one, so a run
// meant to try everything (the test command's, as root with every program
// installed) cannot pass with tests left out for want of root, a program or
// a free port. Linked into every test program by drelmar_add_test, and
// installed before main, so programs with a main of their own get it too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

class SkipsAreFailures final : public ::testing::EmptyTestEventListener {
 public:
  // Listeners hear a test's end in the reverse of their order, so this one,
  // appended after the result printer, fails the test before the printer
  // reports it: the test is reported as failed and never as skipped, which
  // is also what CTest reads a skip from.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.skipped()) continue;
      ADD_FAILURE_AT(part.file_name(), part.line_number())
          << "skipped tests are failures here (DRELMAR_TESTS_MUST_RUN=1): "
          << (*part.message() ? part.message() : "no reason given");
    }
  }
};

[[maybe_unused]] const bool kInstalled = [] {
  const char* must_run = std::getenv("DRELMAR_TESTS_MUST_RUN");
  if (must_run == nullptr || std::string_view(must_run) != "1") return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsAreFailures);
  return true;
}();

}  // namespace
