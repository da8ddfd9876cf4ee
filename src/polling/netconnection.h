// The UDP endpoint: one non-blocking IPv4 socket through which every status
// query goes out and every reply comes back. Nothing here ever waits and no
// error is reported beyond the results documented below.
#ifndef DRELMAR_POLLING_NETCONNECTION_H_
#define DRELMAR_POLLING_NETCONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/sockets.h"
#include "platform/ticks.h"
#include "polling/protocol.h"
#include "utils/utils.h"

namespace drelmar {

// An IPv4 socket address with the port in host order.
using SocketAddressV4 = TServerAddress;

struct ReceiveBatch;  // datagrams taken from the kernel but not yet handed out

struct netconnection_t {
  netconnection_t();
  ~netconnection_t();
  netconnection_t(const netconnection_t&) = delete;
  netconnection_t& operator=(const netconnection_t&) = delete;

  // A handle that holds no socket.
  static constexpr SocketHandle kNoSocket{};

  // The system's socket (platform/sockets.h), for an event loop to watch;
  // kNoSocket while the endpoint has none.
  SocketHandle handle = kNoSocket;
  // The bound address: 0.0.0.0 and the local port (the kernel's choice when
  // port 0 was asked for).
  SocketAddressV4 local;
  // Sender, its dotted text and length of the last datagram of one byte or
  // more; unchanged by failed or empty receives. The text is rewritten in its
  // own storage, so taking a datagram allocates nothing.
  SocketAddressV4 sender;
  std::string sender_text;
  std::int32_t length = 0;
  // The tick at which that datagram reached the socket, from the kernel's
  // receive time, so a reply's ping leaves out the time it waited for the
  // poll; empty where the kernel gave no receive time.
  std::optional<std::uint32_t> arrival;

  // The same counter times every query and every reply, so it belongs to the
  // endpoint. Not owned.
  TickSource* clock;

  std::unique_ptr<ReceiveBatch> batch;
};

// Prepares the platform's socket interface (StartSockets); nothing is needed
// on POSIX.
void StartNetwork();

// Ends all socket use: every open endpoint is closed, so later sends and
// receives fail quietly, and then the platform's socket interface
// (StopSockets).
void StopNetwork();

// Opens `connection` as a non-blocking UDP socket bound to 0.0.0.0:`port`
// (0 lets the kernel choose), allowed to send to broadcast addresses unless
// `broadcast` is false. Any socket the endpoint held is closed first.
// Returns false, leaving the endpoint without a socket and errno saying why,
// when the socket cannot be created, made non-blocking or bound (EADDRINUSE:
// the port is taken).
bool OpenEndpoint(netconnection_t& connection, std::uint16_t port, bool broadcast = true);

// Closes the endpoint's socket, if any, and forgets datagrams not yet taken.
void CloseEndpoint(netconnection_t& connection);

// Builds the 12-byte status query stamped with `stamp` at the start of
// `buffer` (at least kQueryLength bytes) and sends it to ip:port. Returns the
// tick of the endpoint's clock just before it left, which a reply's ping is
// measured from. A failed send is silently dropped; the tick is returned all
// the same.
std::uint32_t SendQuery(netconnection_t& connection, std::uint8_t* buffer, const IPv4Address& ip,
                        std::uint16_t port, std::uint32_t stamp);

// What a receive returns when it took nothing.
inline constexpr std::int32_t kNothingWaiting = -1;   // or no socket, or an error
inline constexpr std::int32_t kDatagramTooLong = -2;  // consumed and dropped

// Takes the next waiting datagram into `buffer` (at least `capacity` bytes).
// Returns its length when above 0 and records its sender and arrival; 0 for an empty
// datagram (consumed, sender unchanged); negative when nothing was taken:
// kNothingWaiting when nothing waits, there is no socket or the read failed,
// and kDatagramTooLong for a datagram longer than `capacity`, which is
// dropped whole rather than handed back cut short. Only kNothingWaiting
// means that no datagram is left to read now.
std::int32_t ReceiveDatagram(netconnection_t& connection, std::uint8_t* buffer,
                             std::size_t capacity);

// ReceiveDatagram without the copy: when the result is above 0, `*datagram`
// points at the datagram where the endpoint took it in, valid until the next
// receive or close. Every datagram of a poll pass is read, most of them only
// to be matched, so the copy is left to those that need one.
std::int32_t ReceiveDatagramInPlace(netconnection_t& connection, const std::uint8_t** datagram,
                                    std::size_t capacity = kReceiveCapacity);

// The socket's receive buffer as the kernel granted it, in bytes; 0 without a
// socket.
int ReceiveBufferBytes(const netconnection_t& connection);

}  // namespace drelmar

#endif  // DRELMAR_POLLING_NETCONNECTION_H_
