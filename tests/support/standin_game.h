// The stand-in game (support/standin_game.cpp) as tests use it: installed
// in a folder of the test's own, and its record read back once it lands.
#ifndef DRELMAR_TESTS_SUPPORT_STANDIN_GAME_H_
#define DRELMAR_TESTS_SUPPORT_STANDIN_GAME_H_

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace drelmar::testing {

// What one run of the stand-in wrote down.
struct GameRecord {
  std::vector<std::string> args;  // argv[1] on
  std::string cwd;
  bool ownSession = false;
  std::vector<std::string> fds;  // "<n> <target>"
};

// Copies the stand-in to `folder`/`name`, as a user's game sits in a folder
// of its own; returns its path.
inline std::string InstallStandInGame(const std::filesystem::path& folder,
                                      const std::string& name = "game") {
  std::filesystem::create_directories(folder);
  const std::filesystem::path game = folder / name;
  std::filesystem::copy_file(DRELMAR_STANDIN_GAME, game,
                             std::filesystem::copy_options::overwrite_existing);
  return game.string();
}

// Waits up to `timeout_ms` for the stand-in's record in `folder`, its
// working folder, and takes it away, so the next run's record is its own.
// `wait` runs between looks: a GUI test passes one that runs the event loop.
// Nothing when no record came.
inline std::optional<GameRecord> TakeGameRecord(
    const std::filesystem::path& folder, int timeout_ms = 10000,
    const std::function<void()>& wait = [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::filesystem::path file = folder / "ran.txt";
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    wait();
  }
  std::ifstream in(file);
  GameRecord record;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("arg ", 0) == 0) record.args.push_back(line.substr(4));
    if (line.rfind("cwd ", 0) == 0) record.cwd = line.substr(4);
    if (line.rfind("sid ", 0) == 0) record.ownSession = line.substr(4) == "own";
    if (line.rfind("fd ", 0) == 0) record.fds.push_back(line.substr(3));
  }
  std::filesystem::remove(file);
  return record;
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_STANDIN_GAME_H_
