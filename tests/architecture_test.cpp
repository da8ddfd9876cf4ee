// The layers as the build sees them (README.md, "Layout"), checked on every
// `#include "…"` under src/ and tools/, so a wrong include is caught by ctest
// rather than by a reviewer. From the bottom: utils, platform, text, polling
// beside addressbook, history, query, monitor beside serve, ui beside win32,
// app. The rules:
//   - an include never points up a layer (and src/ never includes tools/);
//   - siblings on one layer never include each other: polling and
//     addressbook, monitor and serve, ui and win32, and the programs under
//     tools/;
//   - each program under tools/ reaches src/ only as far as it needs: the
//     stand-in server up to polling/ and addressbook/, drelmar-query up to
//     query/, never monitor/, ui/, win32/ or app/;
//   - of tools/, only drelmar-query's main.cpp includes serve/;
//   - every include names a file in the tree (or a header the build makes),
//     and a name found under both src/ and tools/ is refused, as the
//     compiler would take whichever its include path lists first;
//   - only src/platform/ includes a system header (POSIX's or Windows'),
//     so that a form of the platform is all another system needs; the
//     exceptions, by folder, are in SystemHeaderAllowances().
// Benchmarks, fuzzers and the stand-in server are exempt: they are not
// scanned. Tests are scanned for system headers alone: those of a layer
// that goes to other systems reach the system through the platform, its
// fakes and tests/support/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;

// src/'s folders, by height: a folder may include those below it and its own.
const std::map<std::string, int>& SourceLayers() {
  static const std::map<std::string, int> layers = {
      {"utils", 0},       {"platform", 1}, {"text", 2},  {"polling", 3},
      {"addressbook", 3}, {"history", 4},  {"query", 5}, {"monitor", 6},
      {"serve", 6},       {"ui", 7},       {"win32", 7}, {"app", 8},
  };
  return layers;
}
// A layer of the table whose folder is still to come: the Win32 front end.
const std::set<std::string> kLayersToCome = {"win32"};

// Each program under tools/ and the highest layer of src/ it may include.
const std::map<std::string, int>& ToolReach() {
  static const std::map<std::string, int> reach = {
      {"testserver", 3},  // polling, addressbook: it answers as a server and writes gl.dat
      {"query", 5},       // query: what the command line shares with the exporter
  };
  return reach;
}
// The one file of tools/ that includes the exporter.
constexpr char kServeIncluder[] = "tools/query/main.cpp";

// Headers the build makes, found in its own folder rather than in the tree.
const std::set<std::string> kGeneratedHeaders = {"drelmar_build_info.h"};

constexpr char kUp[] = "an include never points up a layer";
constexpr char kSiblings[] = "siblings on one layer never include each other";
constexpr char kToolsReach[] =
    "testserver/ includes up to polling/ and addressbook/, query/ up to query/";
constexpr char kServe[] = "of tools/, only query/main.cpp includes serve/";
constexpr char kNoFile[] = "an include names a file under src/ or tools/";
constexpr char kTwoFiles[] = "an include names one file, under src/ or under tools/";
constexpr char kNoLayer[] =
    "every file under src/ and tools/ lives in a layer's or a program's folder";
constexpr char kSystemHeader[] =
    "only src/platform/ includes a system header (a test: only tests/support/)";

// The system's own headers: POSIX's and Linux's, and Windows'. A name that
// ends in '/' stands for the folder's headers. C's and C++'s standard
// headers (<cerrno>, <ctime>, <cstdio>) are no system's and are not here.
const std::vector<std::string>& PosixHeaders() {
  static const std::vector<std::string> headers = {
      "arpa/",     "dirent.h", "dlfcn.h",   "fcntl.h",     "glob.h",   "grp.h",    "ifaddrs.h",
      "libgen.h",  "linux/",   "malloc.h",  "net/",        "netdb.h",  "netinet/", "poll.h",
      "pthread.h", "pwd.h",    "sched.h",   "semaphore.h", "signal.h", "spawn.h",  "strings.h",
      "sys/",      "syslog.h", "termios.h", "unistd.h",    "utime.h",
  };
  return headers;
}
const std::vector<std::string>& WindowsHeaders() {
  static const std::vector<std::string> headers = {
      "bcrypt.h",   "commctrl.h", "conio.h",   "direct.h",   "io.h",       "iphlpapi.h",
      "mmsystem.h", "mswsock.h",  "objbase.h", "process.h",  "psapi.h",    "shellapi.h",
      "shlobj.h",   "shlwapi.h",  "timeapi.h", "tlhelp32.h", "userenv.h",  "wincrypt.h",
      "windows.h",  "windowsx.h", "winsock.h", "winsock2.h", "ws2tcpip.h", "knownfolders.h",
  };
  return headers;
}

// Whether `header` (as written between <>) is one of `headers`. Windows'
// file names are read without case, as its compilers find them.
bool IsOneOf(const std::string& header, const std::vector<std::string>& headers) {
  std::string name = header;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& listed) {
    return listed.back() == '/' ? name.starts_with(listed) : name == listed;
  });
}

// Where a system header may be included after all, by the includer's
// folder. A folder moves here with its files, and its reason with it.
struct SystemHeaderAllowance {
  const char* folder;
  std::vector<std::string> headers;  // empty: every system header
  const char* why;
};
const std::vector<SystemHeaderAllowance>& SystemHeaderAllowances() {
  static const std::vector<SystemHeaderAllowance> allowances = {
      {"src/platform/", {}, "the seams' forms for each system"},
      {"src/win32/", WindowsHeaders(), "the Win32 front end draws with Windows' own calls"},
      // libmicrohttpd's callbacks hand the exporter its connections' socket
      // addresses and descriptors, and it listens on a socket of its own.
      // The exporter stays on Linux; the rest of drelmar-query does not.
      {"src/serve/",
       {"sys/socket.h", "netinet/in.h", "arpa/inet.h"},
       "the exporter reads the sockets its HTTP library hands it"},
      // The tests' own ways to the system, in their POSIX forms for now.
      {"tests/support/", {}, "the tests' helpers for the system"},
      {"tests/windows/", WindowsHeaders(), "Windows' own tests, run under Wine"},
      {"tests/wine/", WindowsHeaders(), "the Wine session the Windows tests run in"},
      // Tests of the seams' forms on this system.
      {"tests/files_test.cpp", {}, "the files seam's POSIX form"},
      {"tests/process_test.cpp", {}, "the process seam's POSIX form"},
      // The exporter, its Prometheus and the Qt window on a desktop stay on
      // Linux, and so do their tests.
      {"tests/broadcast_test.cpp", {}, "drelmar-query in network namespaces of its own"},
      {"tests/exporter_test.cpp", {}, "the exporter"},
      {"tests/exporterhistory_test.cpp", {}, "the exporter's history pages"},
      {"tests/prometheus_test.cpp", {}, "the exporter under Prometheus"},
      {"tests/scale_test.cpp", {}, "sharded exporters under Prometheus"},
      {"tests/statuspage_test.cpp", {}, "the exporter's status page in Chromium"},
      {"tests/webconfig_test.cpp", {}, "the exporter's web config"},
      {"tests/desktop_test.cpp", {}, "the Qt monitor on a desktop of its own"},
      {"tests/gui_test.cpp", {}, "the Qt window"},
      {"tests/join_test.cpp", {}, "the Qt window starting the game"},
      {"tests/monitor_e2e_test.cpp", {}, "the Qt monitor from start to end"},
  };
  return allowances;
}

// The rule that `#include <header>` in the file `from` breaks; nothing when
// `header` is no system header or the folder of `from` may include it.
std::optional<std::string> BrokenSystemRule(const std::string& from, const std::string& header) {
  if (!IsOneOf(header, PosixHeaders()) && !IsOneOf(header, WindowsHeaders())) return std::nullopt;
  for (const SystemHeaderAllowance& allowed : SystemHeaderAllowances()) {
    if (from.starts_with(allowed.folder) &&
        (allowed.headers.empty() || IsOneOf(header, allowed.headers))) {
      return std::nullopt;
    }
  }
  return std::string(kSystemHeader);
}

// Where a file of the tree belongs: src/'s layer, or the program under
// tools/ ("query", "testserver").
struct Place {
  bool tools = false;
  std::string folder;
};

std::optional<Place> PlaceOf(const std::string& path) {
  const fs::path p(path);
  std::vector<std::string> parts(p.begin(), p.end());
  if (parts.size() < 3) return std::nullopt;  // a file right under src/ or tools/
  if (parts[0] == "src") {
    if (!SourceLayers().contains(parts[1])) return std::nullopt;
    return Place{false, parts[1]};
  }
  if (parts[0] == "tools") {
    if (!ToolReach().contains(parts[1])) return std::nullopt;
    return Place{true, parts[1]};
  }
  return std::nullopt;
}

// The rule that an include from the file `from` of the file `to` (both
// paths in the tree, such as "src/ui/unit1.cpp") breaks; nothing when it
// breaks none.
std::optional<std::string> BrokenRule(const std::string& from, const std::string& to) {
  const std::optional<Place> includer = PlaceOf(from);
  const std::optional<Place> included = PlaceOf(to);
  if (!includer || !included) return std::string(kNoLayer);
  if (!includer->tools) {
    if (included->tools) return std::string(kUp);
    const int own = SourceLayers().at(includer->folder);
    const int theirs = SourceLayers().at(included->folder);
    if (theirs > own) return std::string(kUp);
    if (theirs == own && included->folder != includer->folder) return std::string(kSiblings);
    return std::nullopt;
  }
  if (!included->tools) {
    if (included->folder == "serve") {
      if (from == kServeIncluder) return std::nullopt;
      return std::string(kServe);
    }
    if (SourceLayers().at(included->folder) > ToolReach().at(includer->folder)) {
      return std::string(kToolsReach);
    }
    return std::nullopt;
  }
  if (included->folder == includer->folder) return std::nullopt;
  return std::string(kSiblings);
}

// The file of the tree that `#include "name"` in `from` reads: beside the
// includer first, as the compiler looks, then from src/ and from tools/.
// Nothing for a name found in none of them.
std::optional<std::string> Resolve(const fs::path& root, const std::string& from,
                                   const std::string& name) {
  for (const fs::path& base : {fs::path(from).parent_path(), fs::path("src"), fs::path("tools")}) {
    const fs::path candidate = (base / name).lexically_normal();
    if (fs::is_regular_file(root / candidate)) return candidate.generic_string();
  }
  return std::nullopt;
}

// Whether `#include "name"` finds a file both under src/ and under tools/:
// which one the compiler reads then hangs on the order of its include path,
// which differs between targets.
bool FoundUnderBoth(const fs::path& root, const std::string& name) {
  return fs::is_regular_file(root / "src" / name) && fs::is_regular_file(root / "tools" / name);
}

struct Include {
  std::string file;  // in the tree
  int line = 0;
  std::string name;     // as written
  bool angled = false;  // <name> rather than "name"
};

// Every include of the .cpp and .h files under `folder`, "name" and <name>.
std::vector<Include> IncludesUnder(const fs::path& root, const std::string& folder) {
  static const std::regex include(R"re(^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>))re");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      std::smatch match;
      if (std::regex_search(text, match, include)) {
        const bool angled = match[2].matched;
        found.push_back({fs::relative(entry.path(), root).generic_string(), line,
                         angled ? match[2] : match[1], angled});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Include& a, const Include& b) {
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return found;
}

// The folders whose system includes are checked: the stand-in server may
// stay POSIX, so tools/ is checked only for drelmar-query.
constexpr const char* kSystemHeaderFolders[] = {"src/", "tools/query/", "tests/"};

// "file:line: #include "name": rule" for each include that breaks a rule,
// <name> for a system header's.
std::vector<std::string> WrongIncludes(const fs::path& root) {
  std::vector<std::string> wrong;
  for (const char* folder : {"src", "tools", "tests"}) {
    const bool layered = std::string(folder) != "tests";
    for (const Include& include : IncludesUnder(root, folder)) {
      std::optional<std::string> rule;
      if (!layered && !include.angled) continue;
      if (include.angled) {
        const bool checked =
            std::any_of(std::begin(kSystemHeaderFolders), std::end(kSystemHeaderFolders),
                        [&](const char* checked) { return include.file.starts_with(checked); });
        if (checked) rule = BrokenSystemRule(include.file, include.name);
      } else if (FoundUnderBoth(root, include.name)) {
        rule = kTwoFiles;
      } else if (const auto to = Resolve(root, include.file, include.name)) {
        rule = BrokenRule(include.file, *to);
      } else if (!kGeneratedHeaders.contains(include.name)) {
        rule = kNoFile;
      }
      if (rule) {
        const std::string written =
            include.angled ? "<" + include.name + ">" : "\"" + include.name + "\"";
        wrong.push_back(include.file + ":" + std::to_string(include.line) + ": #include " +
                        written + ": " + *rule);
      }
    }
  }
  return wrong;
}

// Each rule against includes planted for it: the wrong one is caught with
// its rule, and the right one beside it passes.
TEST(ArchitectureTest, EachRuleCatchesItsWrongIncludeAndPassesARightOne) {
  const struct {
    const char* from;
    const char* to;
    const char* broken;  // nullptr: a right include
  } cases[] = {
      // Up a layer, and down.
      {"src/text/plaintext.cpp", "src/polling/serverinfo.h", kUp},
      {"src/polling/serverinfo.cpp", "src/text/plaintext.h", nullptr},
      {"src/utils/utils.cpp", "src/platform/files.h", kUp},
      {"src/platform/files.cpp", "src/utils/utils.h", nullptr},
      {"src/polling/pollstate.h", "src/history/store.h", kUp},
      {"src/history/records.h", "src/polling/serverinfo.h", nullptr},
      {"src/monitor/listfile.h", "src/ui/menus.h", kUp},
      {"src/ui/unit1.h", "src/monitor/listfile.h", nullptr},
      {"src/ui/unit1.cpp", "src/app/main.cpp", kUp},
      {"src/app/main.cpp", "src/ui/forms.h", nullptr},
      {"src/monitor/friends.cpp", "tools/query/options.h", kUp},
      {"src/serve/scrape.cpp", "tools/query/options.h", kUp},
      {"src/ui/unit1.cpp", "src/ui/unit2.h", nullptr},
      {"src/history/reader.h", "src/query/serverquery.h", kUp},
      {"src/query/serverquery.h", "src/history/records.h", nullptr},
      {"src/query/format.cpp", "src/serve/metrics.h", kUp},
      {"src/serve/metrics.cpp", "src/query/format.h", nullptr},
      {"src/query/format.cpp", "src/monitor/friends.h", kUp},
      {"src/monitor/friends.cpp", "src/query/players.h", nullptr},
      {"src/serve/scrape.cpp", "src/ui/forms.h", kUp},
      {"src/serve/exporter.cpp", "src/history/store.h", nullptr},
      {"src/serve/exporter.cpp", "src/win32/window.h", kUp},
      {"src/win32/window.cpp", "src/monitor/serverlistview.h", nullptr},
      {"src/win32/window.cpp", "src/app/main.cpp", kUp},
      {"src/app/main.cpp", "src/win32/window.h", nullptr},
      // Siblings.
      {"src/polling/pollstate.h", "src/addressbook/addresslist.h", kSiblings},
      {"src/addressbook/addresslist.cpp", "src/polling/protocol.h", kSiblings},
      {"src/addressbook/addresslist.h", "src/platform/files.h", nullptr},
      {"src/monitor/friends.cpp", "src/serve/metrics.h", kSiblings},
      {"src/serve/scrape.cpp", "src/monitor/friends.h", kSiblings},
      {"src/ui/unit1.cpp", "src/win32/window.h", kSiblings},
      {"src/win32/window.cpp", "src/ui/qtcanvas.h", kSiblings},
      {"tools/testserver/answer.cpp", "tools/query/options.h", kSiblings},
      {"tools/query/prune.cpp", "tools/testserver/reply.h", kSiblings},
      // How far tools/ reach.
      {"tools/query/rounds.cpp", "src/monitor/friends.h", kToolsReach},
      {"tools/query/main.cpp", "src/monitor/friends.h", kToolsReach},
      {"tools/query/options.cpp", "src/ui/qtcanvas.h", kToolsReach},
      {"tools/query/main.cpp", "src/win32/window.h", kToolsReach},
      {"tools/testserver/main.cpp", "src/app/main.cpp", kToolsReach},
      {"tools/testserver/answer.cpp", "src/history/store.h", kToolsReach},
      {"tools/testserver/main.cpp", "src/query/serverquery.h", kToolsReach},
      {"tools/query/rounds.cpp", "src/text/colourtext.h", nullptr},
      {"tools/query/main.cpp", "src/history/store.h", nullptr},
      {"tools/testserver/answer.cpp", "src/addressbook/addresslist.h", nullptr},
      // serve/ and the command line.
      {"tools/query/rounds.cpp", "src/query/format.h", nullptr},
      {"tools/query/rounds.cpp", "src/serve/metrics.h", kServe},
      {"tools/testserver/main.cpp", "src/serve/exporter.h", kServe},
      {"tools/query/main.cpp", "src/serve/exporter.h", nullptr},
      {"src/serve/scrape.cpp", "src/query/format.h", nullptr},
      {"src/serve/routes.cpp", "src/serve/metrics.h", nullptr},
      // A file outside every layer's and program's folder.
      {"src/stray.cpp", "src/utils/utils.h", kNoLayer},
      {"tools/stray/main.cpp", "src/utils/utils.h", kNoLayer},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> broken = BrokenRule(c.from, c.to);
    if (c.broken) {
      EXPECT_EQ(broken, std::string(c.broken)) << c.from << " including " << c.to;
    } else {
      EXPECT_EQ(broken, std::nullopt) << c.from << " including " << c.to;
    }
  }
}

// The system headers against includes planted for them: each layer above
// the platform reaches the system only through it, the Win32 front end
// only through Windows' own headers, and the exporter only through the
// socket headers its HTTP library needs.
TEST(ArchitectureTest, OnlyThePlatformIncludesSystemHeaders) {
  const struct {
    const char* from;
    const char* header;
    bool allowed;
  } cases[] = {
      // The platform's forms, and no one else.
      {"src/platform/posix/sockets.cpp", "sys/socket.h", true},
      {"src/platform/win32/sockets.cpp", "winsock2.h", true},
      {"src/polling/netconnection.cpp", "sys/socket.h", false},
      {"src/polling/netconnection.cpp", "arpa/inet.h", false},
      {"src/polling/queryround.cpp", "sys/random.h", false},
      {"src/history/store.cpp", "fcntl.h", false},
      {"src/monitor/listfile.cpp", "unistd.h", false},
      {"src/ui/quitsignals.cpp", "signal.h", false},
      {"src/app/main.cpp", "malloc.h", false},
      {"src/utils/utils.cpp", "sys/types.h", false},
      {"src/ui/unit1.cpp", "Windows.h", false},
      {"src/polling/netconnection.cpp", "winsock2.h", false},
      // The Win32 front end: Windows' headers, never POSIX's.
      {"src/win32/mainwindow.cpp", "windows.h", true},
      {"src/win32/mainwindow.cpp", "CommCtrl.h", true},
      {"src/win32/mainwindow.cpp", "unistd.h", false},
      // The exporter: its sockets, and nothing more.
      {"src/serve/httpd.cpp", "netinet/in.h", true},
      {"src/serve/watchdog.cpp", "sys/socket.h", true},
      {"src/serve/scrape.cpp", "sys/stat.h", false},
      {"src/serve/exporter.cpp", "unistd.h", false},
      {"tools/query/main.cpp", "signal.h", false},
      {"tools/query/rounds.cpp", "sys/socket.h", false},
      // Tests: their helpers, and the tests that stay on Linux.
      {"tests/support/net_helpers.h", "sys/socket.h", true},
      {"tests/files_test.cpp", "sys/un.h", true},
      {"tests/exporter_test.cpp", "poll.h", true},
      {"tests/windows/versionresource_test.cpp", "windows.h", true},
      {"tests/windows/versionresource_test.cpp", "unistd.h", false},
      {"tests/history_test.cpp", "sys/wait.h", false},
      {"tests/listfile_test.cpp", "sys/stat.h", false},
      {"tests/pollstate_test.cpp", "unistd.h", false},
      // The standard's own headers and the libraries' are no system's.
      {"src/polling/netconnection.cpp", "cerrno", true},
      {"src/history/store.cpp", "ctime", true},
      {"src/history/sqlite.h", "sqlite3.h", true},
      {"src/ui/unit1.cpp", "QSocketNotifier", true},
      {"src/serve/passwordcheck.cpp", "gnutls/gnutls.h", true},
      {"src/polling/netconnection.cpp", "system_error", true},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> broken = BrokenSystemRule(c.from, c.header);
    if (c.allowed) {
      EXPECT_EQ(broken, std::nullopt) << c.from << " including <" << c.header << ">";
    } else {
      EXPECT_EQ(broken, std::string(kSystemHeader)) << c.from << " including <" << c.header << ">";
    }
  }
}

// An include is read as the compiler reads it: beside its file first, then
// from src/ and tools/; a name found nowhere is caught.
TEST(ArchitectureTest, IncludesResolveAsTheCompilerFindsThem) {
  const fs::path root = DRELMAR_SOURCE_DIR;
  EXPECT_EQ(Resolve(root, "src/ui/unit1.cpp", "ui/unit2.h"), "src/ui/unit2.h");
  EXPECT_EQ(Resolve(root, "tools/query/main.cpp", "serve/exporter.h"), "src/serve/exporter.h");
  // Two query/ folders, each name in one of them.
  EXPECT_EQ(Resolve(root, "tools/query/main.cpp", "query/options.h"), "tools/query/options.h");
  EXPECT_EQ(Resolve(root, "tools/query/main.cpp", "query/format.h"), "src/query/format.h");
  EXPECT_EQ(Resolve(root, "tools/testserver/main.cpp", "testserver/options.h"),
            "tools/testserver/options.h");
  EXPECT_EQ(Resolve(root, "tools/query/rounds.cpp", "options.h"), "tools/query/options.h");
  EXPECT_EQ(Resolve(root, "tools/query/rounds.cpp", "../../src/serve/metrics.h"),
            "src/serve/metrics.h")
      << "a path from beside the includer is the file it reaches, and counts as such";
  EXPECT_EQ(Resolve(root, "src/ui/unit1.cpp", "serverquery.h"), std::nullopt);
  EXPECT_EQ(Resolve(root, "src/ui/unit1.cpp", "ui/nowhere.h"), std::nullopt);
}

// The tree itself: every include under src/ and tools/ keeps the rules.
TEST(ArchitectureTest, EveryIncludeInTheTreeKeepsTheLayers) {
  const fs::path root = DRELMAR_SOURCE_DIR;
  ASSERT_GT(IncludesUnder(root, "src").size(), 100u) << "the tree was not found at " << root;
  std::string said;
  for (const std::string& wrong : WrongIncludes(root)) said += "\n  " + wrong;
  EXPECT_TRUE(said.empty()) << "includes that break the layers:" << said;
}

// A name that both src/ and tools/ hold is refused from either side: a tree
// of its own, with drelmar-query's options header under both query/ folders.
TEST(ArchitectureTest, ANameUnderBothSrcAndToolsIsRefused) {
  const testing::TempDir tree;
  const auto write = [&](const std::string& path, const std::string& text) {
    fs::create_directories((tree.path() / path).parent_path());
    std::ofstream(tree.path() / path) << text;
  };
  write("src/query/options.h", "");
  write("src/query/format.cpp", "#include \"query/options.h\"\n");
  write("tools/query/options.h", "");
  write("tools/query/main.cpp", "#include <cstdio>\n#include \"query/options.h\"\n");
  write("tools/query/rounds.cpp", "#include \"options.h\"\n");
  fs::create_directories(tree.path() / "tests");
  EXPECT_EQ(WrongIncludes(tree.path()),
            (std::vector<std::string>{
                "src/query/format.cpp:1: #include \"query/options.h\": " + std::string(kTwoFiles),
                "tools/query/main.cpp:2: #include \"query/options.h\": " + std::string(kTwoFiles),
            }));
}

// The build keeps the same order: each folder under src/ is one library,
// drelmar_<folder>, and it links only the libraries of layers below it.
TEST(ArchitectureTest, EachFolderIsALibraryThatLinksOnlyLayersBelowIt) {
  const fs::path root = DRELMAR_SOURCE_DIR;
  static const std::regex link(R"re(target_link_libraries\(\s*(drelmar_\w+)([^)]*)\))re");
  static const std::regex library(R"re(drelmar_(\w+))re");
  for (const auto& [folder, height] : SourceLayers()) {
    SCOPED_TRACE(folder);
    if (folder == "app") continue;  // the program, not a library
    if (kLayersToCome.contains(folder) && !fs::exists(root / "src" / folder)) continue;
    std::ifstream in(root / "src" / folder / "CMakeLists.txt");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("add_library(drelmar_" + folder + " "), std::string::npos);
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      EXPECT_EQ((*it)[1].str(), "drelmar_" + folder) << "links for another library";
      const std::string linked = (*it)[2].str();
      for (std::sregex_iterator lib(linked.begin(), linked.end(), library); lib != end; ++lib) {
        const std::string below = (*lib)[1].str();
        ASSERT_TRUE(SourceLayers().contains(below)) << "drelmar_" << below << " is no layer";
        EXPECT_LT(SourceLayers().at(below), height) << "drelmar_" << below << " is not below";
      }
    }
  }
}

}  // namespace
}  // namespace drelmar
