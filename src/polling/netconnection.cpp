// The UDP endpoint on the platform's sockets (platform/sockets.h). The
// receive side takes datagrams from the system in batches and hands them out
// one at a time; the caller sees the same sequence of results whatever the
// size of the batch the system fills.
#include "polling/netconnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sockets.h"
#include "polling/protocol.h"

namespace drelmar {

namespace {

// One slot more than the capacity, so an over-long datagram shows as such on
// every platform instead of arriving silently cut to the capacity.
constexpr std::size_t kSlotSize = kReceiveCapacity + 1;
// 64 datagrams of up to 2 KiB: large enough that one system call serves a
// whole poll pass, small enough (130 KiB) to keep per endpoint.
constexpr std::size_t kBatchSlots = 64;

// A burst of replies to one refresh arrives faster than the 10 ms poll can
// drain it; the kernel's default buffer holds only a few hundred.
constexpr int kWantedReceiveBuffer = 4 * 1024 * 1024;

// StopNetwork ends every endpoint's use of sockets, as the platform's socket
// cleanup would; this is the list it works through. Endpoints may open and
// close on several threads at once (an exporter's scrapes), hence the lock.
struct EndpointList {
  std::mutex mutex;
  std::vector<netconnection_t*> endpoints;
};
EndpointList& OpenEndpoints() {
  static EndpointList list;
  return list;
}

void Remember(netconnection_t* connection) {
  EndpointList& list = OpenEndpoints();
  const std::lock_guard<std::mutex> lock(list.mutex);
  list.endpoints.push_back(connection);
}

void Forget(netconnection_t* connection) {
  EndpointList& list = OpenEndpoints();
  const std::lock_guard<std::mutex> lock(list.mutex);
  auto& endpoints = list.endpoints;
  endpoints.erase(std::remove(endpoints.begin(), endpoints.end(), connection), endpoints.end());
}

// Closes a socket that failed to open and returns false, leaving errno to
// say why it failed.
bool CloseKeepingErrno(SocketHandle socket) {
  const int error = errno;
  CloseSocket(socket);
  errno = error;
  return false;
}

}  // namespace

struct ReceiveBatch {
  // Not cleared: a slot is read only as far as the system wrote it, and an
  // endpoint that gets a reply or two, as a probe's does, then touches a
  // page or two of it rather than all of them.
  std::unique_ptr<std::uint8_t[]> storage =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBatchSlots * kSlotSize);
  std::array<ReceivedDatagram, kBatchSlots> datagrams{};
  std::array<std::optional<std::uint32_t>, kBatchSlots> arrivals{};
  std::size_t count = 0;  // slots filled by the last system read
  std::size_t next = 0;   // first slot not yet handed out

  std::uint8_t* Slot(std::size_t i) { return storage.get() + i * kSlotSize; }

  // Reads up to kBatchSlots datagrams without waiting, with the tick at
  // which each arrived where the system tells. Returns false when none was
  // waiting or the read failed.
  bool Refill(SocketHandle socket, TickSource& clock) {
    next = 0;
    count =
        ReceiveDatagrams(socket, {storage.get(), kBatchSlots * kSlotSize}, kSlotSize, datagrams);
    if (count == 0) return false;
    // Every receive time of the batch against one reading of the clock.
    std::array<std::chrono::nanoseconds, kBatchSlots> ages{};
    std::array<std::uint32_t, kBatchSlots> ticks{};
    for (std::size_t i = 0; i < count; ++i) {
      ages[i] = datagrams[i].age.value_or(std::chrono::nanoseconds(0));
    }
    clock.TicksAgo({ages.data(), count}, {ticks.data(), count});
    for (std::size_t i = 0; i < count; ++i) {
      arrivals[i] = datagrams[i].age ? std::optional<std::uint32_t>(ticks[i]) : std::nullopt;
    }
    return true;
  }
};

netconnection_t::netconnection_t()
    : clock(&SystemTickSource()), batch(std::make_unique<ReceiveBatch>()) {}

netconnection_t::~netconnection_t() {
  CloseEndpoint(*this);
}

void StartNetwork() {
  StartSockets();
}

void StopNetwork() {
  // Closing removes the endpoint from the list, so work on a copy.
  std::vector<netconnection_t*> endpoints;
  {
    EndpointList& list = OpenEndpoints();
    const std::lock_guard<std::mutex> lock(list.mutex);
    endpoints = list.endpoints;
  }
  for (netconnection_t* connection : endpoints) CloseEndpoint(*connection);
  StopSockets();
}

bool OpenEndpoint(netconnection_t& connection, std::uint16_t port, bool broadcast) {
  connection.local = SocketAddressV4{{0, 0, 0, 0}, port};
  CloseEndpoint(connection);

  // Non-blocking, and kept from the programs the monitor may start.
  const SocketHandle socket = OpenUdpSocket();
  if (!socket.valid()) return false;

  // Queries may go to a broadcast address; without this the system refuses
  // the send.
  if (broadcast) SetBroadcast(socket, true);

  // Each datagram's receive time, so a reply's ping leaves out its wait for
  // the poll; without it the time of the read stands in.
  SetArrivalTimes(socket, true);

  // Best effort: a smaller buffer only means a burst may lose replies.
  RequestReceiveBuffer(socket, kWantedReceiveBuffer);

  if (!BindUdpSocket(socket, port, &connection.local)) return CloseKeepingErrno(socket);

  connection.handle = socket;
  Remember(&connection);
  return true;
}

void CloseEndpoint(netconnection_t& connection) {
  if (connection.handle != netconnection_t::kNoSocket) {
    CloseSocket(connection.handle);
    connection.handle = netconnection_t::kNoSocket;
  }
  if (connection.batch) connection.batch->count = connection.batch->next = 0;
  Forget(&connection);
}

std::uint32_t SendQuery(netconnection_t& connection, std::uint8_t* buffer, const IPv4Address& ip,
                        std::uint16_t port, std::uint32_t stamp) {
  BuildQuery(buffer, stamp);
  // Read before the send, so no reply can seem to arrive before its query
  // left.
  const std::uint32_t sent = connection.clock->Now();
  if (connection.handle == netconnection_t::kNoSocket) return sent;
  // A failed send leaves this attempt unanswered; the caller asks again.
  SendDatagram(connection.handle, {buffer, kQueryLength}, {ip, port});
  return sent;
}

std::int32_t ReceiveDatagram(netconnection_t& connection, std::uint8_t* buffer,
                             std::size_t capacity) {
  const std::uint8_t* datagram = nullptr;
  const std::int32_t length = ReceiveDatagramInPlace(connection, &datagram, capacity);
  if (length > 0) std::memcpy(buffer, datagram, static_cast<std::size_t>(length));
  return length;
}

std::int32_t ReceiveDatagramInPlace(netconnection_t& connection, const std::uint8_t** datagram,
                                    std::size_t capacity) {
  if (connection.handle == netconnection_t::kNoSocket) return kNothingWaiting;
  ReceiveBatch& batch = *connection.batch;
  if (batch.next == batch.count && !batch.Refill(connection.handle, *connection.clock)) {
    return kNothingWaiting;
  }

  const std::size_t slot = batch.next++;
  const ReceivedDatagram& taken = batch.datagrams[slot];
  const std::size_t length = taken.length;
  if (length > capacity || length > kReceiveCapacity) return kDatagramTooLong;
  if (length == 0) return 0;

  *datagram = batch.Slot(slot);
  connection.sender = taken.sender;
  char dotted[kDottedQuadMaxLength];
  connection.sender_text.assign(dotted, FormatDottedQuad(connection.sender.ip, dotted));
  connection.length = static_cast<std::int32_t>(length);
  connection.arrival = batch.arrivals[slot];
  return connection.length;
}

int ReceiveBufferBytes(const netconnection_t& connection) {
  return ReceiveBufferBytes(connection.handle);
}

}  // namespace drelmar
