#include "monitor/friends.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "text/plaintext.h"
#include "text/playerlist.h"

namespace drelmar {

namespace {

// A friend whose server stays silent this many rounds in a row has left.
constexpr int kSilentRoundsUntilGone = 3;

// Up to this many friends who come on in one round get a notice each; more
// share one, as those of the first round do, so a server that restarts with
// hundreds of them on it brings one notice, not hundreds at once.
constexpr std::size_t kMaxNoticesOfARound = 3;
// A shared notice names this many friends, then how many more there are: a
// desktop shows a few lines of a notice, and a long one covers the screen.
constexpr std::size_t kMaxLinesOfANotice = 10;

// A server's name or map in a notice takes this many characters at most,
// then "…": a server may call itself by thousands of them, and a notice of
// that size covers the screen.
constexpr std::size_t kMaxCharactersOfAServerText = 80;

// `coded` as plain UTF-8 text, cut to kMaxCharactersOfAServerText.
std::string ServerText(std::string_view coded) {
  std::string text = PlainText(coded);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A character starts at each byte that does not go on one before it.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (characters++ == kMaxCharactersOfAServerText) {
      text.resize(at);
      text += "…";
      break;
    }
  }
  return text;
}

// "Red Dragon Arena — desert, 7/16"
std::string ServerLine(const TServerInfo& row) {
  return ServerText(row.name) + " — " + ServerText(row.world) + ", " + std::to_string(row.cnum) +
         "/" + std::to_string(row.cmax);
}

// Friends, each with the row of the server they are on.
using FriendsAndRows = std::vector<std::pair<const std::string*, const TServerInfo*>>;

// One notice for many friends: a line each ("Иван — Red Dragon Arena"), up
// to kMaxLinesOfANotice of them, then "и ещё N".
FriendNews Together(const FriendsAndRows& on) {
  std::string body;
  const std::size_t listed = std::min(on.size(), kMaxLinesOfANotice);
  for (std::size_t i = 0; i < listed; ++i) {
    body += (i == 0 ? "" : "\n") + *on[i].first + " — " + ServerText(on[i].second->name);
  }
  if (on.size() > listed) body += "\nи ещё " + std::to_string(on.size() - listed);
  // Friends who are all on one server: a notice that names one server.
  std::optional<TServerAddress> server = on.front().second->address();
  for (const auto& entry : on) {
    if (server && entry.second->address() != *server) server.reset();
  }
  return {"Друзья в игре", body, server};
}

}  // namespace

std::string FriendsText(const std::vector<std::string>& names) {
  return JoinedLines(names);
}

std::vector<std::string> FriendsOfText(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string_view line : TypedLines(text)) {
    if (const std::string_view name = TrimmedWhiteSpace(line); !name.empty()) {
      names.emplace_back(name);
    }
  }
  return names;
}

std::optional<std::string> FriendsRefusal(const MonitorSettings& settings,
                                          const std::vector<std::string>& names) {
  MonitorSettings edited = settings;
  edited.friends = names;
  if (edited.FitsInFile()) return std::nullopt;
  return "Слишком много имён: с ними файл настроек стал бы больше " +
         std::to_string(kMaxSettingsFileBytes) +
         " байт, и при следующем запуске монитор не смог бы его прочесть. Уберите часть имён.";
}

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
  // Who has come on since the round before (in the first round: who is
  // on), and where, in the order of the friends list.
  FriendsAndRows came_on;
  for (const std::string& person : friends_) {
    Seen& seen = seen_[person];
    const auto found = on.find(PersonKey(person));
    if (found != on.end()) {
      const TServerInfo* playing = found->second;
      if (!seen.on) came_on.emplace_back(&person, playing);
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
  if (first_round_ || came_on.size() > kMaxNoticesOfARound) {
    if (!came_on.empty()) news.push_back(Together(came_on));
  } else {
    for (const auto& [person, playing] : came_on) {
      news.push_back({*person + " в игре", ServerLine(*playing), playing->address()});
    }
  }
  first_round_ = false;
  return news;
}

std::vector<FriendWatch::FriendOn> FriendWatch::FriendsOn() const {
  std::vector<FriendOn> on;
  for (const std::string& person : friends_) {
    if (const auto it = seen_.find(person); it != seen_.end() && it->second.on) {
      on.push_back({person, it->second.server});
    }
  }
  return on;
}

}  // namespace drelmar
