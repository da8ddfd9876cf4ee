// The user's own folders: where the monitor keeps its settings, a list it
// could not save and its history, whoever started it and from wherever.
#ifndef DRELMAR_PLATFORM_USERFOLDER_H_
#define DRELMAR_PLATFORM_USERFOLDER_H_

#include <string>

namespace drelmar {

// The kinds of the user's folders, as the XDG rules name them: settings,
// data that is kept (the history), and state that may be lost (a list kept
// aside). Windows keeps the first in the roaming application data and the
// others in the local one.
enum class UserFolderKind { kConfig, kData, kState };

// The user's folder of `kind`. On POSIX: $XDG_CONFIG_HOME, $XDG_DATA_HOME or
// $XDG_STATE_HOME when it holds an absolute path, else .config,
// .local/share or .local/state in $HOME when that is absolute, else in the
// user's own home. Never a relative path, which would land wherever the
// program was started; empty when there is no home at all.
std::string UserFolder(UserFolderKind kind);

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_USERFOLDER_H_
