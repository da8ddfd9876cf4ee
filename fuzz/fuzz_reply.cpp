// A datagram of any bytes and any length up to the receive capacity is
// judged by the query round and becomes a row without reading past its
// length.
#include <cstring>
#include <memory>

#include "polling/protocol.h"
#include "polling/queryround.h"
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
  // A round that asked the sender once; the fuzzer's bytes rarely echo the
  // stamp, so the row is made whatever the round says.
  static drelmar::QueryRound round(3, 1000);
  const drelmar::TServerAddress sender{{127, 0, 0, 1}, 27001};
  round.Start({&sender, 1}, {});
  round.Sent(*round.NextToSend(), 0x01020304, 0);
  round.Match(sender, {datagram.get(), size});
  drelmar::TServerInfo row;
  drelmar::FillServerRow(row, connection, datagram.get(), size, 0);
  for (const std::string* text : {&row.name, &row.world, &row.ver, &row.players}) {
    if (text->size() > size || text->find('\0') != std::string::npos) __builtin_trap();
  }
  return 0;
}
