// The monitor's list file from start to close, without a window: what each
// kind of file at the list's name does to the load, to the refresh beat and
// to the save at close, and what is said of a list that cannot be saved.
#include "monitor/listfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "addressbook/addresslist.h"
#include "polling/pollstate.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;

const TServerAddress kA{{192, 168, 0, 1}, 11235};
const TServerAddress kB{{10, 0, 0, 2}, 80};

// Each kind of file the monitor may find at its list's name when it starts.
TEST(ServerListFileTest, WhatStartFindsDecidesTheBeatAndTheSave) {
  testing::TempDir dir;
  const std::string path = dir.File("gl.dat");
  const std::vector<std::uint8_t> cut = [] {
    std::vector<std::uint8_t> bytes = EncodeAddressList({kA, kB});
    bytes.resize(kListHeaderSize + kListRecordSize + 3);  // kB's record cut short
    return bytes;
  }();
  const struct {
    const char* name;
    std::function<void()> make;
    const char* error;  // nullptr: it loads
    bool refused;       // never written over
    std::vector<TServerAddress> loaded;
  } cases[] = {
      {"no file", [] {}, nullptr, false, {}},
      {"a list",
       [&] {
         dir.Write("gl.dat", EncodeAddressList({kA, kB}));
       },
       nullptr,
       false,
       {kA, kB}},
      {"a list cut short",
       [&] { dir.Write("gl.dat", cut); },
       "Read beyond end of file",
       false,
       {kA}},
      {"a named pipe",
       [&] { ASSERT_TRUE(testing::MakeNamedPipe(path)); },
       "Not a regular file, but a named pipe",
       true,
       {}},
      {"larger than any list",
       [&] { dir.Write("gl.dat", std::vector<std::uint8_t>(kMaxListFileBytes + 1, 'x')); },
       "File too large for a list of servers (over 1048576 bytes)",
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    c.make();
    PollState state;
    ServerListFile list(path);
    const std::optional<EInOutError> error = list.Load(state);
    EXPECT_EQ(error ? std::string(error->what()) : "", c.error ? c.error : "");
    EXPECT_EQ(state.addresses, c.loaded);
    EXPECT_EQ(list.refused(), c.refused);

    // A list that could not be read holds the beat back until the user's
    // first refresh; then, and with a list read, every beat starts a round.
    EXPECT_EQ(list.BeatMayStartRound(0), c.error == nullptr);
    EXPECT_TRUE(list.BeatMayStartRound(1));
    EXPECT_TRUE(list.BeatMayStartRound(0)) << "once let go, the beat stays free";

    state.addresses = {kB};
    const fs::file_type type = fs::symlink_status(path).type();
    const std::uintmax_t size = type == fs::file_type::regular ? fs::file_size(path) : 0;
    const std::optional<EInOutError> saved = list.Save(state);
    if (c.refused) {
      ASSERT_TRUE(saved);
      EXPECT_STREQ(saved->what(), c.error) << "the refusal from start is the close's error";
      EXPECT_EQ(fs::symlink_status(path).type(), type) << "not written over";
      if (type == fs::file_type::regular) {
        EXPECT_EQ(fs::file_size(path), size);
      }
    } else {
      EXPECT_FALSE(saved);
      EXPECT_EQ(dir.Read("gl.dat"), EncodeAddressList({kB}));
    }
  }
}

// A list that cannot be saved is kept in the state folder and said where;
// with no state folder to be had, the addresses themselves are said.
TEST(ServerListFileTest, AnUnsavedListIsKeptOrItsAddressesAreSaid) {
  testing::TempDir dir;
  const ServerListFile list(dir.File("gl.dat"));
  const EInOutError error = EInOutError::DiskFull();

  ASSERT_TRUE(testing::SetEnvironment("XDG_STATE_HOME", dir.File("state")));
  const UnsavedListNotice kept = list.KeepUnsaved({kA, kB}, error);
  const fs::path folder = dir.path() / "state/drelmar-monitor";
  ASSERT_TRUE(fs::is_directory(folder));
  const std::string file = fs::directory_iterator(folder)->path().string();
  EXPECT_EQ(testing::TempDir::ReadFile(file), EncodeAddressList({kA, kB}));
  EXPECT_EQ(kept.said,
            dir.File("gl.dat") + " not saved (Disk full); the server list was kept in " + file);
  EXPECT_EQ(kept.box, "Disk full.\nСписок серверов сохранён в " + file);

  // A file where the state folder should be: nowhere to keep the list.
  dir.Write("blocked", {});
  ASSERT_TRUE(testing::SetEnvironment("XDG_STATE_HOME", dir.File("blocked")));
  const UnsavedListNotice said = list.KeepUnsaved({kA, kB}, error);
  EXPECT_EQ(said.said, dir.File("gl.dat") + " not saved (Disk full), nor in " +
                           dir.File("blocked") +
                           "/drelmar-monitor (Not a directory); the server list was: "
                           "192.168.0.1:11235 10.0.0.2:80");
  EXPECT_EQ(said.box,
            "Disk full.\nСписок серверов не удалось сохранить: "
            "192.168.0.1:11235 10.0.0.2:80");
  testing::UnsetEnvironment("XDG_STATE_HOME");
}

}  // namespace
}  // namespace drelmar
