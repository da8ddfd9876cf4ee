// This process's standard error caught in a file, for tests of what the
// programs say there, in the process itself (not in a child).
#ifndef DRELMAR_TESTS_SUPPORT_STANDARD_ERROR_H_
#define DRELMAR_TESTS_SUPPORT_STANDARD_ERROR_H_

#include <unistd.h>

#include <cstdio>
#include <string>

namespace drelmar::testing {

// This process's standard error, caught in a file while the object lives.
class CaughtStandardError {
 public:
  CaughtStandardError() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~CaughtStandardError() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  CaughtStandardError(const CaughtStandardError&) = delete;
  CaughtStandardError& operator=(const CaughtStandardError&) = delete;

  // What was written so far.
  std::string Text() const {
    std::fflush(stderr);
    std::rewind(file_);
    std::string text;
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  FILE* file_;
  int saved_;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_STANDARD_ERROR_H_
