/*
 * Tests how a server's info reply is read: entries that each start with an 0xFF byte, then a key,
 * an 0xFE byte and a value, and a server row filled from a whole datagram. The single-key and
 * several-key lookups run over the same cases, so both must agree on which entry wins, on case and
 * on where the marks end a key or a value. Token and entry reads are checked at their bounds,
 * including positions past the end. The row fixture copies each datagram into a larger buffer of
 * stale bytes and reads time from a fake tick clock. Length, ping arithmetic and count parsing are
 * therefore checked from the datagram's bytes and the send time alone.
 */
#include "polling/serverinfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/net_helpers.h"

namespace drelmar {
namespace {

using testing::Entry;
using testing::FakeTicks;
using testing::MakeReply;

// One lookup: `expected` is what both the single-key and the several-key read must give for `key`
// in `text`, and `description` names the case in failure output.
struct LookupCase {
  const char* description;
  std::string text;
  std::string key;
  std::string expected;
};

class ReadInfoValueTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ReadInfoValueTest, FindsFirstEntryWithKey) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(ReadInfoValue(c.text, c.key), c.expected) << c.description;
  // The same in the pass that reads several keys at once, as a row is read.
  const std::string_view keys[] = {"name", "world", c.key, "cnum", "cmax"};
  // Values line up with keys by index, so the sought key's value lands in values[2]. The keys
  // around it check that a pass seeking several keys still takes the first match of each.
  std::string_view values[std::size(keys)];
  ReadInfoValues(c.text, keys, values);
  EXPECT_EQ(values[2], c.expected) << c.description << ", among other keys";
}

// Cases spelled out byte by byte show the rules: a value ends at the next FE, at the next FF or at
// the text's end, and bytes before the first FF belong to no entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadInfoValueTest,
    ::testing::Values(
        LookupCase{"plain", Entry("name", "Alpha") + Entry("world", "dm1"), "world", "dm1"},
        LookupCase{"no entry mark at all",
                   "name\xFE"
                   "Alpha",
                   "name", ""},
        LookupCase{"case matters", Entry("Name", "Alpha"), "name", ""},
        LookupCase{"first wins", Entry("name", "A") + Entry("name", "B"), "name", "A"},
        LookupCase{"first wins while other keys are still sought",
                   Entry("name", "A") + Entry("name", "B") + Entry("world", "w") +
                       Entry("cnum", "1") + Entry("cmax", "2"),
                   "name", "A"},
        LookupCase{"a repeated key does not stop the search for the others",
                   Entry("name", "A") + Entry("name", "B") + Entry("world", "w") +
                       Entry("cnum", "1") + Entry("cmax", "2"),
                   "cmax", "2"},
        LookupCase{"first wins even when empty", "\xFFname" + Entry("name", "B"), "name", ""},
        LookupCase{"key ended by FF has no value",
                   "\xFFname\xFFworld\xFE"
                   "dm1",
                   "world", "dm1"},
        LookupCase{"bytes before first FF ignored",
                   "junk\xFE"
                   "x" +
                       Entry("cnum", "3"),
                   "cnum", "3"},
        LookupCase{"value ended by FE: rest skipped up to next FF",
                   "\xFFname\xFE"
                   "A\xFE"
                   "skipped" +
                       Entry("world", "w"),
                   "world", "w"},
        LookupCase{"value ended by FE is cut there",
                   "\xFFname\xFE"
                   "A\xFEtail",
                   "name", "A"},
        LookupCase{"value runs to end of text", Entry("ver", "1.2.3"), "ver", "1.2.3"},
        LookupCase{"empty key", Entry("", "v") + Entry("k", "w"), "", "v"},
        LookupCase{"key at very end", "\xFFname", "name", ""},
        LookupCase{"lone FF", "\xFF", "", ""}, LookupCase{"empty text", "", "name", ""},
        LookupCase{"trailing space in key is not trimmed", Entry("name ", "A"), "name", ""},
        LookupCase{"line feeds kept", Entry("players", "a\nb\n"), "players", "a\nb\n"}));

TEST(ReadInfoTokenTest, StopsAtMarksAndEnd) {
  // In these six bytes the marks sit at 2 and 5, so a token read from either is empty, as is one
  // read from 6, the end, or from 60, past it.
  const std::string text =
      "ab\xFE"
      "cd\xFF";
  EXPECT_EQ(ReadInfoToken(text, 0), "ab");
  EXPECT_EQ(ReadInfoToken(text, 2), "");
  EXPECT_EQ(ReadInfoToken(text, 3), "cd");
  EXPECT_EQ(ReadInfoToken(text, 5), "");
  EXPECT_EQ(ReadInfoToken(text, 6), "");
  EXPECT_EQ(ReadInfoToken(text, 60), "");
}

TEST(ReadInfoTokenTest, FindsTheMarkAtEveryPositionAmongLookalikeBytes) {
  // Bytes close to the marks must not be taken for them, wherever the mark
  // falls within the eight-byte steps of the search.
  for (const char filler : {'\xFD', '\xFC', '\x7F', '\x7E', '\x80', 'a'}) {
    for (const char mark : {'\xFE', '\xFF'}) {
      for (std::size_t length = 0; length < 20; ++length) {
        for (std::size_t start = 0; start < 3; ++start) {
          // With start 0 to 2 and length 0 to 19, the mark lands at every offset from 0 to 21,
          // which covers each position in an eight-byte step more than once.
          const std::string text =
              std::string(start, 'x') + std::string(length, filler) + mark + std::string(9, filler);
          EXPECT_EQ(ReadInfoToken(text, start).size(), length)
              << int(static_cast<unsigned char>(filler)) << " " << length << " " << start;
        }
      }
    }
    // Seventeen bytes are two whole steps and one byte more, so the tail after the last whole step
    // must be read too.
    EXPECT_EQ(ReadInfoToken(std::string(17, filler), 0).size(), 17u) << "no mark: to the end";
  }
}

TEST(ReadInfoEntryTest, ReportsKeyValueAndWhereScanningGoesOn) {
  // Eleven bytes: FF at 0, the key at 1 to 3, FE at 4, the value at 5 to 9 and FF at 10.
  const std::string text = "\xFFkey\xFEvalue\xFF";
  const InfoEntry entry = ReadInfoEntry(text, 0);
  EXPECT_EQ(entry.key, "key");
  EXPECT_EQ(entry.value, "value");
  // `next` stops at the FF that leads the following entry, not past it.
  EXPECT_EQ(entry.next, 10u);
  const InfoEntry last = ReadInfoEntry(text, 10);
  EXPECT_EQ(last.key, "");
  // From that lone FF the key is empty and `next` is 11, the text's end.
  EXPECT_EQ(last.next, 11u);
}

class FillServerRowTest : public ::testing::Test {
 protected:
  FillServerRowTest() {
    connection.clock = &ticks;
    connection.sender = {{10, 0, 0, 1}, 11235};
  }

  // The row of `datagram`'s first `length` bytes, a reply to a query sent
  // at tick `sent`.
  TServerInfo Fill(const std::vector<std::uint8_t>& datagram, std::size_t length,
                   std::uint32_t sent = 4990) {
    // Stale bytes past the datagram must never show in the row.
    std::vector<std::uint8_t> buffer(4096, 'Z');
    // Only `length` bytes go to FillServerRow, and the buffer past them stays 'Z', so any read
    // beyond the length would show up in the row. A length larger than the datagram copies only
    // the datagram.
    std::memcpy(buffer.data(), datagram.data(), std::min(length, datagram.size()));
    TServerInfo row;
    FillServerRow(row, connection, buffer.data(), length, sent);
    return row;
  }
  TServerInfo Fill(const std::vector<std::uint8_t>& datagram) {
    return Fill(datagram, datagram.size());
  }

  FakeTicks ticks{5000};
  netconnection_t connection;
};

TEST_F(FillServerRowTest, TakesEveryFieldFromItsText) {
  // The first text gives name, world, cnum and cmax, the second gives ver and players, and an
  // entry in the other text is never taken. "$10" reads as hexadecimal 16, and a send at 4990
  // against the clock's 5000 gives a ping of 10.
  const auto reply = MakeReply(
      4990,
      Entry("name", "^rRed") + Entry("world", "dm1") + Entry("cnum", " 7") + Entry("cmax", "$10") +
          Entry("ver", "not read here"),
      Entry("ver", "1.^12") + Entry("players", "a\nb\n") + Entry("name", "not read here"));
  const TServerInfo row = Fill(reply);
  EXPECT_EQ(row.ip, (IPv4Address{10, 0, 0, 1}));
  EXPECT_EQ(row.port, 11235);
  EXPECT_EQ(row.name, "^rRed");
  EXPECT_EQ(row.world, "dm1");
  EXPECT_EQ(row.cnum, 7);
  EXPECT_EQ(row.cmax, 16);
  EXPECT_EQ(row.ver, "1.^12");
  EXPECT_EQ(row.players, "a\nb\n");
  EXPECT_EQ(row.ping, 10);
}

TEST_F(FillServerRowTest, CountsThatAreNotIntegersReadAsZero) {
  struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {{" 7", 7},    {"7 ", 0},  {"", 0},           {"$1F", 31},
               {"0x1F", 31}, {"-3", -3}, {"2147483648", 0}, {"abc", 0}};
  // A count holds only when the whole text reads as an integer: a leading space passes and a
  // trailing one does not. "$" and "0x" both mean hexadecimal, and 2147483648, one above the int32
  // maximum, becomes zero.
  for (const auto& c : cases) {
    const TServerInfo row = Fill(MakeReply(0, Entry("cnum", c.text) + Entry("cmax", c.text), ""));
    EXPECT_EQ(row.cnum, c.expected) << c.text;
    EXPECT_EQ(row.cmax, c.expected) << c.text;
  }
}

// The ping runs from the query's own send time to the reply's arrival,
// whatever stamp the reply echoes: the stamp is random, not a time.
TEST_F(FillServerRowTest, PingIsFromTheSendTimeModuloTwoToThe32AndNeverNegative) {
  const auto reply = MakeReply(0x44332211, "", "");
  const struct {
    std::uint32_t sent, now;
    std::int32_t ping;
  } cases[] = {
      {4990, 5000, 10},
      {0xFFFFFFF0u, 16, 32},  // sent 16 ms before the wrap, read 16 ms after it
      {1005, 1000, 0},        // a send time ahead of the arrival: never negative
      {0, 0x80000005u, 0},    // too far apart to tell from one behind
  };
  // The ping is now minus sent in unsigned 32-bit arithmetic, read as signed. 16 - 0xFFFFFFF0
  // wraps to 32, while 1000 - 1005 and 0x80000005 - 0 come out negative and are clamped to zero.
  for (const auto& c : cases) {
    ticks.Set(c.now);
    EXPECT_EQ(Fill(reply, reply.size(), c.sent).ping, c.ping) << c.sent << " to " << c.now;
  }
}

TEST_F(FillServerRowTest, DatagramWithoutTextsStillMakesARow) {
  // Lengths 0, 1 and 11 all stop short of the first text, 11 being the head that the cut below
  // also counts. The strings are then empty and the counts zero, yet the port still comes from the
  // sender.
  for (std::size_t length : {0u, 1u, 11u}) {
    const TServerInfo row = Fill(MakeReply(0, Entry("name", "A"), Entry("ver", "1")), length);
    EXPECT_EQ(row.name, "") << length;
    EXPECT_EQ(row.ver, "") << length;
    EXPECT_EQ(row.cnum, 0) << length;
    EXPECT_EQ(row.port, 11235) << length;
  }
}

TEST_F(FillServerRowTest, FirstTextWithoutNulRunsToEndAndSecondIsEmpty) {
  auto reply = MakeReply(0, Entry("name", "Alpha"), "");
  // The kept length ends on the entry's last byte, so the text runs to the datagram's end and the
  // stale Z bytes after it must stay out.
  reply.resize(11 + Entry("name", "Alpha").size());  // cut the NUL and all after it
  const TServerInfo row = Fill(reply);
  EXPECT_EQ(row.name, "Alpha") << "stale buffer bytes must not extend the text";
  EXPECT_EQ(row.ver, "");
}

}  // namespace
}  // namespace drelmar
