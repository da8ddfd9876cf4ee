/*
 * Looks the typed address up on a background lookup and, once Poll sees the answer, adds a
 * storable address to the poll state's list. Start fills lookup_ only while it is empty, and Poll
 * empties it as soon as the answer is in.
 */
#include "monitor/addressentry.h"

#include <string>

#include "addressbook/addresslist.h"
#include "addressbook/addresstext.h"
#include "text/windows1251.h"

namespace drelmar {

bool AddressEntry::Start(std::string_view typed) {
  if (lookup_) return false;
  lookup_.emplace(
      [text = Utf8ToWindows1251(typed), resolver = &resolver_]() -> std::optional<TServerAddress> {
        TServerAddress address;
        if (!ParseAddressText(text, *resolver, &address.ip, &address.port)) return std::nullopt;
        return address;
      });
  return true;
}

AddressEntry::Outcome AddressEntry::Poll(std::chrono::steady_clock::time_point deadline) {
  if (!lookup_) return Outcome::kNone;
  const std::optional<std::optional<TServerAddress>> answer = lookup_->WaitUntil(deadline);
  if (!answer) return Outcome::kNone;
  // The lookup is ended before the address is checked, so a refused text also lets Start begin
  // another lookup.
  lookup_.reset();
  const std::optional<TServerAddress>& address = *answer;
  if (!address || !IsStorableAddress(*address)) return Outcome::kRefused;
  state_.AddServerAddress(*address);
  state_.RefreshServers();
  state_.RedrawServerList();
  return Outcome::kAdded;
}

}  // namespace drelmar
