// Any bytes read as "gl.dat" give the entries up to their first short read,
// the same from the file as from the bytes themselves, and the entries
// encode and decode back as the same list.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "addressbook/addresslist.h"

namespace {

// In memory where possible.
std::string TempName(const char* what) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/drelmar-fuzz-" + std::to_string(getpid()) + "-" + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string input = TempName("input.dat");
  static const int cleanup = std::atexit([] { std::remove(input.c_str()); });
  (void)cleanup;

  const drelmar::DecodedAddressList decoded = drelmar::DecodeAddressList({data, size});
  if (decoded.addresses.size() * drelmar::kListRecordSize + drelmar::kListHeaderSize > size &&
      !decoded.addresses.empty()) {
    __builtin_trap();
  }

  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::vector<drelmar::TServerAddress> read;
  bool cut = false;
  try {
    drelmar::ReadAddressList(input, &read);
  } catch (const drelmar::EInOutError& e) {
    if (e.code() != drelmar::EInOutError::kReadBeyondEndOfFile) __builtin_trap();
    cut = true;
  }
  if (read != decoded.addresses || cut != decoded.cut) __builtin_trap();

  const auto again = drelmar::DecodeAddressList(drelmar::EncodeAddressList(decoded.addresses));
  if (again.addresses != decoded.addresses || again.cut) __builtin_trap();
  return 0;
}
