// POSIX implementation of the UDP endpoint. On Linux the receive side pulls
// datagrams from the kernel in batches (recvmmsg) and hands them out one at a
// time; elsewhere it falls back to one recvfrom per datagram. Either way the
// caller sees the same sequence of results.
#include "polling/netconnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "polling/protocol.h"

namespace drelmar {

namespace {

// One slot more than the capacity, so an over-long datagram shows as such on
// every platform instead of arriving silently cut to the capacity.
constexpr std::size_t kSlotSize = kReceiveCapacity + 1;
#if defined(__linux__)
// 64 datagrams of up to 2 KiB: large enough that one system call serves a
// whole poll pass, small enough (130 KiB) to keep per endpoint.
constexpr std::size_t kBatchSlots = 64;
#else
constexpr std::size_t kBatchSlots = 1;
#endif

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
bool CloseKeepingErrno(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
  return false;
}

sockaddr_in ToSockaddr(const IPv4Address& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::memcpy(&address.sin_addr.s_addr, ip.data(), ip.size());
  return address;
}

SocketAddressV4 FromSockaddr(const sockaddr_in& address) {
  SocketAddressV4 result;
  std::memcpy(result.ip.data(), &address.sin_addr.s_addr, result.ip.size());
  result.port = ntohs(address.sin_port);
  return result;
}

#if defined(__linux__)
// Room for the one control message asked for: the receive time.
union ReceiveTimeControl {
  cmsghdr align;
  char bytes[CMSG_SPACE(sizeof(timespec))];
};

// How long ago the kernel stamped the datagram, by its SCM_TIMESTAMPNS
// control message (the real-time clock); empty without one.
std::optional<std::chrono::nanoseconds> AgeOf(msghdr& message, const timespec& now) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec received{};
    std::memcpy(&received, CMSG_DATA(c), sizeof(received));
    const auto age = std::chrono::seconds(now.tv_sec - received.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - received.tv_nsec);
    // The real-time clock may have been set back since: never a future arrival.
    return std::max(age, std::chrono::nanoseconds(0));
  }
  return std::nullopt;
}
#endif

}  // namespace

struct ReceiveBatch {
  // Not cleared: a slot is read only as far as the kernel wrote it, and an
  // endpoint that gets a reply or two, as a probe's does, then touches a
  // page or two of it rather than all of them.
  std::unique_ptr<std::uint8_t[]> storage =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBatchSlots * kSlotSize);
  std::array<sockaddr_in, kBatchSlots> senders{};
  std::array<std::size_t, kBatchSlots> lengths{};
  std::array<std::optional<std::uint32_t>, kBatchSlots> arrivals{};
#if defined(__linux__)
  std::array<ReceiveTimeControl, kBatchSlots> controls{};
#endif
  std::size_t count = 0;  // slots filled by the last kernel read
  std::size_t next = 0;   // first slot not yet handed out

  std::uint8_t* Slot(std::size_t i) {
    return storage.get() + i * kSlotSize;
  }

  // Reads up to kBatchSlots datagrams without waiting, with the tick at
  // which each arrived where the kernel tells. Returns false when none was
  // waiting or the read failed.
  bool Refill(int fd, TickSource& clock) {
    count = next = 0;
#if defined(__linux__)
    std::array<iovec, kBatchSlots> iov{};
    std::array<mmsghdr, kBatchSlots> messages{};
    for (std::size_t i = 0; i < kBatchSlots; ++i) {
      iov[i] = {Slot(i), kSlotSize};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages[i].msg_hdr.msg_control = controls[i].bytes;
      messages[i].msg_hdr.msg_controllen = sizeof(controls[i].bytes);
    }
    const int received = recvmmsg(fd, messages.data(), kBatchSlots, MSG_DONTWAIT, nullptr);
    if (received <= 0) return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::array<std::chrono::nanoseconds, kBatchSlots> ages{};
    std::array<std::uint32_t, kBatchSlots> ticks{};
    for (int i = 0; i < received; ++i) {
      // A datagram cut to the slot reports MSG_TRUNC; its length then equals
      // the slot, which already marks it as too long.
      lengths[i] = messages[i].msg_len;
      const auto age = AgeOf(messages[i].msg_hdr, now);
      arrivals[i] = age ? std::optional<std::uint32_t>(0) : std::nullopt;
      ages[i] = age.value_or(std::chrono::nanoseconds(0));
    }
    const auto n = static_cast<std::size_t>(received);
    clock.TicksAgo({ages.data(), n}, {ticks.data(), n});
    for (std::size_t i = 0; i < n; ++i) {
      if (arrivals[i]) arrivals[i] = ticks[i];
    }
    count = static_cast<std::size_t>(received);
#else
    (void)clock;
    socklen_t sender_length = sizeof(sockaddr_in);
    const ssize_t received = recvfrom(fd, Slot(0), kSlotSize, 0,
                                      reinterpret_cast<sockaddr*>(&senders[0]), &sender_length);
    if (received < 0) return false;
    lengths[0] = static_cast<std::size_t>(received);
    arrivals[0] = std::nullopt;
    count = 1;
#endif
    return true;
  }
};

netconnection_t::netconnection_t()
    : clock(&SystemTickSource()), batch(std::make_unique<ReceiveBatch>()) {}

netconnection_t::~netconnection_t() {
  CloseEndpoint(*this);
}

void StartNetwork() {}

void StopNetwork() {
  // Closing removes the endpoint from the list, so work on a copy.
  std::vector<netconnection_t*> endpoints;
  {
    EndpointList& list = OpenEndpoints();
    const std::lock_guard<std::mutex> lock(list.mutex);
    endpoints = list.endpoints;
  }
  for (netconnection_t* connection : endpoints) CloseEndpoint(*connection);
}

bool OpenEndpoint(netconnection_t& connection, std::uint16_t port, bool broadcast) {
  connection.local = SocketAddressV4{{0, 0, 0, 0}, port};
  CloseEndpoint(connection);

  const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return false;

  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return CloseKeepingErrno(fd);
  // Programs the monitor may start must not inherit its socket.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return CloseKeepingErrno(fd);

  // Queries may go to a broadcast address; without this the kernel refuses
  // the send.
  if (broadcast) {
    const std::uint32_t all_bits = 0xFFFFFFFFu;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &all_bits, sizeof(all_bits));
  }

#if defined(__linux__)
  // Each datagram's receive time, so a reply's ping leaves out its wait for
  // the poll; without it the time of the read stands in.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
#endif

  // Best effort: the privileged form ignores the system's cap, the plain one
  // is capped by it; a smaller buffer only means a burst may lose replies.
  int wanted = kWantedReceiveBuffer;
#if defined(SO_RCVBUFFORCE)
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof(wanted)) != 0)
#endif
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));

  const sockaddr_in local = ToSockaddr(connection.local.ip, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return CloseKeepingErrno(fd);
  }
  sockaddr_in bound{};
  socklen_t bound_length = sizeof(bound);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0) {
    connection.local = FromSockaddr(bound);
  }

  connection.handle = fd;
  Remember(&connection);
  return true;
}

void CloseEndpoint(netconnection_t& connection) {
  if (connection.handle != netconnection_t::kNoSocket) {
    close(connection.handle);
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
  const sockaddr_in to = ToSockaddr(ip, port);
  // A failed send leaves this attempt unanswered; the caller asks again.
  sendto(connection.handle, buffer, kQueryLength, 0, reinterpret_cast<const sockaddr*>(&to),
         sizeof(to));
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
  const std::size_t length = batch.lengths[slot];
  if (length > capacity || length > kReceiveCapacity) return kDatagramTooLong;
  if (length == 0) return 0;

  *datagram = batch.Slot(slot);
  connection.sender = FromSockaddr(batch.senders[slot]);
  char dotted[kDottedQuadMaxLength];
  connection.sender_text.assign(dotted, FormatDottedQuad(connection.sender.ip, dotted));
  connection.length = static_cast<std::int32_t>(length);
  connection.arrival = batch.arrivals[slot];
  return connection.length;
}

int ReceiveBufferBytes(const netconnection_t& connection) {
  if (connection.handle == netconnection_t::kNoSocket) return 0;
  int bytes = 0;
  socklen_t size = sizeof(bytes);
  if (getsockopt(connection.handle, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0) return 0;
  return bytes;
}

}  // namespace drelmar
