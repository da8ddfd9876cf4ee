// The errors of the files seam, the same on every system: their texts are
// what the user reads.
#include "platform/files.h"

#include <cerrno>
#include <cstring>

namespace drelmar {

EInOutError EInOutError::FromErrno(int error) {
  return {error, std::strerror(error)};
}

EFileRefused EFileRefused::NotARegularFile(FileKind kind) {
  const char* what = kind == FileKind::kNamedPipe ? "a named pipe"
                     : kind == FileKind::kDevice  ? "a device"
                     : kind == FileKind::kSocket  ? "a socket"
                     : kind == FileKind::kFolder  ? "a folder"
                                                  : "no file";
  return {EINVAL, std::string("Not a regular file, but ") + what};
}

EFileRefused EFileRefused::TooLarge(std::size_t max_bytes, const char* for_what) {
  return {EFBIG, std::string("File too large") + (for_what ? std::string(" for ") + for_what : "") +
                     " (over " + std::to_string(max_bytes) + " bytes)"};
}

}  // namespace drelmar
