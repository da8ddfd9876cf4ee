// Friends: which of the names a player keeps are in a game, from one round
// of rows to the next, and what to tell the player about it; and the
// friends dialog's names, one a line, and what it says of a list too long
// to keep. No Qt and no D-Bus here: the window sends what this says.
#ifndef DRELMAR_MONITOR_FRIENDS_H_
#define DRELMAR_MONITOR_FRIENDS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitorsettings.h"
#include "polling/serverinfo.h"

namespace drelmar {

// A desktop notification's two texts, plain UTF-8, and the server it names
// when it names one: the notice may offer to join it.
struct FriendNews {
  std::string summary;
  std::string body;
  std::optional<TServerAddress> server;
  friend bool operator==(const FriendNews&, const FriendNews&) = default;
};

// The friends dialog's text of `names`: one a line.
std::string FriendsText(const std::vector<std::string>& names);

// The names in the friends dialog's `text` (UTF-8): one a line, each
// without the white space around it (TrimmedWhiteSpace), so a carriage
// return before a line feed goes too; blank lines left out.
std::vector<std::string> FriendsOfText(std::string_view text);

// Why Готово of the friends dialog cannot keep `names` (UTF-8) in
// `settings`: with them the settings file would be larger than
// kMaxSettingsFileBytes (MonitorSettings::FitsInFile), and the next start
// would read the defaults instead, friends and all. None when they fit;
// the dialog then keeps them, and otherwise says this and stays open.
std::optional<std::string> FriendsRefusal(const MonitorSettings& settings,
                                          const std::vector<std::string>& names);

class FriendWatch {
 public:
  // The friends' names (UTF-8), compared with players' plain names in any
  // case; a name given twice in two cases counts once. Friends already
  // known keep what is known of them.
  void SetFriends(const std::vector<std::string>& names);

  // What to say when a round has ended with `rows`. The first round after
  // start: one notification that lists the friends already on, if any.
  // After it: one for each friend who has come on since the round before,
  // or, when more than three have, one that lists them. A list shows ten
  // friends at most, then how many more there are ("и ещё 232").
  // A friend is gone once the server they were last seen on has answered
  // without them, is no longer among the rows, or has been silent three
  // rounds in a row; a round or two of silence keeps them on.
  std::vector<FriendNews> RoundEnded(const std::vector<TServerInfo>& rows);

  // A friend on, and the server they were last seen on.
  struct FriendOn {
    std::string name;  // as the friends list spells it
    TServerAddress server;
    friend bool operator==(const FriendOn&, const FriendOn&) = default;
  };
  // The friends on after the last round, in the order of the friends list.
  std::vector<FriendOn> FriendsOn() const;

 private:
  struct Seen {
    bool on = false;
    TServerAddress server;  // where they were last seen
    int silent_rounds = 0;  // of that server since
  };
  std::vector<std::string> friends_;
  std::map<std::string, Seen> seen_;  // by name as the friends list spells it
  bool first_round_ = true;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_FRIENDS_H_
