// The stand-in's sockets and its clock.
#ifndef DRELMAR_TOOLS_TESTSERVER_NET_H_
#define DRELMAR_TOOLS_TESTSERVER_NET_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace drelmar::testserver {

// Seconds on the monotonic clock.
double NowSeconds();

// `ip` (dotted) and `port` as a socket address; ends the program with the
// usage for an address that is no dotted quad.
sockaddr_in MakeAddress(const std::string& ip, std::uint16_t port);

// A non-blocking UDP socket bound to ip:port; ends the program when it cannot
// be bound.
// `shared`: other stand-ins may bind the same port, as those hearing one
// broadcast must.
int BoundSocket(const std::string& ip, std::uint16_t port, bool shared = false);

}  // namespace drelmar::testserver

#endif  // DRELMAR_TOOLS_TESTSERVER_NET_H_
