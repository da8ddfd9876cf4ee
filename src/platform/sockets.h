// The system's IPv4 UDP sockets, as the query endpoint uses them: opened
// without blocking and kept from the programs this one starts, bound, sent
// from, and read a batch of datagrams at a time, each with how long ago the
// system took it in. Only the system's calls are here; the endpoint's own
// rules (what a receive returns for an empty or an oversized datagram, which
// sockets StopNetwork closes) are in polling/netconnection.h. A failure sets
// errno to a <cerrno> code, which a form for Windows Sockets maps its own
// errors onto, so a caller tells a taken port (EADDRINUSE) from the rest.
#ifndef DRELMAR_PLATFORM_SOCKETS_H_
#define DRELMAR_PLATFORM_SOCKETS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "utils/utils.h"

namespace drelmar {

// A socket as the system knows it: a descriptor on POSIX, a SOCKET (a
// pointer-wide unsigned number) on Windows. Both mark "none" with all bits
// set (-1, INVALID_SOCKET), which is what a default one holds. It owns
// nothing: whoever opened the socket closes it with CloseSocket.
class SocketHandle {
 public:
  constexpr SocketHandle() = default;
  constexpr explicit SocketHandle(std::uintptr_t native) : native_(native) {}
  constexpr bool valid() const { return native_ != kNone; }
  // For an event loop that watches the socket (Qt's QSocketNotifier takes
  // either system's socket as this number).
  constexpr std::uintptr_t native() const { return native_; }
  friend constexpr bool operator==(SocketHandle, SocketHandle) = default;

 private:
  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
  std::uintptr_t native_ = kNone;
};

// Starts this process's use of the socket interface where the system needs
// that (Windows Sockets 2.2), before its first socket or name lookup;
// nothing on POSIX. A failed start is not reported: it shows as failing
// opens and lookups. Each start is paired with a StopSockets; the use ends
// at the last.
void StartSockets();

// Ends one StartSockets' use of the socket interface (Windows Sockets'
// cleanup); nothing on POSIX. The caller has closed its sockets first.
void StopSockets();

// A new IPv4 UDP socket that never blocks (a receive with nothing waiting
// fails at once) and that no program this process starts inherits. An
// invalid handle, with errno, when it cannot be made so.
SocketHandle OpenUdpSocket();

// Closes `socket`, any kind of socket; an invalid handle is let be. A failed
// close is not reported: the socket is gone either way.
void CloseSocket(SocketHandle socket);

// Binds `socket` to 0.0.0.0:`port` (0: the system chooses), sharing the
// port with no one: while another socket holds it the bind fails with
// EADDRINUSE. On success `*bound` becomes the address as bound, the chosen
// port included, unless the system does not tell. False with errno when
// the bind fails.
bool BindUdpSocket(SocketHandle socket, std::uint16_t port, TServerAddress* bound);

// Allows sends to broadcast addresses, or forbids them. False with errno
// when the system refuses the option.
bool SetBroadcast(SocketHandle socket, bool allowed);

// Asks the system to stamp each datagram with the time it took it in, for
// ReceiveDatagrams' ages, or to stop. False where it cannot; the ages then
// stay empty.
bool SetArrivalTimes(SocketHandle socket, bool on);

// Asks for a receive buffer of `bytes`, as far as the system grants it: past
// its cap where the process may go past (on Linux, with CAP_NET_ADMIN), up
// to the cap otherwise. Best effort: a smaller buffer is no failure.
void RequestReceiveBuffer(SocketHandle socket, int bytes);

// The receive buffer as the system granted it, in bytes; 0 when it cannot be
// read (an invalid handle, say).
int ReceiveBufferBytes(SocketHandle socket);

// Sends `bytes` to `to` as one datagram, without waiting. False with errno
// when the system refused it (a full buffer, no route, an invalid handle).
bool SendDatagram(SocketHandle socket, std::span<const std::uint8_t> bytes,
                  const TServerAddress& to);

// One datagram of a batch read.
struct ReceivedDatagram {
  // Its length; the slot's size for one that did not fit and was cut to it.
  // A reader that must tell a datagram that fills its capacity from a longer
  // one gives each slot a byte more than its capacity.
  std::size_t length = 0;
  TServerAddress sender;
  // How long before the read the system took it in, never less than zero;
  // nothing where the system did not stamp it (SetArrivalTimes).
  std::optional<std::chrono::nanoseconds> age;
};

// Reads the datagrams waiting on `socket` without waiting for more: the
// i-th into `storage` at i * `slot_size`, its details into `received[i]`,
// as many as both have room for. Returns how many were read: 0 when none
// waits, the handle is invalid or the read failed. On Linux one system call
// reads them all (recvmmsg), with the kernel's own receive times.
std::size_t ReceiveDatagrams(SocketHandle socket, std::span<std::uint8_t> storage,
                             std::size_t slot_size, std::span<ReceivedDatagram> received);

// Waits up to `timeout` for `socket` to have something to read. True when it
// has; false when the time ran out, a signal came or the wait failed.
bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout);

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_SOCKETS_H_
