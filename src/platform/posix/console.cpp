// The terminal on POSIX.
#include "platform/console.h"

#include <unistd.h>

namespace drelmar {

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

}  // namespace drelmar
