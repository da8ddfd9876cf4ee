// --web-config: the web-config file of Prometheus' exporters, basic auth
// checked through libxcrypt and TLS through GnuTLS, tried with curl and
// openssl as a client would, and the exporter program reloading both on
// SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "exporter.h"
#include "passwordcheck.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"
#include "webconfig.h"

namespace drelmar {
namespace {

using testing::ChildProcess;
using testing::Header;
using testing::HttpGet;
using testing::StandIn;
namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// Runs `argv` and returns its exit status and standard output and error.
std::pair<int, std::string> RunTool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv, "", [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
  std::string output = tool.ReadAll();
  const int status = tool.Wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class WebConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRELMAR_SKIP_UNLESS_INSTALLED(OPENSSL, "openssl");
    ASSERT_TRUE(testing::MakeCertificate(OPENSSL, dir_.path(), "first"));
    ASSERT_NE(up_.port, 0);
  }

  // Starts an exporter for the stand-in with `yaml` as its web config.
  void Serve(const std::string& yaml, bool public_status = false) {
    WriteText(dir_.path() / "web.yml", yaml);
    ExporterConfig config;
    config.addresses = {{testing::kLoopback, up_.port}};
    config.query.timeout_ms = 300;
    config.status_every = std::chrono::seconds(5);
    config.web_config_file = (dir_.path() / "web.yml").string();
    config.public_status = public_status;
    exporter_ = std::make_unique<MetricsExporter>(config);
    port_ = exporter_->Start("127.0.0.1", 0);
  }

  // curl's status and body for `path` over HTTPS, trusting `ca`; `user` is
  // "name:password", or empty for none.
  std::pair<std::string, std::string> Curl(const std::string& path, const std::string& user,
                                           const std::string& ca = "first.crt") {
    std::vector<std::string> argv = {CURL,
                                     "-s",
                                     "--cacert",
                                     (dir_.path() / ca).string(),
                                     "-w",
                                     "\n%{http_code}",
                                     "https://127.0.0.1:" + std::to_string(port_) + path};
    if (!user.empty()) argv.insert(argv.end() - 1, {"-u", user});
    const auto [status, output] = RunTool(argv);
    const auto last = output.rfind('\n');
    if (last == std::string::npos) return {"", output};
    return {output.substr(last + 1), output.substr(0, last)};
  }

  testing::TempDir dir_;
  StandIn up_{{"--cnum", "7"}};
  std::unique_ptr<MetricsExporter> exporter_;
  std::uint16_t port_ = 0;
};

TEST_F(WebConfigTest, RefusesWhatItCannotUseWithOneLineSayingWhy) {
  WriteText(dir_.path() / "other.key", "-----BEGIN PRIVATE KEY-----\nnot a key\n");
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.key").c_str(), 0600), 0);
  const std::string hash = testing::BcryptHash("secret", 4);
  const struct {
    const char* name;
    std::string yaml;
    std::string says;
  } cases[] = {
      {"unsupported TLS field",
       "tls_server_config:\n  cert_file: first.crt\n  key_file: first.key\n"
       "  client_auth_type: RequireAndVerifyClientCert\n",
       "the field tls_server_config.client_auth_type is not supported"},
      {"unsupported section", "http_server_config:\n  http2: false\n",
       "the field http_server_config is not supported"},
      {"key missing", "tls_server_config:\n  cert_file: first.crt\n",
       "tls_server_config needs both cert_file and key_file"},
      {"certificate missing", "tls_server_config:\n  cert_file: none.crt\n  key_file: first.key\n",
       "cannot read the certificate " + (dir_.path() / "none.crt").string()},
      {"key unusable", "tls_server_config:\n  cert_file: first.crt\n  key_file: other.key\n",
       "cannot use the certificate and key"},
      {"no bcrypt hash", "basic_auth_users:\n  alice: $6$salt$abc\n",
       "basic_auth_users.alice is no bcrypt hash"},
      {"user with a colon", "basic_auth_users:\n  'a:b': " + hash + "\n", "cannot be a user name"},
      {"users not a map", "basic_auth_users: [alice]\n", "basic_auth_users is not a map"},
      {"no YAML", "tls_server_config: [\n", "no YAML: line"},
      {"user twice", "basic_auth_users:\n  alice: " + hash + "\n  alice: " + hash + "\n",
       "basic_auth_users lists alice twice"},
      // Read without waiting: a start or a reload must not hang on it.
      {"key a named pipe", "tls_server_config:\n  cert_file: first.crt\n  key_file: pipe.key\n",
       "cannot read the key " + (dir_.path() / "pipe.key").string() +
           ": Not a regular file, but a named pipe"},
  };
  for (const auto& c : cases) {
    WriteText(dir_.path() / "web.yml", c.yaml);
    try {
      LoadWebConfig((dir_.path() / "web.yml").string());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.name << ": " << e.what();
      // One line, which the program ends with "; keeping the settings it had".
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.name;
      EXPECT_FALSE(std::string(e.what()).ends_with('.')) << c.name << ": " << e.what();
    }
  }
  // What it takes: nothing at all, users, TLS, and paths from the file's
  // folder whatever the working folder.
  WriteText(dir_.path() / "web.yml", "");
  EXPECT_FALSE(LoadWebConfig((dir_.path() / "web.yml").string()).tls());
  WriteText(dir_.path() / "web.yml",
            "tls_server_config:\n  cert_file: first.crt\n"
            "  key_file: first.key\nbasic_auth_users:\n  alice: " +
                hash + "\n");
  const WebConfig config = LoadWebConfig((dir_.path() / "web.yml").string());
  EXPECT_TRUE(config.tls());
  EXPECT_EQ(config.users.at("alice"), hash);
  // The program says so in one line and exits 2.
  const auto [status, said] = RunTool({DRELMAR_QUERY, "--serve", "127.0.0.1:0", "--web-config",
                                       (dir_.path() / "missing.yml").string(), "127.0.0.1:1"});
  EXPECT_EQ(status, 2);
  EXPECT_EQ(said, "drelmar-query: " + (dir_.path() / "missing.yml").string() +
                      ": cannot read it: No such file or directory\n");
}

TEST_F(WebConfigTest, PasswordsGuardEveryPathButHealthAndThePublicStatus) {
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret") + "\n");
  auto get = [&](const std::string& path, const std::string& authorization = "") {
    return HttpGet(port_, path,
                   authorization.empty() ? "" : "Authorization: Basic " + authorization + "\r\n");
  };
  const std::string alice = "YWxpY2U6c2VjcmV0";     // alice:secret
  const std::string wrong = "YWxpY2U6d3Jvbmc=";     // alice:wrong
  const std::string stranger = "Ym9iOnNlY3JldA==";  // bob:secret
  for (const std::string path : {"/", "/metrics", "/servers.json", "/probe?target=x:1"}) {
    for (const std::string& authorization : {std::string(), wrong, stranger}) {
      const testing::HttpReply refused = get(path, authorization);
      EXPECT_EQ(refused.status, 401) << path << " " << authorization;
      EXPECT_EQ(Header(refused, "WWW-Authenticate").value_or("").rfind("Basic realm=", 0), 0u);
    }
  }
  EXPECT_EQ(get("/-/healthy").status, 200);
  const testing::HttpReply metrics = get("/metrics", alice);
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(
      metrics.body.find("drelmar_players{server=\"127.0.0.1:" + std::to_string(up_.port) + "\"} 7"),
      std::string::npos)
      << metrics.body;
  EXPECT_EQ(get("/metrics", alice).status, 200) << "a remembered pass";

  exporter_->Stop();
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret") + "\n",
        /*public_status=*/true);
  EXPECT_EQ(get("/").status, 200);
  EXPECT_NE(get("/servers.json").status, 401);
  EXPECT_EQ(get("/status.js").status, 200);
  EXPECT_EQ(get("/metrics").status, 401);
}

// Wrong passwords queue for their checks; a client whose password passed
// before goes past them, so they cannot hold up its scrapes.
TEST_F(WebConfigTest, WrongPasswordsCannotHoldUpAClientThatPassed) {
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret", 12) + "\n");
  const std::string alice = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";
  ASSERT_EQ(HttpGet(port_, "/metrics", alice).status, 200);  // checked once, remembered
  exporter_->Reload();  // as for a renewed certificate: the pass stays remembered

  constexpr int kWrong = 48;  // a quarter of a second each, two at a time: six seconds
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < kWrong; ++i) {
    guessers.emplace_back([&, i] {
      const std::string guess =
          "Authorization: Basic YWxpY2U6" + std::string(i % 2 ? "eA==" : "eQ==") + "\r\n";
      if (HttpGet(port_, "/metrics", guess).status == 401) ++refused;
    });
  }
  const testing::HttpReply passed = HttpGet(port_, "/metrics", alice);
  const int refused_before = refused.load();
  for (std::thread& guesser : guessers) guesser.join();
  EXPECT_EQ(passed.status, 200);
  EXPECT_LT(refused_before, kWrong) << "answered only after every wrong password was checked";
  EXPECT_EQ(refused.load(), kWrong);

  // A user given a new password in the file read again is checked afresh.
  PasswordCheck earlier({{"alice", testing::BcryptHash("secret", 4)}});
  ASSERT_TRUE(earlier.Check("alice", "secret"));
  PasswordCheck changed({{"alice", testing::BcryptHash("secret", 4)}});  // a new salt
  changed.KeepPassesOf(earlier);
  EXPECT_FALSE(changed.Remembered("alice", "secret"));
}

TEST_F(WebConfigTest, ServesTlsOnlyAndTakesANewCertificateOnReload) {
  DRELMAR_SKIP_UNLESS_INSTALLED(CURL, "curl");
  const std::string tls = "tls_server_config:\n  cert_file: first.crt\n  key_file: first.key\n";
  Serve(tls + "basic_auth_users:\n  alice: " + testing::BcryptHash("secret") + "\n");
  EXPECT_TRUE(exporter_->tls());
  const auto [status, body] = Curl("/metrics", "alice:secret");
  EXPECT_EQ(status, "200") << body;
  EXPECT_NE(body.find("drelmar_players{server=\"127.0.0.1:" + std::to_string(up_.port) + "\"} 7"),
            std::string::npos)
      << body;
  EXPECT_EQ(Curl("/metrics", "alice:wrong").first, "401");
  EXPECT_EQ(Curl("/-/healthy", "").first, "200");
  // Plain HTTP to the TLS port gets no HTTP answer.
  EXPECT_EQ(HttpGet(port_, "/-/healthy").status, 0);

  // A renewed certificate, read again: new connections get it.
  ASSERT_TRUE(testing::MakeCertificate(OPENSSL, dir_.path(), "second"));
  WriteText(dir_.path() / "web.yml",
            "tls_server_config:\n  cert_file: second.crt\n  key_file: second.key\n");
  exporter_->Reload();
  EXPECT_EQ(Curl("/-/healthy", "", "second.crt").first, "200");
  EXPECT_NE(Curl("/-/healthy", "", "first.crt").first, "200");
  EXPECT_EQ(Curl("/metrics", "", "second.crt").first, "200") << "the reloaded file has no users";

  // A reload that cannot be used keeps what it had.
  WriteText(dir_.path() / "web.yml",
            "basic_auth_users:\n  alice: " + testing::BcryptHash("x") + "\n");
  EXPECT_THROW(exporter_->Reload(), std::runtime_error) << "TLS cannot be switched off";
  WriteText(dir_.path() / "web.yml", "tls_server_config: {cert_file: gone.crt, key_file: x}\n");
  EXPECT_THROW(exporter_->Reload(), std::runtime_error);
  EXPECT_EQ(Curl("/metrics", "", "second.crt").first, "200");
}

// The program as an admin runs it: SIGHUP reads the web config again, and
// says so.
TEST_F(WebConfigTest, TheProgramReadsItsWebConfigAgainOnSighup) {
  DRELMAR_SKIP_UNLESS_INSTALLED(CURL, "curl");
  WriteText(dir_.path() / "web.yml",
            "tls_server_config:\n  cert_file: first.crt\n  key_file: first.key\n");
  ChildProcess exporter(
      {DRELMAR_QUERY, "--serve", "127.0.0.1:0", "--web-config", (dir_.path() / "web.yml").string(),
       "127.0.0.1:" + std::to_string(up_.port)},
      "", [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
  const auto serving = exporter.WaitForLine("serving ");
  ASSERT_TRUE(serving);
  EXPECT_EQ(serving->rfind("serving https://127.0.0.1:", 0), 0u) << *serving;
  port_ = static_cast<std::uint16_t>(std::stoi(serving->substr(serving->rfind(':') + 1)));
  EXPECT_EQ(Curl("/-/healthy", "").first, "200");

  ASSERT_TRUE(testing::MakeCertificate(OPENSSL, dir_.path(), "second"));
  WriteText(dir_.path() / "web.yml",
            "tls_server_config:\n  cert_file: second.crt\n  key_file: second.key\n");
  ::kill(exporter.pid(), SIGHUP);
  EXPECT_TRUE(
      exporter.WaitForLine("drelmar-query: read " + (dir_.path() / "web.yml").string() + " again"));
  EXPECT_EQ(Curl("/-/healthy", "", "second.crt").first, "200");

  WriteText(dir_.path() / "web.yml", "tls_server_config:\n  min_version: TLS13\n");
  ::kill(exporter.pid(), SIGHUP);
  const auto kept = exporter.WaitForLine("drelmar-query: ");
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->find("keeping the settings it had"), std::string::npos) << *kept;
  EXPECT_EQ(Curl("/-/healthy", "", "second.crt").first, "200");
  const int status = exporter.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace drelmar
