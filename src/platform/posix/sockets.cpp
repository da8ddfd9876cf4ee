// The socket calls on POSIX. On Linux a batch read is one recvmmsg with the
// kernel's receive time of each datagram; elsewhere it is one recvfrom per
// datagram, without receive times.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace drelmar {

namespace {

// The most datagrams one system call takes: 64 covers a whole poll pass of
// the monitor, and the control messages and headers for them fit on the
// stack.
constexpr std::size_t kMostPerCall = 64;

int Descriptor(SocketHandle socket) {
  return static_cast<int>(socket.native());
}

sockaddr_in ToSockaddr(const TServerAddress& address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(address.port);
  std::memcpy(&to.sin_addr.s_addr, address.ip.data(), address.ip.size());
  return to;
}

TServerAddress FromSockaddr(const sockaddr_in& address) {
  TServerAddress result;
  std::memcpy(result.ip.data(), &address.sin_addr.s_addr, result.ip.size());
  result.port = ntohs(address.sin_port);
  return result;
}

// Closes a socket that failed to be made ready, keeping errno to say why.
SocketHandle CloseKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
  return {};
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

void StartSockets() {}

void StopSockets() {}

SocketHandle OpenUdpSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return {};
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return CloseKeepingErrno(fd);
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return CloseKeepingErrno(fd);
  return SocketHandle(static_cast<std::uintptr_t>(fd));
}

void CloseSocket(SocketHandle socket) {
  if (socket.valid()) ::close(Descriptor(socket));
}

bool BindUdpSocket(SocketHandle socket, std::uint16_t port, TServerAddress* bound) {
  const sockaddr_in local = ToSockaddr({{0, 0, 0, 0}, port});
  if (::bind(Descriptor(socket), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return false;
  }
  sockaddr_in got{};
  socklen_t got_length = sizeof(got);
  if (::getsockname(Descriptor(socket), reinterpret_cast<sockaddr*>(&got), &got_length) == 0) {
    *bound = FromSockaddr(got);
  }
  return true;
}

bool SetBroadcast(SocketHandle socket, bool allowed) {
  const std::uint32_t on = allowed ? 0xFFFFFFFFu : 0;
  return ::setsockopt(Descriptor(socket), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0;
}

bool SetArrivalTimes(SocketHandle socket, bool on) {
#if defined(__linux__)
  const int value = on ? 1 : 0;
  return ::setsockopt(Descriptor(socket), SOL_SOCKET, SO_TIMESTAMPNS, &value, sizeof(value)) == 0;
#else
  (void)socket;
  (void)on;
  errno = ENOPROTOOPT;
  return false;
#endif
}

void RequestReceiveBuffer(SocketHandle socket, int bytes) {
  // The privileged form ignores the system's cap; the plain one is capped.
#if defined(SO_RCVBUFFORCE)
  if (::setsockopt(Descriptor(socket), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) == 0) {
    return;
  }
#endif
  ::setsockopt(Descriptor(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

int ReceiveBufferBytes(SocketHandle socket) {
  if (!socket.valid()) return 0;
  int bytes = 0;
  socklen_t size = sizeof(bytes);
  if (::getsockopt(Descriptor(socket), SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0) return 0;
  return bytes;
}

bool SendDatagram(SocketHandle socket, std::span<const std::uint8_t> bytes,
                  const TServerAddress& to) {
  if (!socket.valid()) {
    errno = EBADF;
    return false;
  }
  const sockaddr_in address = ToSockaddr(to);
  return ::sendto(Descriptor(socket), bytes.data(), bytes.size(), 0,
                  reinterpret_cast<const sockaddr*>(&address), sizeof(address)) >= 0;
}

std::size_t ReceiveDatagrams(SocketHandle socket, std::span<std::uint8_t> storage,
                             std::size_t slot_size, std::span<ReceivedDatagram> received) {
  if (!socket.valid() || slot_size == 0) return 0;
  const std::size_t slots = std::min({received.size(), storage.size() / slot_size, kMostPerCall});
  if (slots == 0) return 0;
  const int fd = Descriptor(socket);
#if defined(__linux__)
  std::array<iovec, kMostPerCall> iov;
  std::array<mmsghdr, kMostPerCall> messages;
  std::array<sockaddr_in, kMostPerCall> senders;
  // Not cleared: the kernel writes what it hands back, and only that is read.
  std::array<ReceiveTimeControl, kMostPerCall> controls;
  for (std::size_t i = 0; i < slots; ++i) {
    iov[i] = {storage.data() + i * slot_size, slot_size};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &senders[i];
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    messages[i].msg_hdr.msg_control = controls[i].bytes;
    messages[i].msg_hdr.msg_controllen = sizeof(controls[i].bytes);
  }
  const int got =
      ::recvmmsg(fd, messages.data(), static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
  if (got <= 0) return 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto count = static_cast<std::size_t>(got);
  for (std::size_t i = 0; i < count; ++i) {
    // A datagram cut to the slot reports MSG_TRUNC; its length then equals
    // the slot, which is how the caller knows it for too long.
    received[i].length = messages[i].msg_len;
    received[i].sender = FromSockaddr(senders[i]);
    received[i].age = AgeOf(messages[i].msg_hdr, now);
  }
  return count;
#else
  sockaddr_in sender{};
  socklen_t sender_length = sizeof(sender);
  const ssize_t got = ::recvfrom(fd, storage.data(), slot_size, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_length);
  if (got < 0) return 0;
  received[0].length = static_cast<std::size_t>(got);
  received[0].sender = FromSockaddr(sender);
  received[0].age = std::nullopt;
  return 1;
#endif
}

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
  if (!socket.valid()) return false;
  pollfd watched{Descriptor(socket), POLLIN, 0};
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30);
  return ::poll(&watched, 1, static_cast<int>(ms)) > 0;
}

}  // namespace drelmar
