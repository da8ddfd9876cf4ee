// --web-config: the web-config file of Prometheus' exporters, basic auth
// checked through libxcrypt and TLS through GnuTLS, tried with curl and
// openssl as a client would, and the exporter program reloading both on
// SIGHUP.
#include <crypt.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gnutls/gnutls.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "serve/exporter.h"
#include "serve/passwordcheck.h"
#include "serve/watchdog.h"
#include "serve/webconfig.h"
#include "support/exporter_process.h"
#include "support/hostile_clients.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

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
    config.status_every = status_every_;
    config.web_config_file = (dir_.path() / "web.yml").string();
    config.public_status = public_status;
    config.head_timeout = head_timeout_;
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
  std::chrono::milliseconds head_timeout_ = ExporterConfig{}.head_timeout;  // for Serve
  std::chrono::seconds status_every_{5};                                    // for Serve

  // Starts an exporter whose every password check takes seconds and fills
  // its connections to the soft limit with wrong passwords, each a whole
  // request on a kept-alive connection of its own, from enough addresses
  // that each address's share fits in its line of checks: two are being
  // checked and the rest wait, every head in. Returns them.
  std::unique_ptr<testing::SlowClients> FillWithWaitingChecks();
  std::unique_ptr<MetricsExporter> exporter_;
  std::uint16_t port_ = 0;
};

// A file of exactly `size` bytes: `yaml`, then a comment that fills it.
std::string PaddedTo(const std::string& yaml, std::size_t size) {
  std::string text = yaml + "#";
  text.resize(size - 1, '#');
  return text + "\n";
}

// Each file is refused at the start and by a reload, which keeps the
// settings it had; a file that passes at the start but would switch the
// passwords off is refused by a reload alone.
TEST_F(WebConfigTest, RefusesWhatItCannotUseWithOneLineSayingWhy) {
  WriteText(dir_.path() / "other.key", "-----BEGIN PRIVATE KEY-----\nnot a key\n");
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.key").c_str(), 0600), 0);
  const std::string hash = testing::BcryptHash("secret", 4);
  const std::string users = "basic_auth_users:\n  alice: " + hash + "\n";
  constexpr char kNoUsers[] =
      "no users while the exporter asks for passwords; restart it to switch them off";
  const struct {
    const char* name;
    std::string yaml;
    std::string says;
    bool at_start = true;  // refused at the start too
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
      {"bcrypt hash cut short", "basic_auth_users:\n  alice: " + hash.substr(0, 59) + "\n",
       "basic_auth_users.alice is no bcrypt hash"},
      {"user with a colon", "basic_auth_users:\n  'a:b': " + hash + "\n", "cannot be a user name"},
      {"users not a map", "basic_auth_users: [alice]\n", "basic_auth_users is not a map"},
      {"a list at the top", "- basic_auth_users\n", "the top level is a list, not a map of fields"},
      {"a text at the top", "basic_auth_users\n", "the top level is a text, not a map of fields"},
      {"TLS settings a list", "tls_server_config: [first.crt]\n",
       "tls_server_config is a list, not a map of fields"},
      {"no YAML", "tls_server_config: [\n", "no YAML: line"},
      {"user twice", "basic_auth_users:\n  alice: " + hash + "\n  alice: " + hash + "\n",
       "basic_auth_users lists alice twice"},
      // Read without waiting: a start or a reload must not hang on it.
      {"key a named pipe", "tls_server_config:\n  cert_file: first.crt\n  key_file: pipe.key\n",
       "cannot read the key " + (dir_.path() / "pipe.key").string() +
           ": Not a regular file, but a named pipe"},
      {"over 1 MiB", PaddedTo(users, 1024 * 1024 + 1),
       "cannot read it: File too large (over 1048576 bytes)"},
      // What an editor leaves while it writes the file: passwords stay on.
      {"empty on a reload", "", kNoUsers, false},
      {"users with none listed on a reload", "basic_auth_users:\n", kNoUsers, false},
      {"an empty map of users on a reload", "basic_auth_users: {}\n", kNoUsers, false},
      {"tls_server_config alone on a reload", "tls_server_config:\n", kNoUsers, false},
  };
  Serve(users);
  for (const auto& c : cases) {
    WriteText(dir_.path() / "web.yml", c.yaml);
    if (c.at_start) {
      try {
        LoadWebConfig((dir_.path() / "web.yml").string());
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
            << c.name << ": " << e.what();
      }
    }
    try {
      exporter_->Reload();
      ADD_FAILURE() << c.name << ": reloaded";
    } catch (const std::runtime_error& e) {
      const std::string said = e.what();
      EXPECT_EQ(said.rfind((dir_.path() / "web.yml").string() + ": ", 0), 0u) << said;
      EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
      // One line, which the program ends with "; keeping the settings it had".
      EXPECT_EQ(said.find('\n'), std::string::npos) << c.name;
      EXPECT_FALSE(said.ends_with('.')) << c.name << ": " << said;
    }
    EXPECT_EQ(HttpGet(port_, "/metrics").status, 401) << c.name << ": the passwords it had";
  }
  // What it takes: nothing at all, users, TLS, and paths from the file's
  // folder whatever the working folder, in a file up to 1 MiB.
  WriteText(dir_.path() / "web.yml", "");
  EXPECT_FALSE(LoadWebConfig((dir_.path() / "web.yml").string()).tls());
  WriteText(dir_.path() / "web.yml", PaddedTo(users, 1024 * 1024));
  ASSERT_EQ(fs::file_size(dir_.path() / "web.yml"), 1024u * 1024u);
  EXPECT_EQ(LoadWebConfig((dir_.path() / "web.yml").string()).users.at("alice"), hash);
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
  const std::string alice = "YWxpY2U6c2VjcmV0";  // alice:secret
  const std::string refused_ones[] = {
      "",
      "YWxpY2U6d3Jvbmc=",      // alice:wrong
      "Ym9iOnNlY3JldA==",      // bob:secret: a user not listed, with alice's password
      "YWxpY2U6c2VjcmV0AHg=",  // alice:secret\0x: never its prefix
      "YWxpY2VzZWNyZXQ=",      // alicesecret: no ':'
      "YWxpY2U6c2VjcmV0!",     // no base64
  };
  auto all_refused = [&](const char* when) {
    for (const std::string path :
         {"/", "/metrics", "/servers.json", "/probe?target=x:1", "/targets.json"}) {
      for (const std::string& authorization : refused_ones) {
        const testing::HttpReply refused = get(path, authorization);
        EXPECT_EQ(refused.status, 401) << path << " " << authorization << " " << when;
        EXPECT_EQ(Header(refused, "WWW-Authenticate").value_or("").rfind("Basic realm=", 0), 0u);
      }
    }
  };
  all_refused("before alice's password passed");
  EXPECT_EQ(get("/-/healthy").status, 200);
  const testing::HttpReply metrics = get("/metrics", alice);
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(
      metrics.body.find("drelmar_players{server=\"127.0.0.1:" + std::to_string(up_.port) + "\"} 7"),
      std::string::npos)
      << metrics.body;
  EXPECT_EQ(get("/metrics", alice).status, 200) << "a remembered pass";
  EXPECT_NE(get("/targets.json", alice).body.find("\"127.0.0.1:" + std::to_string(up_.port) + "\""),
            std::string::npos);
  all_refused("with alice's pass remembered");

  exporter_->Stop();
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret") + "\n",
        /*public_status=*/true);
  EXPECT_EQ(get("/").status, 200);
  EXPECT_NE(get("/servers.json").status, 401);
  EXPECT_EQ(get("/status.js").status, 200);
  EXPECT_EQ(get("/metrics").status, 401);
  EXPECT_EQ(get("/targets.json").status, 401) << "discovery is no status page";
  // The history pages are status pages: open with it, and behind the
  // passwords without it.
  const std::string up = "?target=127.0.0.1:" + std::to_string(up_.port);
  for (const std::string& page : {"/history.json" + up, "/history.svg" + up, "/server" + up}) {
    EXPECT_NE(get(page).status, 401) << page;
  }
  exporter_->Stop();
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret") + "\n");
  for (const std::string& page : {"/history.json" + up, "/history.svg" + up, "/server" + up}) {
    EXPECT_EQ(get(page).status, 401) << page;
  }
}

std::string Base64(std::string_view text) {
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                            static_cast<unsigned>(text.size())};
  gnutls_datum_t encoded{};
  if (gnutls_base64_encode2(&data, &encoded) < 0) return "";
  std::string out(reinterpret_cast<const char*>(encoded.data), encoded.size);
  gnutls_free(encoded.data);
  return out;
}

// The Authorization header as it came: a user and a password, or nothing
// for a value a password could hide in, such as one with a NUL byte
// anywhere, which a C string would cut to a prefix.
TEST(BasicAuthorizationTest, ReadsUserAndPasswordOrNothingForAnythingElse) {
  const struct {
    std::string header;
    std::optional<std::pair<std::string, std::string>> read;
  } cases[] = {
      {"Basic " + Base64("alice:secret"), {{"alice", "secret"}}},
      {"basic   " + Base64("alice:secret"), {{"alice", "secret"}}},
      {"BASIC " + Base64("alice:"), {{"alice", ""}}},
      {"Basic " + Base64("alice:s:e"), {{"alice", "s:e"}}},
      {"Basic " + Base64(":secret"), {{"", "secret"}}},
      {"", std::nullopt},
      {"Basic", std::nullopt},
      {"Basic ", std::nullopt},
      {"Basic" + Base64("alice:secret"), std::nullopt},
      {"Bearer " + Base64("alice:secret"), std::nullopt},
      {"Basic " + Base64("alice:secret") + "!", std::nullopt},
      {"Basic " + Base64("alicesecret"), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string user = "kept", password = "kept";
    const bool read = ParseBasicAuthorization(c.header, &user, &password);
    EXPECT_EQ(read, c.read.has_value()) << c.header;
    EXPECT_EQ(std::make_pair(user, password), c.read.value_or(std::make_pair("kept", "kept")))
        << c.header;
  }
  // A NUL byte in place of each byte, and before each.
  const std::string both = "alice:secret";
  for (std::size_t at = 0; at <= both.size(); ++at) {
    std::string user, password;
    for (const bool replaces : {true, false}) {
      if (replaces && at == both.size()) continue;
      std::string text = both;
      if (replaces) {
        text[at] = '\0';
      } else {
        text.insert(at, 1, '\0');
      }
      EXPECT_FALSE(ParseBasicAuthorization("Basic " + Base64(text), &user, &password))
          << at << (replaces ? " in place" : " before");
    }
  }
}

// Wrong passwords queue for their checks; a client whose password passed
// before goes past them, so they cannot hold up its scrapes.
TEST_F(WebConfigTest, WrongPasswordsCannotHoldUpAClientThatPassed) {
  // Every wrong password is checked to its end, however busy the machine:
  // no check waits until its head deadline.
  head_timeout_ = std::chrono::seconds(60);
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret", 10) + "\n");
  const std::string alice = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";
  ASSERT_EQ(HttpGet(port_, "/metrics", alice).status, 200);  // checked once, remembered
  exporter_->Reload();  // as for a renewed certificate: the pass stays remembered

  // Some 70 ms each, two at a time: under two seconds in all, so even a
  // machine many times busier answers the last guess within the client's
  // 30 s, while the pass has all of it to overtake them.
  constexpr int kWrong = 48;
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
  const std::string second =
      "tls_server_config:\n  cert_file: second.crt\n  key_file: second.key\n";
  WriteText(dir_.path() / "web.yml",
            second + "basic_auth_users:\n  alice: " + testing::BcryptHash("other") + "\n");
  exporter_->Reload();
  EXPECT_EQ(Curl("/-/healthy", "", "second.crt").first, "200");
  EXPECT_NE(Curl("/-/healthy", "", "first.crt").first, "200");
  EXPECT_EQ(Curl("/metrics", "alice:other", "second.crt").first, "200")
      << "the reloaded file's password";
  EXPECT_EQ(Curl("/metrics", "alice:secret", "second.crt").first, "401");

  // A reload that cannot be used keeps what it had.
  WriteText(dir_.path() / "web.yml",
            "basic_auth_users:\n  alice: " + testing::BcryptHash("x") + "\n");
  EXPECT_THROW(exporter_->Reload(), std::runtime_error) << "TLS cannot be switched off";
  WriteText(dir_.path() / "web.yml", "tls_server_config: {cert_file: gone.crt, key_file: x}\n");
  EXPECT_THROW(exporter_->Reload(), std::runtime_error);
  WriteText(dir_.path() / "web.yml", second);
  EXPECT_THROW(exporter_->Reload(), std::runtime_error) << "nor the passwords";
  EXPECT_EQ(Curl("/metrics", "", "second.crt").first, "401");
  EXPECT_EQ(Curl("/metrics", "alice:other", "second.crt").first, "200");
}

// The program as an admin runs it: SIGHUP reads the web config again, and
// says so.
TEST_F(WebConfigTest, TheProgramReadsItsWebConfigAgainOnSighup) {
  DRELMAR_SKIP_UNLESS_INSTALLED(CURL, "curl");
  WriteText(dir_.path() / "web.yml",
            "tls_server_config:\n  cert_file: first.crt\n  key_file: first.key\n");
  testing::Exporter program(
      {"--web-config", (dir_.path() / "web.yml").string(), "127.0.0.1:" + std::to_string(up_.port)},
      [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
  ChildProcess& exporter = program.process;
  ASSERT_NE(program.port, 0);
  EXPECT_EQ(program.serving.rfind("serving https://127.0.0.1:", 0), 0u) << program.serving;
  port_ = program.port;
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

// A web config that asks nothing at the start (empty, comments alone, no
// users listed) is the starter's choice, and one line says what it means;
// one with users or TLS says nothing of the kind.
TEST_F(WebConfigTest, TheProgramSaysWhenItsWebConfigAsksNoPasswords) {
  const std::string said = "drelmar-query: " + (dir_.path() / "web.yml").string() +
                           " lists no basic_auth_users and no TLS: no passwords will be asked";
  const struct {
    std::string yaml;
    bool says;
  } cases[] = {
      {"", true},
      {"# nothing yet\n", true},
      {"basic_auth_users:\n", true},
      {"basic_auth_users:\n  alice: " + testing::BcryptHash("secret", 4) + "\n", false},
      {"tls_server_config:\n  cert_file: first.crt\n  key_file: first.key\n", false},
  };
  for (const auto& c : cases) {
    WriteText(dir_.path() / "web.yml", c.yaml);
    testing::Exporter program({"--web-config", (dir_.path() / "web.yml").string(),
                               "127.0.0.1:" + std::to_string(up_.port)},
                              [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
    ChildProcess& exporter = program.process;
    ASSERT_FALSE(program.serving.empty()) << "'" << c.yaml << "'";
    const auto& lines = exporter.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(said, 0) == 0; }),
              c.says ? 1 : 0)
        << "'" << c.yaml << "'";
    const int status = exporter.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// An editor or a config tool that truncates the file as SIGHUP comes: the
// program refuses the reload, says so, and keeps asking for passwords.
TEST_F(WebConfigTest, TheProgramKeepsItsPasswordsWhenSighupFindsAFileCutShort) {
  const std::string users =
      "basic_auth_users:\n  alice: " + testing::BcryptHash("secret", 4) + "\n";
  WriteText(dir_.path() / "web.yml", users);
  testing::Exporter program(
      {"--status-every", "5", "--web-config", (dir_.path() / "web.yml").string(),
       "127.0.0.1:" + std::to_string(up_.port)},
      [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
  ChildProcess& exporter = program.process;
  ASSERT_NE(program.port, 0);
  port_ = program.port;
  for (const std::string cut : {"", "basic_auth_users:\n", "tls_server_config:\n"}) {
    WriteText(dir_.path() / "web.yml", cut);
    ::kill(exporter.pid(), SIGHUP);
    const auto said = exporter.WaitForLine("drelmar-query: ");
    ASSERT_TRUE(said) << "'" << cut << "'";
    EXPECT_EQ(*said, "drelmar-query: " + (dir_.path() / "web.yml").string() +
                         ": no users while the exporter asks for passwords; restart it to switch "
                         "them off; keeping the settings it had");
    for (const char* page : {"/metrics", "/servers.json", "/"}) {
      EXPECT_EQ(HttpGet(port_, page).status, 401) << page << " after '" << cut << "'";
    }
  }
  const int status = exporter.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The first scrape after a restart, whose password is not remembered yet,
// while two other addresses send wrong passwords as fast as they are
// answered: the checkers take the addresses in turn, so it passes every
// time. Each try is another user's, so none is remembered.
TEST_F(WebConfigTest, ARightPasswordPassesWhileTwoOtherAddressesFloodWrongOnes) {
  constexpr int kTries = 20;
  // A try that waited behind both full lines of the flood (128 checks of a
  // quarter of a second, two at a time) would pass its head deadline twice
  // over, and one that waits for its turn, one flood check, is checked
  // within it even on a machine thirty times busier; the tries' own checks
  // are cheap, so only waiting for their turn could fail them.
  head_timeout_ = std::chrono::seconds(8);
  std::string yaml = "basic_auth_users:\n  alice: " + testing::BcryptHash("secret", 12) + "\n";
  for (int i = 0; i < kTries; ++i) {
    yaml += "  user" + std::to_string(i) + ": " +
            testing::BcryptHash("password" + std::to_string(i), 4) + "\n";
  }
  Serve(yaml);
  const std::string wrong =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
      Base64("alice:wrong") + "\r\n\r\n";
  // More than an address may have waiting, so both lines stay full, at
  // 5,000 tries a second from the two.
  constexpr int kInFlight = 80;
  constexpr int kPerSecond = 2500;
  testing::RequestFlood first(port_, "127.0.0.1", wrong, kInFlight, kPerSecond);
  testing::RequestFlood second(port_, "127.0.0.2", wrong, kInFlight, kPerSecond);
  for (int i = 0; i < 200; ++i) {
    if (first.statuses()[503] > 0 && second.statuses()[503] > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the condition
  }
  ASSERT_GT(first.statuses()[503], 0) << "its line is full";
  ASSERT_GT(second.statuses()[503], 0) << "its line is full";

  int passed = 0;
  for (int i = 0; i < kTries; ++i) {
    const std::string credentials = "user" + std::to_string(i) + ":password" + std::to_string(i);
    const testing::HttpReply reply = testing::HttpGetFrom(
        "127.0.0.3", port_, "/metrics", "Authorization: Basic " + Base64(credentials) + "\r\n");
    EXPECT_EQ(reply.status, 200) << credentials << ": " << reply.body;
    passed += reply.status == 200;
  }
  EXPECT_EQ(passed, kTries);
  first.Stop();
  second.Stop();
  for (const auto* flood : {&first, &second}) {
    const std::map<int, int> statuses = flood->statuses();
    EXPECT_GT(statuses.count(401), 0u) << "its checks were taken in turn too";
    for (const auto& [status, count] : statuses) {
      EXPECT_TRUE(status == 401 || status == 503) << count << " answers of " << status;
    }
    EXPECT_TRUE(flood->every_503_said_when());
  }
}

// A check that waits in its address's line past its request's head
// deadline is refused with 503 and Retry-After, not held without end.
TEST_F(WebConfigTest, ACheckStillWaitingAtItsHeadDeadlineGets503WithRetryAfter) {
  head_timeout_ = std::chrono::seconds(2);
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret", 12) + "\n");
  // Fewer than a line holds, and several times what two checkers get
  // through by the deadline.
  constexpr int kWrong = 60;
  std::vector<testing::HttpReply> replies(kWrong);
  std::vector<std::thread> guessers;
  for (int i = 0; i < kWrong; ++i) {
    guessers.emplace_back([&, i] {
      replies[i] = HttpGet(port_, "/metrics",
                           "Authorization: Basic " + Base64("alice:" + std::to_string(i)) + "\r\n");
    });
  }
  for (std::thread& guesser : guessers) guesser.join();
  int refused = 0, busy = 0;
  for (const testing::HttpReply& reply : replies) {
    if (reply.status == 401) {
      ++refused;
    } else {
      EXPECT_EQ(reply.status, 503);
      EXPECT_EQ(reply.body, "too many password checks at once: try again\n");
      EXPECT_EQ(Header(reply, "Retry-After"), "1");
      ++busy;
    }
  }
  EXPECT_GT(refused, 0) << "the first were checked";
  EXPECT_GT(busy, 0) << "the last waited until their deadline";
}

// Two addresses that hold their whole share of connections open, with heads
// that never end or TLS handshakes that never end, leave room for a third:
// its scrapes are answered every time.
TEST_F(WebConfigTest, TwoAddressesHoldingSlowHeadsOrHandshakesLeaveRoomForAThird) {
  DRELMAR_SKIP_UNLESS_INSTALLED(CURL, "curl");
  head_timeout_ = std::chrono::seconds(60);  // held for the whole test
  const struct {
    const char* name;
    std::string yaml;
    std::string opening;
  } cases[] = {
      {"slow heads", "", "GET /metrics HTTP/1.1\r\n"},
      // A TLS record header announcing a ClientHello of 512 bytes, then
      // its first byte.
      {"half-open TLS handshakes",
       "tls_server_config:\n  cert_file: first.crt\n  key_file: first.key\n",
       std::string("\x16\x03\x01\x02\x00\x01", 6)},
  };
  for (const auto& c : cases) {
    Serve(c.yaml);
    const int each = static_cast<int>(kMaxConnectionsPerAddress) + 64;
    testing::SlowClients first(port_, "127.0.0.1", each, c.opening);
    testing::SlowClients second(port_, "127.0.0.2", each, c.opening);
    const std::string url = std::string(exporter_->tls() ? "https" : "http") +
                            "://127.0.0.1:" + std::to_string(port_) + "/metrics";
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
      const auto [status, output] = RunTool(
          {CURL, "-s", "--max-time", "20", "--interface", "127.0.0.3", "--cacert",
           (dir_.path() / "first.crt").string(), "-o", "/dev/null", "-w", "%{http_code}", url});
      EXPECT_EQ(output, "200") << c.name << " try " << i;
      answered += output == "200";
    }
    EXPECT_EQ(answered, 20) << c.name;
    exporter_->Stop();
  }
}

// A hash that no password passes, whose check costs 2^`cost` rounds:
// made without spending them.
std::string HashNothingPasses(int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                        sizeof(setting))) {
    return "";
  }
  constexpr std::size_t kHashLength = 31;  // after the 29 of the setting
  return std::string(setting) + std::string(kHashLength, '.');
}

std::unique_ptr<testing::SlowClients> WebConfigTest::FillWithWaitingChecks() {
  // Seconds a check: the first two are still being checked while the
  // flood comes in and room is made, even on a busy machine.
  constexpr int kCheckCost = 16;
  constexpr unsigned kAddresses = 16;  // 60 each, in a line of 64
  static_assert(kSoftConnectionLimit % kAddresses == 0);
  head_timeout_ = std::chrono::seconds(60);  // the checks wait; the room is tried here
  status_every_ = {};                        // no round's socket comes and goes
  Serve("basic_auth_users:\n  alice: " + HashNothingPasses(kCheckCost) + "\n");
  std::vector<std::pair<std::string, int>> from;
  for (unsigned i = 0; i < kAddresses; ++i) {
    from.emplace_back("127.0.1." + std::to_string(i + 1), kSoftConnectionLimit / kAddresses);
  }
  auto flood = std::make_unique<testing::SlowClients>(
      port_, from,
      "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + Base64("alice:wrong") +
          "\r\n\r\n",
      /*trickle=*/false);
  // Every connection taken in and every head read, so each request is in a
  // line or being checked.
  for (int i = 0; i < 3000; ++i) {
    const testing::ServerSockets server = testing::ServerSideOf(port_);
    if (server.held == flood->size() && server.unread == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the condition
  }
  return flood;
}

// One more connection past the soft limit, while every connection of the
// flood waits for a password check: the check that has waited longest is
// cut to make room and answered at once, so its descriptor is given back
// while the checks in progress still run, not once a checker comes to it,
// and not at its head deadline a minute later.
TEST_F(WebConfigTest, ACheckCutToMakeRoomGivesItsDescriptorBackBeforeAnyCheckEnds) {
  const std::unique_ptr<testing::SlowClients> flood = FillWithWaitingChecks();
  const std::size_t held = testing::ServerSideOf(port_).held;
  ASSERT_EQ(held, kSoftConnectionLimit) << "the flood is in";
  ASSERT_EQ(flood->Answered(), 0u) << "a check ended before the flood was in";

  EXPECT_EQ(testing::HttpGetFrom("127.0.0.3", port_, "/-/healthy").status, 200);
  // Its own descriptor goes as well, once its answer is out.
  std::size_t now_held = held;
  std::size_t answered = 0;
  for (int i = 0; i < 3000; ++i) {
    now_held = testing::ServerSideOf(port_).held;
    answered = flood->Answered();
    if (now_held < held || answered > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the condition
  }
  EXPECT_EQ(now_held, held - 1) << "the cut check's descriptor is still held";
  EXPECT_EQ(answered, 0u) << "it was given back only once a check had ended";
}

// Wrong passwords waiting for their checks hold every connection up to
// the soft limit, and then clients come that each hold a few, twice as many
// connections as lie between the soft limit and the library's own: the
// waiting checks make room for them, so they keep every connection they
// opened and an ordinary client is answered, rather than all waiting
// behind checks of seconds each.
TEST_F(WebConfigTest, WaitingChecksMakeRoomSoTheirFloodLocksNobodyOut) {
  const std::unique_ptr<testing::SlowClients> flood = FillWithWaitingChecks();
  ASSERT_EQ(testing::ServerSideOf(port_).held, kSoftConnectionLimit) << "the flood is in";
  std::vector<std::pair<std::string, int>> few;
  for (unsigned i = 0; i < 2 * (kMaxConnections - kSoftConnectionLimit) / kFewConnections; ++i) {
    few.emplace_back("127.0.2." + std::to_string(i + 1), static_cast<int>(kFewConnections));
  }
  testing::SlowClients others(port_, few, "GET /metrics HTTP/1.1\r\n");
  const testing::HttpReply reply = testing::HttpGetFrom("127.0.0.3", port_, "/-/healthy");
  EXPECT_EQ(reply.status, 200) << "locked out";
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_FALSE(others.Ended(i)) << "connection " << i << " of those that hold a few";
  }
}

// Wrong passwords from many addresses, each holding most of a line of
// checks and reconnecting as fast as its connections end, keep the
// connections at the soft limit. A client from yet another address, whose
// connection is the newest and still without its head when the next flood
// connection comes, is never the one cut to make room: the addresses that
// hold the most give up theirs. Each try is answered.
TEST_F(WebConfigTest, APasswordFloodFromManyAddressesNeverCutsAnotherClientsConnection) {
  constexpr int kAddresses = 16;
  // Past the soft limit in all, and within an address's line of checks,
  // so every head that comes in waits for a check and none is refused.
  constexpr int kInFlight = static_cast<int>(kSoftConnectionLimit) / kAddresses + 2;
  constexpr int kPerSecond = 200;
  head_timeout_ = std::chrono::seconds(60);  // the checks wait; the room is tried here
  Serve("basic_auth_users:\n  alice: " + testing::BcryptHash("secret", 12) + "\n");
  const std::string wrong =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
      Base64("alice:wrong") + "\r\n\r\n";
  std::vector<std::unique_ptr<testing::RequestFlood>> floods;
  std::vector<std::string> from;
  for (int i = 0; i < kAddresses; ++i) from.push_back("127.0.1." + std::to_string(i + 1));
  for (const std::string& address : from) {
    floods.push_back(std::make_unique<testing::RequestFlood>(port_, address.c_str(), wrong,
                                                             kInFlight, kPerSecond));
  }
  // Room is being made: some flood connection was cut.
  auto cut = [&] {
    int closed = 0;
    for (const auto& flood : floods) closed += flood->statuses()[0];
    return closed;
  };
  for (int i = 0; i < 400 && cut() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the condition
  }
  ASSERT_GT(cut(), 0) << "the flood never reached the soft limit";

  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    const testing::HttpReply reply = testing::HttpGetFrom("127.0.0.3", port_, "/-/healthy");
    EXPECT_EQ(reply.status, 200) << "try " << i;
    answered += reply.status == 200;
  }
  EXPECT_EQ(answered, 20);
  for (auto& flood : floods) flood->Stop();
  for (const auto& flood : floods) {
    for (const auto& [status, count] : flood->statuses()) {
      // 503: a line that still held cut requests when their connections
      // came back.
      EXPECT_TRUE(status == 0 || status == 401 || status == 503)
          << count << " answers of " << status;
    }
  }
}

}  // namespace
}  // namespace drelmar
