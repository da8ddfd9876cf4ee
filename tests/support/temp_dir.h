// A fresh folder for one test, removed with everything in it afterwards.
#ifndef DRELMAR_TESTS_SUPPORT_TEMP_DIR_H_
#define DRELMAR_TESTS_SUPPORT_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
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
  std::filesystem::path path_;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_TEMP_DIR_H_
