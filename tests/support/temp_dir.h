// A fresh folder for one test, removed with everything in it afterwards.
#ifndef DRELMAR_TESTS_SUPPORT_TEMP_DIR_H_
#define DRELMAR_TESTS_SUPPORT_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace drelmar::testing {

class TempDir {
 public:
  // Named after the running test, so parallel runs and tests never share it.
  TempDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? test->name() : "global";
    for (char& c : name) c = c == '/' ? '_' : c;  // parameterised tests are "Name/3"
    path_ = std::filesystem::temp_directory_path() /
            ("drelmar-" + std::to_string(getpid()) + "-" + name);
    Remove(path_);
    std::filesystem::create_directories(path_);
  }
  // Also when the test failed half-way, with files given to the ordinary
  // user or made read-only still in it; a folder that stays behind fails the
  // test, so none is left unnoticed.
  ~TempDir() {
    if (const std::error_code error = Remove(path_)) {
      ADD_FAILURE() << "the test's folder " << path_ << " stays behind: " << error.message();
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  // Replaces the file `name` with `bytes`.
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // The bytes of the file `name`; empty when it cannot be read.
  std::vector<std::uint8_t> Read(const std::string& name) const {
    return ReadFile((path_ / name).string());
  }
  static std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  // Removes `path` and all in it. Root may remove anything; a folder that a
  // test made read-only or unsearchable keeps its entries from anyone else
  // until its owner opens it up again, so each folder is opened up first.
  static std::error_code Remove(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    OpenUp(path);
    fs::remove_all(path, error);
    return error;
  }
  static void OpenUp(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (!fs::is_directory(fs::symlink_status(folder, ignored))) return;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator entry(folder, ignored), end; entry != end;
         entry.increment(ignored)) {
      OpenUp(entry->path());
    }
  }

  std::filesystem::path path_;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_TEMP_DIR_H_
