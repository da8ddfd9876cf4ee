// The user's own folders, found by the XDG rules: where the monitor keeps
// its settings, a list it could not save and its history, whoever started
// it and from wherever.
#ifndef DRELMAR_PLATFORM_USERFOLDER_H_
#define DRELMAR_PLATFORM_USERFOLDER_H_

#include <string>
#include <string_view>

namespace drelmar {

// The user's folder of one XDG kind: `variable` (such as "XDG_STATE_HOME")
// when it holds an absolute path, else `under_home` (such as ".local/state")
// in $HOME when that is absolute, else in the user's own home. Never a
// relative path, which would land wherever the program was started; empty
// when there is no home at all.
std::string UserFolder(const char* variable, std::string_view under_home);

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_USERFOLDER_H_
