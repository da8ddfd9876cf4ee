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

bool Plays(const TServerInfo& row, const std::string& person) {
  const auto names = SplitPlayerList(row.players);
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return IsPlayer(name, person); });
}

}  // namespace

void FriendWatch::SetFriends(const std::vector<std::string>& names) {
  // One person, one notice: the same name in another case counts once.
  friends_.clear();
  std::set<std::u32string> folded;
  for (const std::string& name : names) {
    if (folded.insert(FoldCase(Trimmed(name))).second) friends_.push_back(name);
  }
  std::map<std::string, Seen> kept;
  for (const std::string& name : friends_) {
    if (const auto it = seen_.find(name); it != seen_.end()) kept.insert(*it);
  }
  seen_ = std::move(kept);
}

std::vector<FriendNews> FriendWatch::RoundEnded(const std::vector<TServerInfo>& rows) {
  std::vector<FriendNews> news;
  std::string already_on;  // the first round's list
  for (const std::string& person : friends_) {
    Seen& seen = seen_[person];
    const auto playing = std::find_if(rows.begin(), rows.end(), [&](const TServerInfo& row) {
      return !row.silent && Plays(row, person);
    });
    if (playing != rows.end()) {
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
