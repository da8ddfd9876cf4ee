// The address text a user types: "host:port", where the host is a dotted
// address or a name to look up.
#ifndef DRELMAR_ADDRESSBOOK_ADDRESSTEXT_H_
#define DRELMAR_ADDRESSBOOK_ADDRESSTEXT_H_

#include <cstdint>
#include <string_view>

#include "platform/resolver.h"
#include "utils/utils.h"

namespace drelmar {

// Parses "host:port". The host part (before the first colon; empty without a
// colon) goes to `resolver` unchanged; the port part must be an integer text
// (see TextToInt32) that is not negative, and keeps its value modulo 65536.
// Returns false when the host does not resolve or the port part is invalid;
// the outputs are then meaningless.
bool ParseAddressText(std::string_view text, Resolver& resolver, IPv4Address* ip,
                      std::uint16_t* port);

}  // namespace drelmar

#endif  // DRELMAR_ADDRESSBOOK_ADDRESSTEXT_H_
