/*
 * Tests the list of servers on disk and the parsing of address texts. A fixture writes and reads
 * gl.dat in a temporary folder and loads it into a PollState, turning an EInOutError into its
 * message. Byte helpers build the expected file: a five-byte header, then six-byte records of four
 * octets and a port low byte first, then a record of six zero bytes that ends the list.
 * Table-driven cases cover loading cut, padded and odd files and parsing host:port texts through a
 * fixed resolver; the other tests check permissions, special files, a full disk and the kept file
 * mode.
 */
#include "addressbook/addresslist.h"
#include "addressbook/addresstext.h"
#include "monitor/listfile.h"
#include "polling/pollstate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "support/system.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Header() {
  return {'G', 'L', 'I', 'S', 'T'};
}
// The port goes low byte first: 11235 is 0x2BE3, so it is written as 0xE3, then 0x2B.
Bytes Record(IPv4Address ip, std::uint16_t port) {
  return {ip[0],
          ip[1],
          ip[2],
          ip[3],
          static_cast<std::uint8_t>(port & 0xFF),
          static_cast<std::uint8_t>(port >> 8)};
}
Bytes EndRecord() {
  return Bytes(6, 0);
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class AddressListTest : public ::testing::Test {
 protected:
  void Write(const Bytes& bytes) { dir.Write("gl.dat", bytes); }
  Bytes Read() const { return dir.Read("gl.dat"); }
  // Loads and returns the error text, or "" when the load succeeded.
  std::string Load() {
    try {
      LoadAddressList(state, path);
      return "";
    } catch (const EInOutError& e) {
      return e.what();
    }
  }
  // Files in the folder besides gl.dat: a failed save must leave no litter.
  std::size_t Others() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      // The bool adds one for each entry not named gl.dat.
      n += entry.path().filename() != "gl.dat";
    }
    return n;
  }

  testing::TempDir dir;
  // Declared after dir, so dir is already built when File is called on it.
  std::string path = dir.File("gl.dat");
  PollState state;
};

const TServerAddress kA{{192, 168, 0, 1}, 11235};
const TServerAddress kB{{10, 0, 0, 2}, 80};

TEST_F(AddressListTest, SaveWritesTheDocumentedBytes) {
  state.AddServerAddress(kA);
  SaveAddressList(state, path);
  // 17 bytes: five of header, kA's six-byte record with its port low byte first, then the six-byte
  // end record.
  EXPECT_EQ(Read(), (Bytes{0x47, 0x4C, 0x49, 0x53, 0x54, 0xC0, 0xA8, 0x00, 0x01, 0xE3, 0x2B, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00}));
  state.addresses.clear();
  SaveAddressList(state, path);
  // An empty list still writes the header and the end record.
  EXPECT_EQ(Read(), Concat({Header(), EndRecord()}));
  EXPECT_EQ(Others(), 0u);
}

TEST_F(AddressListTest, SaveAndLoadRoundTripKeepsOrderDuplicatesAndOddEntries) {
  const std::vector<TServerAddress> list = {kA, kB, kA, {{0, 0, 0, 0}, 5}, {{1, 2, 3, 4}, 0}};
  state.addresses = list;
  SaveAddressList(state, path);
  PollState loaded;
  loaded.AddServerAddress(kB);  // replaced, not appended to
  LoadAddressList(loaded, path);
  EXPECT_EQ(loaded.addresses, list);
}

TEST_F(AddressListTest, SaveLeavesOutAnEntryTheFileCannotHold) {
  // The all-zero address with port 0 would read back as the end record, so the save drops it and
  // keeps kA and kB around it.
  state.addresses = {kA, {{0, 0, 0, 0}, 0}, kB};
  SaveAddressList(state, path);
  EXPECT_EQ(Read(),
            Concat({Header(), Record(kA.ip, kA.port), Record(kB.ip, kB.port), EndRecord()}));
}

TEST_F(AddressListTest, AbsentFileChangesNothing) {
  state.AddServerAddress(kA);
  EXPECT_EQ(Load(), "");
  EXPECT_EQ(state.addressCount(), 1);
}

struct LoadCase {
  const char* description;
  Bytes file;
  std::vector<TServerAddress> expected;
  const char* error;  // "" for none
};

class LoadAddressListTest : public AddressListTest,
                            public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadAddressListTest, LoadsUpToEndRecordOrFirstShortRead) {
  const LoadCase& c = GetParam();
  Write(c.file);
  // A stale entry that every case must clear: even the failing loads expect only the entries read
  // before the cut.
  state.AddServerAddress({{9, 9, 9, 9}, 9});
  EXPECT_EQ(Load(), c.error) << c.description;
  EXPECT_EQ(state.addresses, c.expected) << c.description;
  // The bytes alone, as drelmar-query reads them, say the same: `cut` is
  // the load's "Read beyond end of file".
  const DecodedAddressList decoded = DecodeAddressList(c.file);
  EXPECT_EQ(decoded.addresses, c.expected) << c.description;
  EXPECT_EQ(decoded.cut, std::string(c.error) == "Read beyond end of file") << c.description;
}

// The cases show the reading rules: the header's bytes are not checked, a record of six zeros ends
// the list and nothing after it is read, a file ending on a record boundary needs no end record,
// and any shorter last piece, even of zeros, is a cut; a zero address or a zero port alone is
// still an entry.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadAddressListTest,
    ::testing::Values(
        LoadCase{"empty file", {}, {}, "Read beyond end of file"},
        LoadCase{"four bytes", {'G', 'L', 'I', 'S'}, {}, "Read beyond end of file"},
        LoadCase{"header only", Header(), {}, ""},
        LoadCase{"any header is accepted",
                 Concat({{'X', 'X', 'X', 'X', 'X'}, Record(kA.ip, kA.port), EndRecord()}),
                 {kA},
                 ""},
        LoadCase{"cut inside a record",
                 Concat({Header(), Record(kA.ip, kA.port), {10, 0, 0}}),
                 {kA},
                 "Read beyond end of file"},
        LoadCase{"no end record, ends on a boundary",
                 Concat({Header(), Record(kA.ip, kA.port), Record(kB.ip, kB.port)}),
                 {kA, kB},
                 ""},
        LoadCase{"zero record in the middle stops the load",
                 Concat({Header(), Record(kA.ip, kA.port), EndRecord(), Record(kB.ip, kB.port)}),
                 {kA},
                 ""},
        LoadCase{"bytes after the end record are never read",
                 Concat({Header(), EndRecord(), {1, 2, 3}}),
                 {},
                 ""},
        LoadCase{"a whole list after the end record is never read",
                 Concat({Header(), Record(kA.ip, kA.port), EndRecord(), Header(),
                         Record(kB.ip, kB.port), EndRecord()}),
                 {kA},
                 ""},
        LoadCase{"an end record cut short is a cut file",
                 Concat({Header(), Record(kA.ip, kA.port), {0, 0, 0}}),
                 {kA},
                 "Read beyond end of file"},
        LoadCase{"zero address or zero port alone is an entry",
                 Concat({Header(), Record({0, 0, 0, 0}, 7), Record({1, 1, 1, 1}, 0), EndRecord()}),
                 {{{0, 0, 0, 0}, 7}, {{1, 1, 1, 1}, 0}},
                 ""}));

TEST_F(AddressListTest, CutFileThenSaveKeepsTheEntriesReadBeforeTheCut) {
  // Three bytes of a second record cut the file after kA.
  Write(Concat({Header(), Record(kA.ip, kA.port), {10, 0, 0}}));
  EXPECT_EQ(Load(), "Read beyond end of file");
  SaveAddressList(state, path);
  // The save writes only what the failed load kept, now with an end record.
  EXPECT_EQ(Read(), Concat({Header(), Record(kA.ip, kA.port), EndRecord()}));
}

// As an ordinary user: root may open a read-only file for writing, so a
// load that asked to write would pass under root.
TEST_F(AddressListTest, ReadOnlyFileLoads) {
  Write(Concat({Header(), Record(kA.ip, kA.port), EndRecord()}));
  // Read-only for everyone: a load that opened the file for writing would fail here.
  fs::permissions(path, fs::perms(0444));
  const auto result = testing::RunUnprivileged([&] {
    // Returns 1 or 2 to tell the two failures apart, as the message below spells out.
    if (!Load().empty()) return 1;
    return state.addresses == std::vector<TServerAddress>{kA} ? 0 : 2;
  });
  EXPECT_EQ(result, 0) << "1: the load failed; 2: it read other entries";
}

TEST_F(AddressListTest, FolderOfTheListsNameCountsAsNoFile) {
  // A folder where the file should be: the load treats it as absent and leaves kA in place.
  fs::create_directory(path);
  state.AddServerAddress(kA);
  EXPECT_EQ(Load(), "");
  EXPECT_EQ(state.addresses, std::vector<TServerAddress>{kA});
}

TEST_F(AddressListTest, UnreadableFileReportsTheSystemsReasonToAnOrdinaryUser) {
  Write(Concat({Header(), Record(kA.ip, kA.port), EndRecord()}));
  // Write-only for the owner, so an ordinary user's open is refused with EACCES.
  fs::permissions(path, fs::perms(0200));
  const auto result = testing::RunUnprivileged([&] {
    state.AddServerAddress(kB);
    const bool refused = Load() == std::strerror(EACCES);
    return refused && state.addressCount() == 0 ? 0 : 1;  // emptied before the read
  });
  EXPECT_EQ(result, 0);
}

TEST_F(AddressListTest, SaveOverAFolderFailsAndLeavesNoTemporaryFile) {
  fs::create_directory(path);
  state.AddServerAddress(kA);
  try {
    SaveAddressList(state, path);
    FAIL() << "saving over a folder must fail";
  } catch (const EInOutError& e) {
    // The error carries the system's EISDIR code, not a message alone.
    EXPECT_EQ(e.code(), EISDIR);
  }
  EXPECT_EQ(Others(), 0u);
}

// A list file that is no file of servers: a named pipe nobody writes to, a
// device behind a link, one far too large. Each is refused at once, without
// a read that waits or a memory that grows, and a save never turns it into
// a list. Should a read wait again, the test hangs until its time limit.
TEST_F(AddressListTest, NoListFileIsReadOrWrittenOver) {
  // As root, a device of our own like /dev/null, so a save that went wrong
  // could never replace the machine's; an ordinary user cannot replace that.
  const std::string device = testing::IsRoot() ? dir.File("device") : "/dev/null";
  if (testing::IsRoot()) {
    ASSERT_TRUE(testing::MakeNullDevice(device));
  }
  const struct {
    const char* name;
    std::function<void()> make;
    std::string refusal;
    // False for the oversized file, which is a regular file a save may replace.
    bool save_refused;
  } cases[] = {
      {"named pipe", [&] { ASSERT_TRUE(testing::MakeNamedPipe(path)); },
       "Not a regular file, but a named pipe", true},
      {"link to a device", [&] { fs::create_symlink(device, path); },
       "Not a regular file, but a device", true},
      {"socket", [&] { ASSERT_TRUE(testing::MakeSocketFile(path)); },
       "Not a regular file, but a socket", true},
      {"larger than any list",
       [&] {
         Write(Concat({Header(), Record(kA.ip, kA.port)}));
         // One byte past kMaxListFileBytes: a header and a record, then the zeros resize_file
         // adds.
         fs::resize_file(path, kMaxListFileBytes + 1);
       },
       "File too large for a list of servers (over 1048576 bytes)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made, since each make creates the path anew.
    fs::remove(path);
    c.make();
    // Taken without following a link, so the link case compares the link itself after the save.
    const auto before = fs::symlink_status(path).type();
    // A list the refused load must empty.
    state.addresses = {kB};
    try {
      LoadAddressList(state, path);
      ADD_FAILURE() << "loaded";
    } catch (const EListRefused& e) {
      EXPECT_EQ(e.what(), c.refusal);
    }
    EXPECT_TRUE(state.addresses.empty());
    std::vector<TServerAddress> read;
    // ReadAddressList refuses the same files, apart from any PollState.
    EXPECT_THROW(ReadAddressList(path, &read), EListRefused);
    if (c.save_refused) {
      EXPECT_THROW(SaveAddressList({kA}, path), EListRefused);
      EXPECT_EQ(fs::symlink_status(path).type(), before) << "left as it was";
      EXPECT_EQ(fs::status(device).type(), fs::file_type::character);
      // Under root the device made in the folder is the one other file.
      EXPECT_EQ(Others(), testing::IsRoot() ? 1u : 0u) << "nothing but the device left beside it";
    }
  }
}

TEST_F(AddressListTest, SaveIntoMissingFolderFails) {
  state.AddServerAddress(kA);
  // The save does not create the missing folder.
  EXPECT_THROW(SaveAddressList(state, dir.File("missing/gl.dat")), EInOutError);
}

TEST_F(AddressListTest, DiskFullDuringSaveKeepsTheOldFileByteForByte) {
  const Bytes old = Concat({Header(), Record(kB.ip, kB.port), EndRecord()});
  Write(old);
  // Ten records make 5 + 60 + 6 = 71 bytes, past the 20-byte limit; the old file is 17.
  for (int i = 0; i < 10; ++i) state.AddServerAddress(kA);

  // A file-size limit is a real full disk for this process: writes past it
  // fail with EFBIG (SIGXFSZ is ignored so the write reports it).
  std::string error;
  int code = 0;
  {
    const testing::FileSizeLimit limit(20);
    ASSERT_TRUE(limit.ok());
    try {
      SaveAddressList(state, path);
    } catch (const EInOutError& e) {
      error = e.what();
      code = e.code();
    }
  }

  EXPECT_EQ(error, "Disk full");
  EXPECT_EQ(code, EInOutError::kDiskFull);
  // The old file stays byte for byte, and Others shows no half-written copy beside it.
  EXPECT_EQ(Read(), old);
  EXPECT_EQ(Others(), 0u);
}

TEST_F(AddressListTest, SaveKeepsTheModeOfTheFileItReplaces) {
  Write(Header());
  // A mode the save must carry over to the file that replaces this one.
  fs::permissions(path, fs::perms(0640));
  SaveAddressList(state, path);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));
}

// A resolver with a fixed table; the empty name is this computer.
class TableResolver final : public Resolver {
 public:
  // Records every host it is asked for, then answers from the table or with nullopt.
  std::optional<IPv4Address> Resolve(const std::string& host) override {
    asked.push_back(host);
    const auto it = table.find(host);
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, IPv4Address> table = {{"", {192, 168, 5, 5}},
                                              {"10.0.0.1", {10, 0, 0, 1}},
                                              {"myhost", {172, 16, 0, 9}},
                                              {"a", {1, 1, 1, 1}},
                                              {"0.0.0.0", {0, 0, 0, 0}}};
  std::vector<std::string> asked;
};

struct ParseCase {
  const char* text;
  bool ok;
  IPv4Address ip;
  std::uint16_t port;
};

class ParseAddressTextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAddressTextTest, AcceptsOrRefuses) {
  const ParseCase& c = GetParam();
  TableResolver resolver;
  IPv4Address ip{};
  std::uint16_t port = 0;
  ASSERT_EQ(ParseAddressText(c.text, resolver, &ip, &port), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(ip, c.ip) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseAddressTextTest,
    ::testing::Values(ParseCase{"10.0.0.1:11235", true, {10, 0, 0, 1}, 11235},
                      ParseCase{"myhost:80", true, {172, 16, 0, 9}, 80},
                      ParseCase{"11235", true, {192, 168, 5, 5}, 11235},
                      ParseCase{":11235", true, {192, 168, 5, 5}, 11235},
                      ParseCase{"myhost", false, {}, 0}, ParseCase{"nowhere:11235", false, {}, 0},
                      ParseCase{"10.0.0.1: 11235", true, {10, 0, 0, 1}, 11235},
                      ParseCase{"10.0.0.1:11235 ", false, {}, 0},
                      ParseCase{"10.0.0.1:112 35", false, {}, 0},
                      ParseCase{" 10.0.0.1:11235", false, {}, 0},
                      ParseCase{"10.0.0.1:65535", true, {10, 0, 0, 1}, 65535},
                      ParseCase{"10.0.0.1:65536", true, {10, 0, 0, 1}, 0},
                      ParseCase{"10.0.0.1:76771", true, {10, 0, 0, 1}, 11235},
                      ParseCase{"10.0.0.1:-1", false, {}, 0},
                      ParseCase{"10.0.0.1:-0", true, {10, 0, 0, 1}, 0},
                      ParseCase{"10.0.0.1:", false, {}, 0},
                      ParseCase{"10.0.0.1:$2BE3", true, {10, 0, 0, 1}, 11235},
                      ParseCase{"10.0.0.1:0x2BE3", true, {10, 0, 0, 1}, 11235},
                      ParseCase{"10.0.0.1:$80000000", false, {}, 0},
                      ParseCase{"a:b:c", false, {}, 0}, ParseCase{"10.0.0.1:1:2", false, {}, 0},
                      ParseCase{"0.0.0.0:0", true, {0, 0, 0, 0}, 0}, ParseCase{"", false, {}, 0}));

TEST(ParseAddressTextResolverTest, HostPartGoesToTheResolverUnchanged) {
  TableResolver resolver;
  IPv4Address ip{};
  std::uint16_t port = 0;
  // The space before the colon stays in the host, and a port alone asks for the empty name, this
  // computer.
  ParseAddressText("my host :1", resolver, &ip, &port);
  ParseAddressText("11235", resolver, &ip, &port);
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"my host ", ""}));
}

TEST(SystemResolverTest, DottedAddressNeedsNoLookup) {
  const auto ip = SystemResolver().Resolve("127.0.0.1");
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, (IPv4Address{127, 0, 0, 1}));
  // Eleven characters with a NUL inside: not an address even though it starts with one.
  EXPECT_FALSE(SystemResolver().Resolve(std::string("127.0.0.1\0x", 11)));
}

}  // namespace
}  // namespace drelmar
