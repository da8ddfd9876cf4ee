// Many stand-in servers for a benchmark: one drelmar-testserver on a free
// range of loopback ports, and a temporary folder whose gl.dat lists them
// all, for a program started there.
#ifndef DRELMAR_BENCH_STAND_IN_RANGE_H_
#define DRELMAR_BENCH_STAND_IN_RANGE_H_

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "addressbook/addresslist.h"
#include "support/net_helpers.h"

namespace drelmar::bench {

struct StandInRange {
  // `count` servers, each started with `options`. `process` is empty when
  // no free range was found.
  StandInRange(int count, const std::vector<std::string>& options) {
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
    for (int attempt = 0; attempt < 20 && !process; ++attempt) {
      base = 20000 + static_cast<int>(random() % static_cast<unsigned>(45535 - count));
      std::vector<std::string> argv = {
          DRELMAR_TESTSERVER, "--ports",
          std::to_string(base) + "-" + std::to_string(base + count - 1)};
      argv.insert(argv.end(), options.begin(), options.end());
      process = std::make_unique<testing::ChildProcess>(argv);
      if (!process->WaitForLine("ready", 10000)) process.reset();
    }
    char dir_template[] = "/tmp/drelmar-bench.XXXXXX";
    dir = ::mkdtemp(dir_template);
    std::vector<TServerAddress> list;
    for (int i = 0; i < count; ++i) {
      list.push_back({{127, 0, 0, 1}, static_cast<std::uint16_t>(base + i)});
    }
    SaveAddressList(list, (dir / "gl.dat").string());
  }
  ~StandInRange() { std::filesystem::remove_all(dir); }
  StandInRange(const StandInRange&) = delete;
  StandInRange& operator=(const StandInRange&) = delete;

  std::unique_ptr<testing::ChildProcess> process;
  int base = 0;
  std::filesystem::path dir;
};

}  // namespace drelmar::bench

#endif  // DRELMAR_BENCH_STAND_IN_RANGE_H_
