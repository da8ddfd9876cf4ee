// The files seam in its POSIX form: what a name holds is told without
// opening it, a name that cannot be looked at is not taken for an absent
// one, and folders are made on the way whatever the form of the path.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;

// Each kind by name, a named pipe without anyone at its other end among
// them: opening it would wait for a writer, and the test for its timeout.
TEST(FilesTest, StatusOfTellsWhatANameHoldsWithoutOpeningIt) {
  testing::TempDir dir;
  dir.Write("file", {1, 2, 3});
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.File("socket");
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  fs::create_symlink(dir.File("file"), dir.path() / "link");
  fs::create_symlink(dir.File("nowhere"), dir.path() / "dangling");

  const struct {
    std::string path;
    std::optional<FileKind> kind;  // nothing: no such name
  } cases[] = {
      {dir.File("file"), FileKind::kRegular},
      {dir.File("folder"), FileKind::kFolder},
      {dir.File("pipe"), FileKind::kNamedPipe},
      {"/dev/null", FileKind::kDevice},
      {socket_path, FileKind::kSocket},
      {dir.File("link"), FileKind::kRegular},
      {dir.File("dangling"), std::nullopt},
      {dir.File("absent"), std::nullopt},
      {dir.File("file/under-a-file"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const std::optional<FileStatus> status = StatusOf(c.path);
    EXPECT_EQ(PathExists(c.path), c.kind.has_value());
    if (!c.kind) {
      EXPECT_FALSE(status);
      EXPECT_TRUE(errno == ENOENT || errno == ENOTDIR) << std::strerror(errno);
      continue;
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, *c.kind);
  }
  EXPECT_EQ(StatusOf(dir.File("file"))->key.size, 3);
  EXPECT_EQ(StatusOf(dir.File("link"))->key, StatusOf(dir.File("file"))->key) << "the same file";
  ::close(listening);
}

// A list in a folder the user may not search is no list that is absent:
// the exporter says it cannot be read rather than quietly asking nobody.
TEST(FilesTest, ANameInAFolderThatMayNotBeSearchedIsNotTakenForAbsent) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "closed";
  fs::create_directory(folder);
  dir.Write("closed/gl.dat", {1});
  ASSERT_TRUE(testing::GiveToOrdinaryUser(folder.string()));
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write);
  const auto error = testing::RunUnprivileged([&] {
    errno = 0;
    const bool found = StatusOf((folder / "gl.dat").string()).has_value();
    return found ? 0 : errno;
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, EACCES) << std::strerror(*error);
  const auto exists =
      testing::RunUnprivileged([&] { return PathExists((folder / "gl.dat").string()); });
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
}

// Looked at through a read-and-write open: a file the user may only read
// is refused with the system's reason, one they may write is told as is.
TEST(FilesTest, StatusOfWritableRefusesAFileTheUserMayOnlyRead) {
  testing::TempDir dir;
  dir.Write("read-only", {1});
  dir.Write("writable", {1, 2});
  for (const char* name : {"read-only", "writable"}) {
    ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.File(name)));
  }
  fs::permissions(dir.path(), fs::perms::all);  // the ordinary user may search it
  fs::permissions(dir.File("read-only"), fs::perms::owner_read);
  const auto read_only = testing::RunUnprivileged([&] {
    errno = 0;
    return StatusOfWritable(dir.File("read-only")).has_value() ? 0 : errno;
  });
  ASSERT_TRUE(read_only);
  EXPECT_EQ(*read_only, EACCES) << std::strerror(*read_only);
  const auto writable = testing::RunUnprivileged([&] {
    const std::optional<FileStatus> status = StatusOfWritable(dir.File("writable"));
    return status ? status->key.size : std::int64_t{-1};
  });
  ASSERT_TRUE(writable);
  EXPECT_EQ(*writable, 2);
}

// mkdir -p's folders, for a path however it is written; the working folder
// is the test's own, so a relative one lands there.
TEST(FilesTest, MakeFoldersMakesEveryMissingFolderOnTheWay) {
  testing::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directory("there");
  const std::string absolute = (dir.path() / "abs" / "x" / "y").string();
  for (const std::string& path :
       {std::string("a/b/c"), std::string("de/f"), std::string("g/"), std::string("./h/i"),
        std::string("there/j"), std::string("there"), absolute}) {
    SCOPED_TRACE(path);
    EXPECT_NO_THROW(MakeFolders(path, 0700));
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_EQ(fs::status("a/b").permissions() & fs::perms::all, fs::perms::owner_all);
  dir.Write("file", {1});
  try {
    MakeFolders("file/k", 0700);
    ADD_FAILURE() << "a folder made under a file";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.code(), ENOTDIR) << e.what();
  }
  fs::current_path(before);
}

}  // namespace
}  // namespace drelmar
