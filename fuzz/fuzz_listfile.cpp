// Any file loads as "gl.dat" up to its first short read, and what was loaded
// saves and loads back as the same list.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "addressbook/addresslist.h"

namespace {

// In memory where possible: every save syncs its file to disk.
std::string TempName(const char* what) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/drelmar-fuzz-" + std::to_string(getpid()) + "-" + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string input = TempName("input.dat");
  static const std::string output = TempName("output.dat");
  static const int cleanup = std::atexit([] {
    std::remove(input.c_str());
    std::remove(output.c_str());
  });
  (void)cleanup;
  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }

  drelmar::PollState first;
  try {
    drelmar::LoadAddressList(first, input);
  } catch (const drelmar::EInOutError& e) {
    if (e.code() != drelmar::EInOutError::kReadBeyondEndOfFile) __builtin_trap();
  }
  if (first.addresses.size() * 6 + 5 > size && !first.addresses.empty()) __builtin_trap();

  drelmar::SaveAddressList(first, output);
  drelmar::PollState second;
  drelmar::LoadAddressList(second, output);
  if (second.addresses != first.addresses) __builtin_trap();
  return 0;
}
