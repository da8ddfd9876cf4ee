// The monitor's list file from start to close: the saved addresses loaded
// into the poll state when the window opens and written back when it
// closes, what a list that cannot be read does to the refresh beat, and
// where a list that cannot be saved is kept instead. No Qt: the window shows
// what this decides.
#ifndef DRELMAR_MONITOR_LISTFILE_H_
#define DRELMAR_MONITOR_LISTFILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "addressbook/addresslist.h"
#include "platform/files.h"
#include "polling/pollstate.h"
#include "utils/utils.h"

namespace drelmar {

// Replaces `state`'s saved addresses with the entries of the file at `path`. An
// absent file changes nothing. Any other failure throws EInOutError; the
// entries read before it stay in the list (a cut record is dropped). A folder
// of that name counts as no file.
void LoadAddressList(PollState& state, const std::string& path);

// Writes state's saved addresses to `path`, as SaveAddressList of the
// addresses does.
void SaveAddressList(const PollState& state, const std::string& path,
                     FileEnv& env = DefaultFileEnv());

// What is said of a list that could not be saved at the end: `said` for
// standard error, `box` for the user who closed the window. UTF-8.
struct UnsavedListNotice {
  std::string said;
  std::string box;
};

class ServerListFile {
 public:
  explicit ServerListFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // At start: loads the list into `state` (LoadAddressList). Returns the
  // error to show when it could not be read; the entries read so far are
  // kept, and the first refresh is left to the user, beat or no beat. A
  // file refused for what it is (EListRefused) is never written over in
  // this run. Nothing when the list is in and a refresh may start.
  std::optional<EInOutError> Load(PollState& state);

  // Whether a beat of the refresh timer may start a round, now that
  // `refreshes` have started: not while a list that could not be read waits
  // for the user's first refresh.
  bool BeatMayStartRound(std::uint64_t refreshes);

  // At close: writes the list back (SaveAddressList). Returns the save's
  // error, or the refusal from start, when the list is not in its file.
  std::optional<EInOutError> Save(const PollState& state);

  // The file was refused at start: it is not going to be written, so a
  // close does not wait for it to be mended.
  bool refused() const { return refused_.has_value(); }

  // Keeps `addresses`, which could not be saved for `error`, in a recovery
  // file (SaveRecoveryList) and says where; where that fails too, the
  // addresses themselves are said, so the list is not lost without a word.
  UnsavedListNotice KeepUnsaved(const std::vector<TServerAddress>& addresses,
                                const EInOutError& error) const;

 private:
  std::string path_;
  std::optional<EInOutError> refused_;
  bool beat_waits_for_refresh_ = false;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_LISTFILE_H_
