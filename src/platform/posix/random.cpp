// Random bytes on Linux from getrandom(2), elsewhere from arc4random.
#include "platform/random.h"

#include <cerrno>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <stdlib.h>
#endif

namespace drelmar {

bool FillRandom(std::span<std::uint8_t> bytes) {
#if defined(__linux__)
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Only a kernel older than getrandom (3.17) gets here.
      return false;
    }
  }
#else
  ::arc4random_buf(bytes.data(), bytes.size());
#endif
  return true;
}

}  // namespace drelmar
