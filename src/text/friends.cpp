#include "text/friends.h"

#include <algorithm>
#include <set>

#include "text/plaintext.h"

namespace drelmar {

namespace {

// A friend whose server stays silent this many rounds in a row has left.
constexpr int kSilentRoundsUntilGone = 3;

// "Red Dragon Arena — desert, 7/16"
std::string ServerLine(const TServerInfo& row) {
  return PlainText(row.name) + " — " + PlainText(row.world) + ", " + std::to_string(row.cnum) +
         "/" + std::to_string(row.cmax);
}

}  // namespace

void FriendWatch::SetFriends(const std::vector<std::string>& names) {
  // One person, one notice: the same name in another case counts once.
  friends_.clear();
  std::set<std::u32string> folded;
  for (const std::string& name : names) {
    if (folded.insert(PersonKey(name)).second) friends_.push_back(name);
  }
  std::map<std::string, Seen> kept;
  for (const std::string& name : friends_) {
    if (const auto it = seen_.find(name); it != seen_.end()) kept.insert(*it);
  }
  seen_ = std::move(kept);
}

std::vector<FriendNews> FriendWatch::RoundEnded(const std::vector<TServerInfo>& rows) {
  std::vector<FriendNews> news;
  if (friends_.empty()) {
    first_round_ = false;
    return news;
  }
  // Everyone on, each name read once, whatever the number of friends: the
  // first row a person is on.
  std::map<std::u32string, const TServerInfo*> on;
  for (const TServerInfo& row : rows) {
    if (row.silent) continue;
    for (const std::string_view name : SplitPlayerList(row.players)) {
      on.emplace(PlayerKey(name), &row);
    }
  }
  std::string already_on;  // the first round's list
  for (const std::string& person : friends_) {
    Seen& seen = seen_[person];
    const auto found = on.find(PersonKey(person));
    if (found != on.end()) {
      const TServerInfo* playing = found->second;
      if (!seen.on) {
        if (first_round_) {
          already_on +=
              (already_on.empty() ? "" : "\n") + person + " — " + PlainText(playing->name);
        } else {
          news.push_back({person + " в игре", ServerLine(*playing)});
        }
      }
      seen = {true, playing->address(), 0};
      continue;
    }
    if (!seen.on) continue;
    // Not seen: gone when the server they were on said so, or is no longer
    // listed; a server that misses a round or two may come back with them.
    const auto last = std::find_if(rows.begin(), rows.end(), [&](const TServerInfo& row) {
      return row.address() == seen.server;
    });
    if (last == rows.end() || !last->silent || ++seen.silent_rounds >= kSilentRoundsUntilGone) {
      seen.on = false;
    }
  }
  if (first_round_ && !already_on.empty()) news.push_back({"Друзья в игре", already_on});
  first_round_ = false;
  return news;
}

}  // namespace drelmar
