// The process's limits and glibc's allocator.
#include "platform/limits.h"

#include <malloc.h>
#include <sys/resource.h>

namespace drelmar {

std::uint64_t RaiseOpenFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::getrlimit(RLIMIT_NOFILE, &files);
  }
  return files.rlim_cur;
}

void GiveBackFreeMemory() {
  ::malloc_trim(0);
}

void TuneAllocatorForThreads(int arenas, std::size_t mapped_from) {
  ::mallopt(M_ARENA_MAX, arenas);
  // A threshold set by hand is one glibc no longer raises by itself.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_from));
}

}  // namespace drelmar
