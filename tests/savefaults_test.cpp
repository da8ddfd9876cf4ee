// Whatever goes wrong while "gl.dat" is saved, the file afterwards is the old
// list byte for byte or the complete new one: never a mix, never cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "addressbook/addresslist.h"
#include "monitor/listfile.h"
#include "platform/files.h"
#include "platform/quit.h"
#include "polling/pollstate.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

using testing::RunUnprivileged;
using testing::TempDir;

std::vector<TServerAddress> List(int count, std::uint8_t tag) {
  std::vector<TServerAddress> list;
  for (int i = 0; i < count; ++i) {
    list.push_back({{10, tag, 0, static_cast<std::uint8_t>(i)}, static_cast<std::uint16_t>(i)});
  }
  return list;
}

void Save(const std::vector<TServerAddress>& list, const std::string& path) {
  PollState state;
  state.addresses = list;
  SaveAddressList(state, path);
}

std::vector<TServerAddress> Load(const std::string& path) {
  PollState state;
  LoadAddressList(state, path);
  return state.addresses;
}

// The permission bits of `path` in octal, as chmod takes them, so a failure
// reads plainly.
std::string Mode(const std::filesystem::path& path) {
  char octal[8];
  std::snprintf(octal, sizeof(octal), "%04o",
                static_cast<unsigned>(std::filesystem::status(path).permissions()));
  return octal;
}

// Who may write what, and how an ordinary user's save comes out.
struct PermissionCase {
  const char* name;
  bool user_owns_folder;  // else root owns it
  unsigned folder_mode;
  bool file_exists;
  bool user_owns_file;  // else root owns it
  unsigned file_mode;
  std::uint64_t file_size_limit;  // 0 for none: a limit makes the disk full
  enum { kRenamed, kInPlace, kRefused } outcome;
  int error;                // the error of a refused save
  bool users_group = true;  // else the file's group is root's, which the user is not in

  bool NeedsRoot() const {
    return !user_owns_folder || (file_exists && (!user_owns_file || !users_group));
  }
};

// How the ordinary user's save ended, sent back from its process whole: any
// error code at all, and the text that went with it.
struct SaveOutcome {
  int error = 0;  // 0: saved
  char text[128] = {};
};

class SavePermissionTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(SavePermissionTest, OrdinaryUserSavesWhereTheOriginalWriteCouldAndNowhereElse) {
  const PermissionCase& c = GetParam();
  if (c.NeedsRoot()) {
    DRELMAR_SKIP_UNLESS_ROOT("give files to another user");
  }
  TempDir dir;
  const std::string path = dir.File("gl.dat");
  const auto old_list = List(3, 1), new_list = List(20, 2);
  FileStatus before;
  std::optional<testing::FileOwner> owner_before;
  std::filesystem::perms mode_before{};
  if (c.file_exists) {
    Save(old_list, path);
    ASSERT_TRUE(testing::GiveTo(path, c.user_owns_file ? testing::OrdinaryUser() : 0,
                                c.users_group ? testing::OrdinaryGroup() : 0));
    std::filesystem::permissions(path, std::filesystem::perms(c.file_mode));
    before = StatusOf(path).value();
    owner_before = testing::OwnerOf(path);
    mode_before = std::filesystem::status(path).permissions();
  }
  const auto old_bytes = dir.Read("gl.dat");
  ASSERT_TRUE(testing::GiveTo(dir.path().string(), c.user_owns_folder ? testing::OrdinaryUser() : 0,
                              testing::kSameGroup));
  std::filesystem::permissions(dir.path(), std::filesystem::perms(c.folder_mode));

  const auto result = RunUnprivileged([&] {
    if (c.file_size_limit) {
      IgnoreFileSizeSignal();
      testing::LimitFileSizeForGood(c.file_size_limit);
    }
    SaveOutcome outcome;
    try {
      Save(new_list, path);
    } catch (const EInOutError& e) {
      outcome.error = e.code();
      std::snprintf(outcome.text, sizeof(outcome.text), "%s", e.what());
    }
    return outcome;
  });
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  ASSERT_TRUE(result) << "the ordinary user's save did not run to its end";

  const FileStatus after = StatusOf(path).value_or(FileStatus{});
  if (c.outcome == PermissionCase::kRefused) {
    EXPECT_EQ(result->error, c.error);
    EXPECT_STREQ(result->text,
                 c.error == EInOutError::kDiskFull ? "Disk full" : std::strerror(c.error))
        << "the system's own reason";
    EXPECT_EQ(dir.Read("gl.dat"), old_bytes) << "the old list stays byte for byte";
  } else {
    ASSERT_EQ(result->error, 0) << result->text;
    EXPECT_EQ(Load(path), new_list);
    EXPECT_EQ(after.key.file == before.key.file, c.outcome == PermissionCase::kInPlace);
  }
  if (c.file_exists) {
    const std::optional<testing::FileOwner> owner_after = testing::OwnerOf(path);
    ASSERT_TRUE(owner_before && owner_after);
    EXPECT_EQ(owner_after->user, owner_before->user) << "the file keeps its owner";
    EXPECT_EQ(owner_after->group, owner_before->group) << "and its group";
    EXPECT_EQ(after.kind, FileKind::kRegular);
    EXPECT_EQ(std::filesystem::status(path).permissions(), mode_before) << "and its mode";
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, c.file_exists || c.outcome != PermissionCase::kRefused ? 1u : 0u)
      << "no temporary file is left behind";
}

// A file of a group its owner is not in: the new file cannot be given that
// group, so the list is rewritten where it stands and keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavePermissionTest,
    ::testing::Values(PermissionCase{"OwnFileOwnFolder", true, 0755, true, true, 0640, 0,
                                     PermissionCase::kRenamed, 0},
                      PermissionCase{"NoFileYet", true, 0755, false, true, 0, 0,
                                     PermissionCase::kRenamed, 0},
                      PermissionCase{"FolderNotWritableSavesInPlace", false, 0755, true, true, 0644,
                                     0, PermissionCase::kInPlace, 0},
                      PermissionCase{"GroupWritableFileOfAnotherOwnerSavesInPlace", true, 0755,
                                     true, false, 0664, 0, PermissionCase::kInPlace, 0},
                      PermissionCase{"ReadOnlyFileIsRefused", true, 0755, true, true, 0444, 0,
                                     PermissionCase::kRefused, EACCES},
                      PermissionCase{"AnotherOwnersFileIsRefused", true, 0755, true, false, 0644, 0,
                                     PermissionCase::kRefused, EACCES},
                      PermissionCase{"NoFileAndAFolderNotWritableIsRefused", false, 0755, false,
                                     true, 0, 0, PermissionCase::kRefused, EACCES},
                      PermissionCase{"DiskFullInPlacePutsTheOldListBack", false, 0755, true, true,
                                     0644, 40, PermissionCase::kRefused, EInOutError::kDiskFull},
                      PermissionCase{"OwnFileOfAGroupTheUserIsNotInSavesInPlace", true, 0755, true,
                                     true, 0664, 0, PermissionCase::kInPlace, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Fails the n-th call of one file step of a save with a chosen error, and
// passes every other call to the real file system.
class FaultyEnv final : public FileEnv {
 public:
  struct Fault {
    std::string step;  // "write", "truncate", "sync", "close" or "rename"
    int nth;           // 1 for the first call of that step
    int error;
  };
  explicit FaultyEnv(std::vector<Fault> faults) : faults_(std::move(faults)) {}

  std::int64_t WriteAt(FileHandle file, const void* data, std::size_t size,
                       std::int64_t offset) override {
    return Fails("write") ? -1 : FileEnv::WriteAt(file, data, size, offset);
  }
  int Truncate(FileHandle file, std::int64_t length) override {
    return Fails("truncate") ? -1 : FileEnv::Truncate(file, length);
  }
  int Sync(FileHandle file) override { return Fails("sync") ? -1 : FileEnv::Sync(file); }
  int Close(FileHandle file) override {
    // A failed close still releases the descriptor, as on Linux.
    const int result = FileEnv::Close(file);
    return Fails("close") ? -1 : result;
  }
  int Rename(const char* from, const char* to) override {
    return Fails("rename") ? -1 : FileEnv::Rename(from, to);
  }

 private:
  bool Fails(const std::string& step) {
    const int call = ++calls_[step];
    for (const Fault& f : faults_) {
      if (f.step == step && f.nth == call) {
        errno = f.error;
        return true;
      }
    }
    return false;
  }
  std::vector<Fault> faults_;
  std::map<std::string, int> calls_;
};

struct FaultCase {
  const char* name;
  std::vector<FaultyEnv::Fault> faults;
  const char* error;  // nullptr: the save succeeds
  bool in_place;      // the list was (or would have been) rewritten where it stands
};

class SaveFaultInjectionTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SaveFaultInjectionTest, FailedStepKeepsTheOldListAndLeavesNothingBehind) {
  const FaultCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("gl.dat");
  Save(List(3, 1), path);
  const auto old_bytes = dir.Read("gl.dat");
  const FileStatus before = StatusOf(path).value();

  FaultyEnv env(c.faults);
  PollState state;
  state.addresses = List(40, 2);
  std::string error;
  try {
    SaveAddressList(state, path, env);
  } catch (const EInOutError& e) {
    error = e.what();
  }
  const FileStatus after = StatusOf(path).value_or(FileStatus{});
  if (c.error) {
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(dir.Read("gl.dat"), old_bytes) << "the old list stays byte for byte";
  } else {
    EXPECT_EQ(error, "");
    EXPECT_EQ(Load(path), List(40, 2));
  }
  EXPECT_EQ(after.key.file == before.key.file, c.in_place || c.error);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file is left behind";
}

const std::string kEio = std::strerror(EIO);

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFaultInjectionTest,
    ::testing::Values(FaultCase{"WriteDiskFull", {{"write", 1, ENOSPC}}, "Disk full", false},
                      FaultCase{"WriteFails", {{"write", 1, EIO}}, kEio.c_str(), false},
                      FaultCase{"SyncFails", {{"sync", 1, EIO}}, kEio.c_str(), false},
                      FaultCase{"SyncDiskFull", {{"sync", 1, EDQUOT}}, "Disk full", false},
                      FaultCase{"CloseFails", {{"close", 1, EIO}}, kEio.c_str(), false},
                      FaultCase{"RenameFails", {{"rename", 1, EIO}}, kEio.c_str(), false},
                      FaultCase{
                          "RenameRefusedSavesInPlace", {{"rename", 1, EACCES}}, nullptr, true},
                      FaultCase{"InPlaceWriteFailsAndPutsTheOldListBack",
                                {{"rename", 1, EACCES}, {"write", 2, ENOSPC}},
                                "Disk full",
                                true},
                      FaultCase{"InPlaceTruncateFailsAndPutsTheOldListBack",
                                {{"rename", 1, EACCES}, {"truncate", 1, EIO}},
                                kEio.c_str(),
                                true},
                      FaultCase{"InPlaceSyncFailsAndPutsTheOldListBack",
                                {{"rename", 1, EACCES}, {"sync", 2, EIO}},
                                kEio.c_str(),
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveFaultTest, SymbolicLinkStaysALinkAndItsTargetGetsTheList) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "lists");
  const std::string path = dir.File("gl.dat");
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a list");
    std::filesystem::remove(path);
    std::filesystem::remove(dir.path() / "lists/real.dat");
    if (!dangling) Save(List(2, 1), dir.File("lists/real.dat"));
    std::filesystem::create_symlink("lists/real.dat", path);
    ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.path()));
    ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.File("lists")));
    if (!dangling) {
      ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.File("lists/real.dat")));
    }

    EXPECT_EQ(RunUnprivileged([&] {
                Save(List(4, 2), path);
                return 0;
              }),
              0);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(Load(dir.File("lists/real.dat")), List(4, 2));
  }
}

TEST(SaveFaultTest, TemporaryFilesOfKilledSavesAreClearedByTheNextSave) {
  TempDir dir;
  const std::string path = dir.File("gl.dat");
  for (const char* name : {".gl.dat.tmp-Ab12Cd", ".gl.dat.tmp-x", "gl.dat.tmp-Ab12Cd", "notes"}) {
    dir.Write(name, {1, 2, 3});
    ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.File(name)));
  }
  ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.path()));
  EXPECT_EQ(RunUnprivileged([&] {
              Save(List(1, 1), path);
              return 0;
            }),
            0);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"gl.dat", ".gl.dat.tmp-x", "gl.dat.tmp-Ab12Cd", "notes"}))
      << "only names of our own temporary files go";
}

// Where a list that cannot be saved is kept: the state folder, created for it.
TEST(SaveFaultTest, RecoveryFileGoesToTheUsersStateFolder) {
  TempDir dir;
  ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.path()));
  const struct {
    const char* xdg_state_home;  // nullptr: unset
    const char* folder;
  } cases[] = {{"state", "state/drelmar-monitor"},
               {nullptr, "home/.local/state/drelmar-monitor"},
               {"relative/is/ignored", "home/.local/state/drelmar-monitor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::filesystem::remove_all(dir.path() / "state");
    std::filesystem::remove_all(dir.path() / "home");
    const auto result = RunUnprivileged([&] {
      testing::SetEnvironment("HOME", dir.File("home"));
      if (c.xdg_state_home == nullptr) {
        testing::UnsetEnvironment("XDG_STATE_HOME");
      } else if (c.xdg_state_home[0] == 'r') {
        testing::SetEnvironment("XDG_STATE_HOME", c.xdg_state_home);
      } else {
        testing::SetEnvironment("XDG_STATE_HOME", dir.File(c.xdg_state_home));
      }
      PollState state;
      state.addresses = List(3, 7);
      const std::string first = SaveRecoveryList(state.addresses);
      const std::string second = SaveRecoveryList(state.addresses);  // the same second: a new name
      const std::string folder = dir.File(c.folder);
      return first != second && first.rfind(folder + "/gl-", 0) == 0 &&
                     second.rfind(folder + "/gl-", 0) == 0
                 ? 0
                 : 1;
    });
    ASSERT_EQ(result, 0);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / c.folder)) {
      EXPECT_EQ(Load(entry.path().string()), List(3, 7));
      EXPECT_EQ(Mode(entry.path()), "0600")
          << entry.path() << ": the user's list is theirs alone to read";
      ++files;
    }
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(std::filesystem::status(dir.path() / c.folder).permissions(),
              std::filesystem::perms::owner_all);
  }
}

// A relative or missing $HOME never sends the recovery file, or the menu
// launcher's data folder, somewhere relative to the working folder: the
// user's own home from the password database stands in.
TEST(SaveFaultTest, HomeIsNeverARelativePath) {
  // Only a home that cannot be made keeps the launcher from making a folder
  // in it: no real user's home is written to.
  const std::optional<std::string> ordinary = testing::HomeOf(testing::OrdinaryUser());
  DRELMAR_SKIP_UNLESS(ordinary && !std::filesystem::exists(*ordinary),
                      "needs root to switch to a user without a home folder");
  TempDir dir;
  ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.path()));
  for (const char* home : std::initializer_list<const char*>{"relative/home", "", nullptr}) {
    SCOPED_TRACE(home ? home : "(unset)");
    const auto result = RunUnprivileged([&] {
      std::error_code moved;
      std::filesystem::current_path(dir.path(), moved);
      if (moved) return 2;
      testing::UnsetEnvironment("XDG_STATE_HOME");
      testing::UnsetEnvironment("XDG_DATA_HOME");
      home ? testing::SetEnvironment("HOME", home) : testing::UnsetEnvironment("HOME");
      const std::string own = testing::HomeOf(testing::OrdinaryUser()).value_or("");
      if (RecoveryFolder() != own + "/.local/state/drelmar-monitor") return 3;
      // The menu's launcher makes its folder under the same home; the
      // ordinary user's (/nonexistent on Debian) cannot be made, and the
      // launcher says so, naming it.
      const std::string launcher = DRELMAR_SOURCE_DIR "/packaging/drelmar-monitor-launcher";
      const std::optional<std::string> output = testing::ShellOutput("sh " + launcher + " 2>&1");
      if (!output) return 4;
      if (output->find(own) == std::string::npos) return 5;
      return std::filesystem::exists(dir.path() / "relative") ||
                     std::filesystem::exists(dir.path() / ".local")
                 ? 6
                 : 0;
    });
    EXPECT_EQ(result, 0);
  }
}

TEST(SaveFaultTest, KillDuringASaveLeavesTheOldOrTheNewListNeverAMix) {
  TempDir dir;
  const std::string path = dir.File("gl.dat");
  const auto a = List(40, 1), b = List(70, 2);
  Save(a, path);
  std::mt19937 random(2026);
  for (int round = 0; round < 60; ++round) {
    {
      int i = 0;
      const testing::RacingProcess saver([&] { Save(i++ % 2 ? a : b, path); });
      ASSERT_TRUE(saver.running());
      // The kill's moment, at random: no condition marks the middle of a save.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    }
    const auto loaded = Load(path);  // throws on a cut file
    ASSERT_TRUE(loaded == a || loaded == b) << "round " << round << ": " << loaded.size();
  }
  Save(a, path);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "the next save clears what killed saves left";
}

}  // namespace
}  // namespace drelmar
