// Whatever goes wrong while "gl.dat" is saved, the file afterwards is the old
// list byte for byte or the complete new one: never a mix, never cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "addressbook/addresslist.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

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

// Runs `body` in a child process, as an unprivileged user when this process
// is root (permission bits do not stop root). Returns the child's exit code.
int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SaveFaultTest, FolderThatCannotTakeTheNewFileKeepsTheOldList) {
  TempDir dir;
  const std::string path = dir.File("gl.dat");
  const auto old_list = List(3, 1);
  Save(old_list, path);
  chmod(path.c_str(), 0644);
  chmod(dir.path().c_str(), 0555);

  const int result = RunUnprivileged([&] {
    try {
      Save(List(5, 2), path);
      return 1;
    } catch (const EInOutError& e) {
      return e.code() == EACCES && std::string(e.what()) == std::strerror(EACCES) ? 0 : 2;
    }
  });
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(result, 0) << "the save must fail with the system's reason";
  EXPECT_EQ(Load(path), old_list);
}

TEST(SaveFaultTest, KillDuringASaveLeavesTheOldOrTheNewListNeverAMix) {
  TempDir dir;
  const std::string path = dir.File("gl.dat");
  const auto a = List(40, 1), b = List(70, 2);
  Save(a, path);
  std::mt19937 random(2026);
  for (int round = 0; round < 60; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) Save(i % 2 ? a : b, path);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const auto loaded = Load(path);  // throws on a cut file
    ASSERT_TRUE(loaded == a || loaded == b) << "round " << round << ": " << loaded.size();
  }
}

}  // namespace
}  // namespace drelmar
