/*
 * Finds a user folder from a named environment variable holding an absolute path, else
 * `under_home` inside HOME or the effective user's password-entry home, else empty.
 */
#include "platform/userfolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace drelmar {

std::string UserFolder(const char* variable, std::string_view under_home) {
  if (const char* folder = std::getenv(variable); folder && folder[0] == '/') return folder;
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir[0] == '/') {
    home = user->pw_dir;
  } else {
    return {};
  }
  return home + "/" + std::string(under_home);
}

}  // namespace drelmar
