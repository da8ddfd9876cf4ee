/*
 * Turns a host name into one IPv4 address through getaddrinfo, the empty name meaning this
 * machine's own name; SystemResolver hands every caller one shared instance.
 */
#include "platform/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace drelmar {

namespace {

class SystemResolverImpl final : public Resolver {
 public:
  std::optional<IPv4Address> Resolve(const std::string& host) override {
    // The empty name stands for this computer's own entry.
    std::string name = host;
    if (name.empty()) {
      char own[256] = {};
      // One byte is left out of the call and the array starts zeroed, so a cut-off name still ends
      // in NUL.
      if (gethostname(own, sizeof(own) - 1) != 0) return std::nullopt;
      name = own;
    }
    // A NUL inside the text would silently shorten the name.
    if (name.find('\0') != std::string::npos) return std::nullopt;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, so each address comes back once rather than once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      return std::nullopt;
    }
    std::optional<IPv4Address> result;
    // Only the first result counts; its bytes are copied as they stand, in network order.
    if (found->ai_addr != nullptr && found->ai_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      IPv4Address ip;
      std::memcpy(ip.data(), &address->sin_addr.s_addr, ip.size());
      result = ip;
    }
    freeaddrinfo(found);
    return result;
  }
};

}  // namespace

Resolver& SystemResolver() {
  static SystemResolverImpl resolver;
  return resolver;
}

}  // namespace drelmar
