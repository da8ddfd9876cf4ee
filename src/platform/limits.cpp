/*
 * Raises the open-file soft limit to its hard limit and hands freed heap memory back to the
 * system.
 */
#include "platform/limits.h"

#include <malloc.h>
#include <sys/resource.h>

namespace drelmar {

std::uint64_t RaiseOpenFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    // When raising fails, the limit is read again so that the value returned is the one in force.
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::getrlimit(RLIMIT_NOFILE, &files);
  }
  return files.rlim_cur;
}

void GiveBackFreeMemory() {
  ::malloc_trim(0);
}

}  // namespace drelmar
