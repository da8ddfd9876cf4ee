// The exporter's status page opened by headless Chromium, as a person's
// browser opens it: the table its script draws from /servers.json under the
// page's own security policy, and the pixels of a name in its colours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

using testing::ChildProcess;
using testing::StandIn;

class StatusPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRELMAR_SKIP_UNLESS_INSTALLED(CHROMIUM, "chromium");
    ASSERT_NE(red_.port, 0);
    ASSERT_NE(silent_.port, 0);
    const auto line = exporter_.WaitForLine("serving ");
    ASSERT_TRUE(line);
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    // The first round in: the page has something to draw.
    for (int i = 0; i < 100 && testing::HttpGet(port_, "/servers.json").status != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling the condition
    }
  }

  // Chromium's output for the page with `options`, after its script ran.
  std::string Chromium(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {CHROMIUM, "--headless=new",
                                     // A page of this machine, in a test: no sandbox, which
                                     // needs namespaces a container may not give.
                                     "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--user-data-dir=" + (dir_.path() / "profile").string(),
                                     "--virtual-time-budget=5000"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + "/");
    ChildProcess browser(argv, dir_.path().string(), [] {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
    });
    std::string out = browser.ReadAll();
    browser.Wait();
    return out;
  }

  testing::TempDir dir_;
  StandIn red_{{"--name", "^rRed ^wDragon", "--world", "^gdm1", "--cnum", "3", "--cmax", "16",
                "--players", "^rAlice\\n<b>Bob</b>\\n"}};
  StandIn silent_{{"--silent"}};
  ChildProcess exporter_{{DRELMAR_QUERY, "--serve", "127.0.0.1:0", "--status-every", "5",
                          "--timeout", "300", "127.0.0.1:" + std::to_string(red_.port),
                          "127.0.0.1:" + std::to_string(silent_.port)}};
  std::uint16_t port_ = 0;
};

TEST_F(StatusPageTest, DrawsTheTableInTheGamesColoursWithServerTextsAsText) {
  const std::string dom = Chromium({"--dump-dom"});
  // Drawn by the page's own script, which its policy lets run.
  EXPECT_NE(dom.find("<span style=\"color: rgb(255, 76, 76);\">Red </span>"
                     "<span style=\"color: rgb(255, 255, 255);\">Dragon</span>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<span style=\"color: rgb(0, 255, 0);\">dm1</span>"), std::string::npos);
  // A player's name is text, whatever it holds.
  EXPECT_NE(dom.find("<li>&lt;b&gt;Bob&lt;/b&gt;</li>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<tr class=\"silent\"><td>no answer</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("2 servers · updated"), std::string::npos) << dom;
}

TEST_F(StatusPageTest, TheScreenShowsTheNameInItsColours) {
  const std::string shot = (dir_.path() / "page.png").string();
  Chromium({"--window-size=900,420", "--screenshot=" + shot});
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << "no screenshot";
  int red = 0, green = 0, grey = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      red += pixel == qRgb(255, 76, 76);
      green += pixel == qRgb(0, 255, 0);
      grey += pixel == qRgb(160, 160, 160);
    }
  }
  // A glyph's core is drawn in the exact colour; tens of pixels a word.
  EXPECT_GE(red, 20) << "the name's red";
  EXPECT_GE(green, 20) << "the map's green";
  EXPECT_GE(grey, 20) << "the silent server's grey";
}

}  // namespace
}  // namespace drelmar
