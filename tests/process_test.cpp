// Starting the user's game: the stand-in game run from a folder of the
// test's own, what it was given and what it holds, and the errors of a
// program that cannot be run. And which program another process runs.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/standin_game.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using testing::GameRecord;
using testing::InstallStandInGame;
using testing::TakeGameRecord;

const std::vector<std::string> kStandardStreamsOnly = {"0 /dev/null", "1 /dev/null", "2 /dev/null"};

// A script the kernel cannot run, though its mode says it may: its exec
// fails in the child, which can only say so through the report pipe.
std::string InstallBrokenProgram(const fs::path& folder) {
  const std::string broken = (folder / "broken").string();
  std::ofstream(broken) << "#!/nonexistent/interpreter\n";
  ::chmod(broken.c_str(), 0755);
  return broken;
}

// Runs `body` in a child of the test, so what it does to its descriptors
// stays there. Its result, or -1 when it did not return one.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StartDetachedTest, GameRunsInItsFolderWithItsArgumentsAndNoneOfOurDescriptors) {
  testing::TempDir dir;
  const fs::path games = dir.path() / "games";
  const std::string game = InstallStandInGame(games);
  // Descriptors a monitor holds, none of them close-on-exec, as a library
  // may leave them: a UDP socket and an open file.
  const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int file = ::open(dir.File("history.sqlite").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(socket, 0);
  ASSERT_GE(file, 0);

  const std::optional<StartError> error =
      StartDetached({game, "+connect", "10.0.0.5:27015", "$(touch pwned)", "; rm -rf ~", ""});
  ::close(socket);
  ::close(file);
  ASSERT_FALSE(error) << std::strerror(error->code);
  const std::optional<GameRecord> record = TakeGameRecord(games);
  ASSERT_TRUE(record) << "the game did not run";
  EXPECT_EQ(record->args, (std::vector<std::string>{"+connect", "10.0.0.5:27015", "$(touch pwned)",
                                                    "; rm -rf ~", ""}))
      << "every argument reaches the game as it was, as one word";
  EXPECT_EQ(record->cwd, games.string());
  EXPECT_TRUE(record->ownSession) << "detached: a session of its own";
  EXPECT_EQ(record->fds, kStandardStreamsOnly);
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists(games / "pwned"));
}

TEST(StartDetachedTest, ProgramFoundInPathRunsFromItsOwnFolder) {
  testing::TempDir dir;
  const fs::path games = dir.path() / "games";
  InstallStandInGame(games, "drelmar-standin");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  // A relative entry first: only absolute ones are searched.
  setenv("PATH", ("games:" + games.string() + ":" + saved).c_str(), 1);
  const std::optional<StartError> error = StartDetached({"drelmar-standin", "%a"});
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(error) << std::strerror(error->code);
  const std::optional<GameRecord> record = TakeGameRecord(games);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->cwd, games.string());
  EXPECT_EQ(record->args, std::vector<std::string>{"%a"}) << "substitution is not this layer's";
}

TEST(StartDetachedTest, ProgramThatCannotRunIsSaidWithItsReason) {
  testing::TempDir dir;
  const fs::path games = dir.path() / "games";
  InstallStandInGame(games);
  const std::string not_runnable = (games / "readme.txt").string();
  std::ofstream(not_runnable) << "text\n";
  ::chmod(not_runnable.c_str(), 0644);
  const std::string broken = InstallBrokenProgram(games);
  const struct {
    std::string program;
    int code;
  } cases[] = {
      {(games / "missing").string(), ENOENT},
      {"drelmar-no-such-program-anywhere", ENOENT},
      {not_runnable, EACCES},
      {games.string(), EISDIR},
      {broken, ENOENT},
  };
  for (const auto& c : cases) {
    const std::optional<StartError> error = StartDetached({c.program});
    ASSERT_TRUE(error) << c.program;
    EXPECT_EQ(error->code, c.code) << c.program << ": " << std::strerror(error->code);
  }
  // A folder on the search path that the user may not look into holds
  // nothing of theirs: the program is not found there, not refused.
  const fs::path closed = dir.path() / "closed";
  fs::create_directory(closed);
  ::chmod(closed.c_str(), 0);
  const std::optional<int> code = testing::RunUnprivileged([&] {
    setenv("PATH", (closed.string() + ":/usr/bin:/bin").c_str(), 1);
    const std::optional<StartError> error = StartDetached({"drelmar-no-such-program-anywhere"});
    return error ? error->code : 0;
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, ENOENT) << std::strerror(*code);
}

// Descriptors as a monitor may be left with: started with standard streams
// closed, so the pipe that reports the exec is handed one of their numbers;
// or with holes among those it holds, so the pipe lands between them. The
// report still comes through, and the game holds /dev/null on 0 to 2 and
// nothing else.
TEST(StartDetachedTest, PipeAmongTheMonitorsDescriptorsNeitherLosesTheReportNorReachesTheGame) {
  testing::TempDir dir;
  const fs::path games = dir.path() / "games";
  const std::string game = InstallStandInGame(games);
  const std::string broken = InstallBrokenProgram(games);
  const std::string held = dir.File("history.sqlite");
  std::ofstream(held) << "";
  const struct {
    const char* layout;
    std::function<void()> arrange;
  } cases[] = {
      {"standard input and output closed",
       [] {
         ::close(STDIN_FILENO);
         ::close(STDOUT_FILENO);
       }},
      {"two holes among descriptors held",
       [&held] {
         // Each open takes the lowest number free: the two closed are then
         // the lowest, the pipe's, with one held below them and one above.
         int fds[4];
         for (int& fd : fds) fd = ::open(held.c_str(), O_RDONLY);
         ::close(fds[1]);
         ::close(fds[2]);
       }},
  };
  enum Outcome { kAsItShould, kGameNotStarted, kFailureNotSaid };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const int outcome = InChild([&] {
      c.arrange();
      if (StartDetached({game})) return kGameNotStarted;
      const std::optional<StartError> failed = StartDetached({broken});
      return failed && failed->code == ENOENT ? kAsItShould : kFailureNotSaid;
    });
    EXPECT_EQ(outcome, kAsItShould)
        << (outcome == kFailureNotSaid ? "an exec that failed was taken for one that ran"
                                       : "the game did not start");
    const std::optional<GameRecord> record = TakeGameRecord(games);
    ASSERT_TRUE(record) << "the game did not run";
    EXPECT_EQ(record->fds, kStandardStreamsOnly);
  }
}

// Which program a process runs: its file by its path, still once the file
// has gone (a package upgraded under a running copy), a file whose name
// only looks like the kernel's mark of a gone one as it is; nothing for a
// process that is not there.
TEST(ProgramFileOfTest, NamesTheFileAProcessRunsEvenOnceItHasGone) {
  testing::TempDir dir;
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"drelmar-monitor", false},
      {"drelmar-monitor", true},
      {"drelmar-monitor (deleted)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.removed ? ", removed" : ""));
    const std::string program = dir.File(c.name);
    fs::copy_file("/bin/sh", program, fs::copy_options::overwrite_existing);
    // The shell says it runs, then stops itself until it is killed.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(program.c_str(), c.name, "-c", "echo up; kill -STOP $$", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char said[3] = {};
    const bool up = ::read(out[0], said, sizeof(said)) == sizeof(said);
    ::close(out[0]);
    if (up && c.removed) fs::remove(program);
    const std::optional<std::string> file =
        up ? ProgramFileOf(static_cast<std::uint32_t>(pid)) : std::nullopt;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(up) << "the program did not start";
    EXPECT_EQ(file, program);
  }
  // Process numbers stay below the kernel's bound.
  std::uint32_t bound = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> bound;
  ASSERT_GT(bound, 0U);
  EXPECT_EQ(ProgramFileOf(bound), std::nullopt);
}

}  // namespace
}  // namespace drelmar
