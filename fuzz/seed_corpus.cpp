// Writes the fuzzers' seed corpora: the kinds of input the unit tests use,
// one file each. Usage: seed_corpus DIR (makes DIR/reply, DIR/listfile,
// DIR/address, DIR/colourtext and DIR/settings).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/net_helpers.h"

namespace {

namespace fs = std::filesystem;
using drelmar::testing::Entry;
using drelmar::testing::MakeReply;

// Writes one file per input, named seed-0, seed-1 and so on, in order. Binary mode keeps NUL bytes
// and CR LF as written. Existing seeds with the same names are truncated and rewritten.
void WriteAll(const fs::path& dir, const std::vector<std::string>& inputs) {
  fs::create_directories(dir);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::ofstream(dir / ("seed-" + std::to_string(i)), std::ios::binary) << inputs[i];
  }
}

// Copies the bytes unchanged, so built replies can sit in the same list as plain string seeds.
std::string Bytes(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// One list-file record: four octets, then the port low byte first. Port 11235 (0x2BE3) gives 0xE3,
// 0x2B.
std::string Record(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                   std::uint16_t port) {
  return {static_cast<char>(a), static_cast<char>(b),           static_cast<char>(c),
          static_cast<char>(d), static_cast<char>(port & 0xFF), static_cast<char>(port >> 8)};
}

}  // namespace

// With anything other than exactly one argument, exits with 2 and writes nothing.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];

  std::string players;
  for (int i = 0; i < 8; ++i) players += "^gplayer" + std::to_string(i) + "\n";
  // Besides the built replies, there is an 11-byte all-zero datagram, a three-byte one and an
  // empty one, for short input.
  WriteAll(root / "reply",
           {Bytes(MakeReply(1234,
                            Entry("name", "^900Red ^clan X^") + Entry("world", "dm1") +
                                Entry("cnum", " 7") + Entry("cmax", "$10"),
                            Entry("ver", "^g1.0") + Entry("players", players))),
            Bytes(MakeReply(0,
                            "junk\xFE"
                            "x\xFFname\xFFworld\xFE"
                            "a\xFE"
                            "b",
                            "")),
            Bytes(MakeReply(0xFFFFFFF0u, Entry("cnum", "2147483648") + Entry("Name", "x"), "")),
            std::string(11, '\0'), "\x9E\x4C\x23", ""});

  // The header matches the list format's five bytes; `end` is the six-byte all-zero end record.
  const std::string header = "GLIST";
  const std::string end(6, '\0');
  // Covers these cases: only the end record, a bare header (empty, not cut), no header at all
  // (cut), bytes after the end record (ignored), a port of 0 with a non-zero address (kept), a
  // record followed by three bytes (cut), and a different header (read as records anyway).
  WriteAll(root / "listfile",
           {header + end, header, "", header + Record(192, 168, 0, 1, 11235) + end,
            header + Record(10, 0, 0, 1, 80) + Record(10, 0, 0, 2, 0) + end + "tail",
            header + Record(127, 0, 0, 1, 1) + std::string("\x0A\x00\x00", 3),
            "XXXXX" + Record(0, 0, 0, 0, 7) + Record(1, 2, 3, 4, 5)});

  // Covers addresses with and without a host, spaces, ports out of range, negative ports,
  // hexadecimal forms and extra colons.
  WriteAll(root / "address",
           {"127.0.0.1:11235", "11235", ":11235", "myhost", "10.0.0.1: 11235", "10.0.0.1:112 35",
            "10.0.0.1:65536", "10.0.0.1:-1", "10.0.0.1:$2BE3", "10.0.0.1:0x2BE3", "a:b:c",
            "0.0.0.0:0", "10.0.0.1:$80000000", "h:99999999999"});

  // Covers ^clan and ^icon tags, a caret at the end, doubled carets, short and long codes, and
  // bytes above 0x7F.
  WriteAll(root / "colourtext",
           {"^rHello ^999World", "^clan 12^name", "^icon 7^Bob", "abc^", "^^r", "^1234", "ab^12",
            "^clan 12 name", "^clan ", "^clan 12^^rX", "^r^clan 1^A", "\xC0\xFF^x^R"});

  // A byte order mark, Windows line ends and a NUL byte.
  constexpr char kOddFile[] = "\xEF\xBB\xBF[view]\r\nrefresh=5\r\nx=a\0b\r\n";
  // The last seed takes sizeof - 1 bytes, so the embedded NUL stays and only the terminator is
  // dropped; building the string from the array alone would stop at the NUL.
  WriteAll(root / "settings",
           {"[game]\narguments=-connect, %a, \"name, with \\\"quotes\\\"\"\nprogram=/opt/Drelmar "
            "Game/drelmar\n\n[players]\nfriends=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD, "
            "Petya\n\n[tray]\ntold=true\n\n[view]\ncloseToTray=false\nrefresh=30\nsort=ping\n",
            "; note\ntop=1\n[extra]\nkept=1 ; x\n[view]\nrefresh=\" 5 \"\nsort=\"map\"\n",
            "[players]\nfriends=\\x41\\101\\xd83d\\xde00, @@x, \\t a \\x20, \"a\"b ,\n",
            "[view]\nrefresh=@Variant(@Variant(@Variant(\\0)))\n[players]\nfriends=a, @Invalid()\n",
            std::string(kOddFile, sizeof(kOddFile) - 1)});
  return 0;
}
