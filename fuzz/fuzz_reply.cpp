// A reply datagram of any bytes and any length up to the receive capacity
// becomes a row without reading past its length.
#include <cstring>
#include <memory>

#include "polling/protocol.h"
#include "polling/serverinfo.h"

namespace {

class FixedTicks final : public drelmar::TickSource {
 public:
  std::uint32_t Now() override { return 0x80000000u; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > drelmar::kReceiveCapacity) return -1;
  // Exactly the datagram's bytes on the heap: a read past them is caught.
  auto datagram = std::make_unique<std::uint8_t[]>(size);
  if (size) std::memcpy(datagram.get(), data, size);
  // One endpoint for the whole run: it is large and only its clock is used.
  static FixedTicks ticks;
  static drelmar::netconnection_t& connection = []() -> drelmar::netconnection_t& {
    static drelmar::netconnection_t endpoint;
    endpoint.clock = &ticks;
    return endpoint;
  }();
  drelmar::TServerInfo row;
  drelmar::FillServerRow(row, connection, datagram.get(), size);
  for (const std::string* text : {&row.name, &row.world, &row.ver, &row.players}) {
    if (text->size() > size || text->find('\0') != std::string::npos) __builtin_trap();
  }
  return 0;
}
