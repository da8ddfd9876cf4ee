// The exporter's status page opened by headless Chromium, as a person's
// browser opens it: the table its script draws from /servers.json under the
// page's own security policy, and the pixels of a name in its colours.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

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

// A page of its own on a port of its own, which is another origin than the
// exporter's, served to whoever asks whatever they ask, until destroyed.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return;
    }
    port_ = ntohs(local.sin_port);
  }
  ~PageServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }  // 0 when it could not listen

  void Serve(const std::string& html) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
    thread_ = std::thread([this, reply] {
      while (!stop_) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) != 1) continue;  // looks at stop_ now and then
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          pollfd readable{client, POLLIN, 0};
          if (::poll(&readable, 1, 5000) != 1) break;
          const ssize_t n = ::recv(client, chunk, sizeof(chunk), 0);
          if (n <= 0) break;
          head.append(chunk, static_cast<std::size_t>(n));
        }
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A community's page elsewhere reads /metrics with a password, the header
// set by its script: the browser asks first whether the header may come,
// and sends the request only when the answer names it.
TEST_F(StatusPageTest, APageElsewhereReadsTheMetricsWithAPassword) {
  PageServer page;
  ASSERT_NE(page.port(), 0);
  const std::string web_config = (dir_.path() / "web.yml").string();
  std::ofstream(web_config) << "basic_auth_users:\n  alice: " << testing::BcryptHash("secret", 4)
                            << "\n";
  const std::string origin = "http://127.0.0.1:" + std::to_string(page.port());
  ChildProcess exporter({DRELMAR_QUERY, "--serve", "127.0.0.1:0", "--timeout", "300", "--cors",
                         origin, "--web-config", web_config,
                         "127.0.0.1:" + std::to_string(red_.port)});
  const auto line = exporter.WaitForLine("serving ");
  ASSERT_TRUE(line);
  const auto exporter_port =
      static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  const std::string metrics = "http://127.0.0.1:" + std::to_string(exporter_port) + "/metrics";
  std::string html = R"(<!DOCTYPE html>
<title>A clan's page</title>
<p id="out">waiting</p>
<script>
async function read(user) {
  try {
    const reply = await fetch("METRICS", {headers: {Authorization: "Basic " + btoa(user)}});
    return reply.status + ((await reply.text()).includes("drelmar_players") ? " with players" : "");
  } catch (e) {
    return "not sent";
  }
}
(async () => {
  document.getElementById("out").textContent =
      "right: " + await read("alice:secret") + "; wrong: " + await read("alice:wrong");
})();
</script>
)";
  html.replace(html.find("METRICS"), std::strlen("METRICS"), metrics);
  page.Serve(html);
  port_ = page.port();  // Chromium opens the page elsewhere
  const std::string dom = Chromium({"--dump-dom"});
  EXPECT_NE(dom.find("<p id=\"out\">right: 200 with players; wrong: 401</p>"), std::string::npos)
      << dom;
  // Named, as the Fetch standard asks: its "*" does not cover this header,
  // whatever a browser lets through today.
  const testing::HttpReply check = testing::HttpExchange(
      exporter_port,
      "OPTIONS /metrics HTTP/1.1\r\nHost: x\r\nOrigin: " + origin +
          "\r\nAccess-Control-Request-Method: GET\r\n"
          "Access-Control-Request-Headers: authorization\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(check.status, 204);
  EXPECT_EQ(testing::Header(check, "Access-Control-Allow-Headers"), "Authorization");
}

}  // namespace
}  // namespace drelmar
