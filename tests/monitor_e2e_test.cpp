// The real drelmar-monitor program, started in a temporary folder with a
// stand-in server listed in its "gl.dat".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/net_helpers.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::StandIn;
using Bytes = std::vector<char>;

TEST(MonitorProgramTest, QueriesFromPort3122AndRewritesTheListOnEveryQuitSignal) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path dir = fs::temp_directory_path() /
                         ("drelmar-e2e-" + std::to_string(getpid()) + "-" + std::to_string(signal));
    fs::create_directories(dir);
    StandIn server({"--log"});
    ASSERT_NE(server.port, 0);

    Bytes saved = {'G',
                   'L',
                   'I',
                   'S',
                   'T',
                   127,
                   0,
                   0,
                   1,
                   static_cast<char>(server.port & 0xFF),
                   static_cast<char>(server.port >> 8),
                   0,
                   0,
                   0,
                   0,
                   0,
                   0};
    {
      Bytes with_tail = saved;
      with_tail.insert(with_tail.end(), {'t', 'a', 'i', 'l'});  // never read, so not kept
      std::ofstream out(dir / "gl.dat", std::ios::binary);
      out.write(with_tail.data(), static_cast<std::streamsize>(with_tail.size()));
    }

    ChildProcess monitor({DRELMAR_MONITOR}, dir.string());
    const auto query = server.process.WaitForLine("query from ", 15000);
    ASSERT_TRUE(query) << "the monitor sent no query";
    EXPECT_EQ(query->rfind("query from 127.0.0.1:3122 ", 0), 0u) << *query;

    const int status = monitor.Stop(signal);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by its signal instead of closing";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(dir / "gl.dat", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), saved);
  }
}

}  // namespace
}  // namespace drelmar
