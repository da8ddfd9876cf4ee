// The add-address dialog's rules: the typed "host:port" looked up on a
// thread of its own, an address the list file can hold added and the list
// refreshed, anything else refused in the same words whatever the cause. A
// dialog drives it: starts a lookup at Добавить, polls for the answer on its
// own timer, and abandons the lookup when it closes, so no window ever
// waits for a name server. No Qt: each front end shows what this says.
#ifndef DRELMAR_MONITOR_ADDRESSENTRY_H_
#define DRELMAR_MONITOR_ADDRESSENTRY_H_

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/backgroundlookup.h"
#include "polling/pollstate.h"
#include "utils/utils.h"

namespace drelmar {

class Resolver;

// The address the edit holds at the first opening; afterwards it keeps what
// was typed last, an address added or not.
inline constexpr char kFirstAddressText[] = "127.0.0.1:11235";
// The dialog's texts, UTF-8: the button, and what it says while it looks
// a name up.
inline constexpr char kAddAddressButtonText[] = "Добавить";
inline constexpr char kLookingUpText[] = "Поиск…";
// The message box for a text that gives no address the list can hold: its
// caption and its two lines.
inline constexpr char kBadAddressCaption[] = "Мля";
inline constexpr char kBadAddressText[] = "Неверно введен адрес!\nНе надо использовать пробелы!";

class AddressEntry {
 public:
  // What a look for the answer found.
  enum class Outcome {
    kNone,     // no lookup under way, or its answer is not in yet
    kAdded,    // the address is in the list, which is being refreshed
    kRefused,  // say kBadAddressText; the typed text stays for mending
  };

  // `state` gets the addresses; `resolver` looks names up and must outlive
  // every lookup it is given, the program's run for the system resolver.
  AddressEntry(PollState& state, Resolver& resolver) : state_(state), resolver_(resolver) {}
  // Abandons a lookup under way.
  ~AddressEntry() = default;
  AddressEntry(const AddressEntry&) = delete;
  AddressEntry& operator=(const AddressEntry&) = delete;

  // Starts looking `typed` (UTF-8) up as ParseAddressText reads it, in
  // Windows-1251 as the game's texts are (a character the code page cannot
  // hold becomes "?"). Returns false, changing nothing, while a lookup is
  // under way: a second press of the button is no second address.
  bool Start(std::string_view typed);

  // Whether a typed text is being looked up.
  bool looking() const { return lookup_.has_value(); }
  // The button's text now: kLookingUpText while looking, else
  // kAddAddressButtonText.
  const char* ButtonText() const { return looking() ? kLookingUpText : kAddAddressButtonText; }

  // Takes the answer of the lookup under way once it is in, waiting for it
  // until `deadline` at most (by default not at all), and ends the lookup.
  // An address that IsStorableAddress takes is appended to the state's list
  // (AddServerAddress), then RefreshServers and RedrawServerList: kAdded.
  // A text that gives none, or gives 0.0.0.0:0, which the list file would
  // read back as its end and lose every entry after: kRefused, nothing
  // changed. kNone while the answer is not in, or without a lookup.
  Outcome Poll(std::chrono::steady_clock::time_point deadline = {});

  // Leaves the lookup under way to itself: its answer, whenever it comes,
  // adds nothing. The dialog does this when it closes.
  void Abandon() { lookup_.reset(); }

 private:
  PollState& state_;
  Resolver& resolver_;
  // The typed address once looked up: empty when it cannot be used.
  std::optional<BackgroundLookup<std::optional<TServerAddress>>> lookup_;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_ADDRESSENTRY_H_
