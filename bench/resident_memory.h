// The process's resident memory, for the benchmarks that watch it grow.
#ifndef DRELMAR_BENCH_RESIDENT_MEMORY_H_
#define DRELMAR_BENCH_RESIDENT_MEMORY_H_

#include <unistd.h>

#include <fstream>

namespace drelmar::bench {

// Resident set size in KiB, from /proc/self/statm.
inline long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace drelmar::bench

#endif  // DRELMAR_BENCH_RESIDENT_MEMORY_H_
