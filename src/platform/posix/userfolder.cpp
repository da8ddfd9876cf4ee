// The user's folders on POSIX, by the XDG base directory rules.
#include "platform/userfolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace drelmar {

namespace {

// Pairs the environment variable that may name the folder with the folder's path under the home,
// which is used when that variable is unset or relative.
struct XdgFolder {
  const char* variable;
  std::string_view under_home;
};

// kState, and any value outside the enum, leaves the switch and gets the state folder.
XdgFolder XdgFolderOf(UserFolderKind kind) {
  switch (kind) {
    case UserFolderKind::kConfig:
      return {"XDG_CONFIG_HOME", ".config"};
    case UserFolderKind::kData:
      return {"XDG_DATA_HOME", ".local/share"};
    case UserFolderKind::kState:
      break;
  }
  return {"XDG_STATE_HOME", ".local/state"};
}

}  // namespace

std::string UserFolder(UserFolderKind kind) {
  const XdgFolder xdg = XdgFolderOf(kind);
  if (const char* folder = std::getenv(xdg.variable); folder && folder[0] == '/') return folder;
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir[0] == '/') {
    home = user->pw_dir;
  } else {
    return {};
  }
  // For example, HOME=/home/u with kData gives "/home/u/.local/share".
  return home + "/" + std::string(xdg.under_home);
}

}  // namespace drelmar
