// The settings file without Qt: what the monitor reads from the files it
// has always written and from files edited by hand, what it writes (byte
// for byte as before, keeping what it does not know), values of Qt's own
// types, the bound of the file, and the file's rules: only an absent or a
// regular file within its bound is read, never waited on, and a refused
// one is never written over. The files that earlier monitors wrote are in
// the tables below as they wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/inifile.h"
#include "monitor/monitorsettings.h"
#include "support/standard_error.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {

void PrintTo(const MonitorSettings& settings, std::ostream* out) {
  auto list = [&](const std::vector<std::string>& items) {
    *out << "{";
    for (const std::string& item : items) *out << ::testing::PrintToString(item) << ",";
    *out << "}";
  };
  *out << "{refresh " << settings.refreshSeconds << ", sort "
       << static_cast<int>(settings.sortOrder) << ", friends ";
  list(settings.friends);
  *out << ", program " << ::testing::PrintToString(settings.gameProgram) << ", arguments ";
  list(settings.gameArguments);
  *out << ", closeToTray " << settings.closeToTray << ", told " << settings.trayTold << ", refused "
       << settings.fileRefused << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::CaughtStandardError;

MonitorSettings Settings(int refresh, SortOrder order, std::vector<std::string> friends,
                         std::string program, std::vector<std::string> arguments,
                         bool close_to_tray, bool told) {
  MonitorSettings settings;
  settings.refreshSeconds = refresh;
  settings.sortOrder = order;
  settings.friends = std::move(friends);
  settings.gameProgram = std::move(program);
  settings.gameArguments = std::move(arguments);
  settings.closeToTray = close_to_tray;
  settings.trayTold = told;
  return settings;
}

std::string Text(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The file earlier monitors wrote for the defaults, byte for byte as Qt
// wrote it.
constexpr std::string_view kDefaultsFile =
    "[game]\n"
    "arguments=\n"
    "program=\n"
    "\n"
    "[players]\n"
    "friends=\n"
    "\n"
    "[tray]\n"
    "told=false\n"
    "\n"
    "[view]\n"
    "closeToTray=true\n"
    "refresh=0\n"
    "sort=arrival\n"sv;

// Another file of theirs: kDefaultsFile with `lines` ("refresh=5") in place
// of the lines of their keys. Their files differed in no other way.
std::string QtFile(const std::vector<std::string_view>& lines) {
  std::string file(kDefaultsFile);
  for (const std::string_view line : lines) {
    const std::string key = "\n" + std::string(line.substr(0, line.find('=') + 1));
    const std::size_t at = file.find(key);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) file.replace(at + 1, file.find('\n', at + 1) - at - 1, line);
  }
  return file;
}

// Settings that earlier monitors saved, and the lines of their files that
// differed from the defaults' (QtFile): every beat and order, the tray's
// choices, friends and game commands full of the syntax's own characters.
const struct WrittenByQt {
  const char* what;
  MonitorSettings settings;
  std::vector<std::string_view> lines;
} kWrittenByQt[] = {
    {"the defaults", Settings(0, SortOrder::kArrival, {}, "", {}, true, false), {}},
    {"5 s by name",
     Settings(5, SortOrder::kName, {}, "", {}, true, false),
     {"refresh=5", "sort=name"}},
    {"15 s by map",
     Settings(15, SortOrder::kMap, {}, "", {}, true, false),
     {"refresh=15", "sort=map"}},
    {"30 s by players",
     Settings(30, SortOrder::kPlayers, {}, "", {}, true, false),
     {"refresh=30", "sort=players"}},
    {"a minute by ping",
     Settings(60, SortOrder::kPing, {}, "", {}, true, false),
     {"refresh=60", "sort=ping"}},
    {"five minutes by arrival, the window closed for good, the notice shown",
     Settings(300, SortOrder::kArrival, {}, "", {}, false, true),
     {"told=true", "closeToTray=false", "refresh=300"}},
    {"friends in Cyrillic and Latin",
     Settings(0, SortOrder::kArrival, {"Иван", "Petya"}, "", {}, true, false),
     {"friends=Иван, Petya"}},
    {"friends with commas, quotes, spaces and Cyrillic",
     Settings(0, SortOrder::kArrival,
              {"a, b", "\"quoted\"", "say \"hi\", then go", "Пётр Иванович", "ёж;=", "tab\there",
               "back\\slash"},
              "", {}, true, false),
     {"friends=\"a, b\", \\\"quoted\\\", \"say \\\"hi\\\", then go\", Пётр Иванович, \"ёж;=\", "
      "tab\\there, back\\\\slash"}},
    {"one friend with a comma",
     Settings(0, SortOrder::kArrival, {"Smith, John"}, "", {}, true, false),
     {"friends=\"Smith, John\""}},
    {"friends that begin with @",
     Settings(0, SortOrder::kArrival, {"@Ivan", "Petya", "@@twice"}, "", {}, true, false),
     {"friends=@@Ivan, Petya, @@@twice"}},
    {"a friend beyond the Basic Plane and one after a control",
     Settings(0, SortOrder::kArrival, {"\U0001f600smile", "\0011x"}, "", {}, true, false),
     {"friends=\U0001f600smile, \\x1\\x31x"}},
    {"a program path with spaces",
     Settings(0, SortOrder::kArrival, {}, "/opt/Drelmar Game/bin/drelmar", {"+connect", "%a"}, true,
              false),
     {"arguments=+connect, %a", "program=/opt/Drelmar Game/bin/drelmar"}},
    {"a program path with a comma",
     Settings(0, SortOrder::kArrival, {}, "/home/user/games, old/drelmar", {}, true, false),
     {"program=\"/home/user/games, old/drelmar\""}},
    {"arguments with %a and commas",
     Settings(0, SortOrder::kArrival, {}, "drelmar",
              {"-connect", "%a", "name, with \"quotes\"", "100%%", "-host=%h", "-port=%p"}, true,
              false),
     {"arguments=-connect, %a, \"name, with \\\"quotes\\\"\", 100%%, \"-host=%h\", \"-port=%p\"",
      "program=drelmar"}},
    {"one argument with a comma",
     Settings(0, SortOrder::kArrival, {}, "drelmar", {"a, b"}, true, false),
     {"arguments=\"a, b\"", "program=drelmar"}},
    {"arguments of spaces, an @ and a semicolon",
     Settings(0, SortOrder::kArrival, {}, "drelmar", {" ", "  lead", "@file", "x;y"}, true, false),
     {"arguments=\" \", \"  lead\", @@file, \"x;y\"", "program=drelmar"}},
    {"everything at once",
     Settings(60, SortOrder::kPing, {"Иван", "Petya"}, "/opt/Drelmar Game/drelmar",
              {"+connect", "%a"}, false, true),
     {"arguments=+connect, %a", "program=/opt/Drelmar Game/drelmar", "friends=Иван, Petya",
      "told=true", "closeToTray=false", "refresh=60", "sort=ping"}},
};

TEST(SettingsFileTest, FilesEarlierMonitorsWroteReadBackTheSame) {
  for (const auto& c : kWrittenByQt) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> foreign;
    EXPECT_EQ(SettingsFromText(QtFile(c.lines), &foreign), c.settings);
    EXPECT_TRUE(foreign.empty());
  }
}

// A new file is the file earlier monitors wrote, byte for byte, and reads
// back as the settings; saving over one of their files changes the lines
// of the settings where they stand, so it too ends as they would have
// left it.
TEST(SettingsFileTest, SavedSettingsAreTheBytesEarlierMonitorsWrote) {
  for (const auto& c : kWrittenByQt) {
    SCOPED_TRACE(c.what);
    const std::string written = TextWithSettings("", c.settings);
    EXPECT_EQ(written, QtFile(c.lines));
    EXPECT_EQ(SettingsFromText(written), c.settings);
    EXPECT_EQ(TextWithSettings(QtFile(c.lines), c.settings), QtFile(c.lines));
    for (const auto& over : kWrittenByQt) {
      EXPECT_EQ(TextWithSettings(QtFile(over.lines), c.settings), written) << "over " << over.what;
    }
  }
}

// Files as a person may have edited them, and what earlier monitors read
// from each: the same settings are read now. The beat is a number as Qt's
// toInt read it, a friend's name is trimmed of every Unicode space, a list
// read as one text is empty, a comment ends a value.
const struct EditedByHand {
  const char* what;
  std::string_view file;
  MonitorSettings settings;
} kEditedByHand[] = {
    {"beats and orders it does not know",
     "[view]\n"
     "refresh=7\n"
     "sort=size\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat with a sign",
     "[view]\n"
     "refresh=+30\n"sv,
     Settings(30, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat with a nought in front",
     "[view]\n"
     "refresh=015\n"sv,
     Settings(15, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat quoted with spaces",
     "[view]\n"
     "refresh=\" 60 \"\n"sv,
     Settings(60, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat and an order with comments",
     "[view]\n"
     "refresh=300 ; five minutes\n"
     "sort=ping;fastest first\n"sv,
     Settings(300, SortOrder::kPing, {}, "", {}, true, false)},
    {"a beat in other notations, an order in another case",
     "[view]\n"
     "refresh=3e1\n"
     "sort=Ping\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat in hexadecimal",
     "[view]\n"
     "refresh=0x1e\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat with a fraction",
     "[view]\n"
     "refresh=30.0\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a negative beat",
     "[view]\n"
     "refresh=-5\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat past the integers",
     "[view]\n"
     "refresh=4294967301\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a beat and an order as lists",
     "[view]\n"
     "refresh=30, 60\n"
     "sort=ping, name\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a quoted order, a tab after the beat",
     "[view]\n"
     "refresh=5\t\n"
     "sort=\"map\"\n"sv,
     Settings(5, SortOrder::kMap, {}, "", {}, true, false)},
    {"the tray's choices in other spellings",
     "[view]\n"
     "closeToTray=False\n"
     "[tray]\n"
     "told=TRUE\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"the tray's choices quoted",
     "[view]\n"
     "closeToTray=\"false\"\n"
     "[tray]\n"
     "told=\"true\"\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, false, true)},
    {"the tray's choices with comments",
     "[view]\n"
     "closeToTray=false ; hide\n"
     "[tray]\n"
     "told=true;said\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, false, true)},
    {"the tray's choices as numbers",
     "[view]\n"
     "closeToTray=0\n"
     "[tray]\n"
     "told=1\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"the tray's choices empty",
     "[view]\n"
     "closeToTray=\n"
     "[tray]\n"
     "told=\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"the tray's choices as lists",
     "[view]\n"
     "closeToTray=false, false\n"
     "[tray]\n"
     "told=true, true\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"friends without spaces after the commas",
     "[players]\n"
     "friends=Иван,Petya\n"sv,
     Settings(0, SortOrder::kArrival, {"Иван", "Petya"}, "", {}, true, false)},
    {"friends with spaces around the commas",
     "[players]\n"
     "friends= a , b ,c\n"sv,
     Settings(0, SortOrder::kArrival, {"a", "b", "c"}, "", {}, true, false)},
    {"friends quoted with spaces, trimmed",
     "[players]\n"
     "friends=\" spaced \", \"  \", x\n"sv,
     Settings(0, SortOrder::kArrival, {"spaced", "x"}, "", {}, true, false)},
    {"empty friends left out",
     "[players]\n"
     "friends=a, , b,,\n"sv,
     Settings(0, SortOrder::kArrival, {"a", "b"}, "", {}, true, false)},
    {"a friends list of commas only",
     "[players]\n"
     "friends=,\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"one quoted friend with a comma",
     "[players]\n"
     "friends=\"Smith, John\"\n"sv,
     Settings(0, SortOrder::kArrival, {"Smith, John"}, "", {}, true, false)},
    {"friends quoted in part",
     "[players]\n"
     "friends=a \"b\" c, \"d\"e, \"f\" , g \"h\"\n"sv,
     Settings(0, SortOrder::kArrival, {"a bc", "de", "f", "g h"}, "", {}, true, false)},
    {"friends and a comment",
     "[players]\n"
     "friends=a;b, c\n"sv,
     Settings(0, SortOrder::kArrival, {"a"}, "", {}, true, false)},
    {"friends with escapes",
     "[players]\n"
     "friends=\\\"x\\\", a\\,b, tab\\there, \\x41\\x42, \\101, \\q\\'\\?, \\\\\n"sv,
     Settings(0, SortOrder::kArrival, {"\"x\"", "ab", "tab\there", "AB", "A", "'?", "\\"}, "", {},
              true, false)},
    {"friends escaped by code unit",
     "[players]\n"
     "friends=\\xd0\\x98, \\x418\\x432\\x430\\x43d, \\xd83d\\xde00, \\x1f600\n"sv,
     Settings(0, SortOrder::kArrival, {"\u00d0\u0098", "Иван", "\U0001f600", "\uf600"}, "", {},
              true, false)},
    {"friends with spaces escaped",
     "[players]\n"
     "friends=\\x20a\\x20, \\tb\\t, c\\x20 , \\x20\n"sv,
     Settings(0, SortOrder::kArrival, {"\u020a", "b", "c"}, "", {}, true, false)},
    {"friends with a lone surrogate and a NUL",
     "[players]\n"
     "friends=\\xd83dx, a\\0b, \\xde00\\xd83d\n"sv,
     Settings(0, SortOrder::kArrival, {"?x", std::string("a\0b", 3), "??"}, "", {}, true, false)},
    {"a friend that begins with @@",
     "[players]\n"
     "friends=@@Ivan, Petya\n"sv,
     Settings(0, SortOrder::kArrival, {"@Ivan", "Petya"}, "", {}, true, false)},
    {"friends behind Unicode spaces",
     "[players]\n"
     "friends=\u00a0Ivan\u00a0, \u3000Petya, \\x2003x, y\u2028, \u0085z\n"sv,
     Settings(0, SortOrder::kArrival, {"Ivan", "Petya", "x", "y", "z"}, "", {}, true, false)},
    {"friends behind U+FEFF",
     "[players]\n"
     "friends=\ufeffIvan, \ufeffPetya\n"sv,
     Settings(0, SortOrder::kArrival, {"Ivan", "\ufeffPetya"}, "", {}, true, false)},
    {"a program with a comma unquoted",
     "[game]\n"
     "program=/opt/a, b\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a program quoted with spaces",
     "[game]\n"
     "program=\"  /opt/Drelmar Game/drelmar \"\n"sv,
     Settings(0, SortOrder::kArrival, {}, "  /opt/Drelmar Game/drelmar ", {}, true, false)},
    {"a program with spaces around and a comment",
     "[game]\n"
     "program=   /opt/drelmar   ; the game\n"sv,
     Settings(0, SortOrder::kArrival, {}, "/opt/drelmar", {}, true, false)},
    {"arguments unquoted",
     "[game]\n"
     "program=drelmar\n"
     "arguments=+connect,%a\n"sv,
     Settings(0, SortOrder::kArrival, {}, "drelmar", {"+connect", "%a"}, true, false)},
    {"one argument quoted with commas",
     "[game]\n"
     "arguments=\"a, b\"\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {"a, b"}, true, false)},
    {"arguments empty and quoted",
     "[game]\n"
     "arguments=\"\"\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"arguments of empty items",
     "[game]\n"
     "arguments=, \n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {"", ""}, true, false)},
    {"arguments quoted to spaces",
     "[game]\n"
     "arguments=\" \"\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {" "}, true, false)},
    {"Windows line ends",
     "[view]\r\n"
     "refresh=15\r\n"
     "sort=map\r\n"
     "[players]\r\n"
     "friends=Иван, Petya\r\n"sv,
     Settings(15, SortOrder::kMap, {"Иван", "Petya"}, "", {}, true, false)},
    {"a byte order mark",
     "\ufeff[view]\n"
     "refresh=15\n"sv,
     Settings(15, SortOrder::kArrival, {}, "", {}, true, false)},
    {"keys before any section",
     "refresh=30\n"
     "sort=ping\n"
     "[view]\n"
     "closeToTray=false\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, false, false)},
    {"groups and keys in another case",
     "[View]\n"
     "refresh=30\n"
     "[view]\n"
     "Refresh=60\n"
     "SORT=ping\n"sv,
     Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a key given twice, the last counts",
     "[view]\n"
     "refresh=5\n"
     "refresh=15\n"sv,
     Settings(15, SortOrder::kArrival, {}, "", {}, true, false)},
    {"a section given twice",
     "[view]\n"
     "refresh=5\n"
     "[players]\n"
     "friends=a\n"
     "[view]\n"
     "sort=ping\n"sv,
     Settings(5, SortOrder::kPing, {"a"}, "", {}, true, false)},
    {"spaces around keys, values and sections",
     "[ view ]\n"
     "  refresh  =  30  \n"
     " sort= name\n"sv,
     Settings(30, SortOrder::kName, {}, "", {}, true, false)},
    {"comment lines",
     "; settings\n"
     "[view]\n"
     "; the beat\n"
     "refresh=30\n"
     "# the order\n"
     "sort=ping\n"sv,
     Settings(30, SortOrder::kPing, {}, "", {}, true, false)},
    {"a value with an equals sign",
     "[game]\n"
     "program=/opt/a=b\n"
     "arguments=-x=1, y\n"sv,
     Settings(0, SortOrder::kArrival, {}, "/opt/a=b", {"-x=1", "y"}, true, false)},
    {"a NUL byte before the settings",
     "[extra]\n"
     "x=a\000b\n"
     "[view]\n"
     "refresh=30\n"sv,
     Settings(30, SortOrder::kArrival, {}, "", {}, true, false)},
    {"group headers without their ]",
     "[view  \n"
     "refresh=30\n"
     "[players\n"
     "friends=a\n"
     "[x\n"sv,
     Settings(30, SortOrder::kArrival, {"a"}, "", {}, true, false)},
    {"keys and groups it does not know",
     "[extra]\n"
     "kept=1\n"
     "[view]\n"
     "refresh=30\n"
     "zoom=2\n"sv,
     Settings(30, SortOrder::kArrival, {}, "", {}, true, false)},
    {"an empty file", ""sv, Settings(0, SortOrder::kArrival, {}, "", {}, true, false)},
    {"no line end at the end",
     "[view]\n"
     "refresh=30"sv,
     Settings(30, SortOrder::kArrival, {}, "", {}, true, false)},
};

TEST(SettingsFileTest, FilesEditedByHandReadAsEarlierMonitorsReadThem) {
  for (const auto& c : kEditedByHand) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> foreign;
    EXPECT_EQ(SettingsFromText(c.file, &foreign), c.settings);
    EXPECT_TRUE(foreign.empty());
  }
}

// Texts as Qt wrote one value each, and the same bytes now: quotes for
// , ; = and for spaces at either end, the escapes (a digit after an escape
// of digits escaped too), a doubled @. Each reads back as itself.
TEST(SettingsFileTest, EachTextIsWrittenAsQtWroteItAndReadsBack) {
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {" ", "\" \""},
      {"a,b", "\"a,b\""},
      {"semi;colon", "\"semi;colon\""},
      {"eq=ual", "\"eq=ual\""},
      {"quo\"te", "quo\\\"te"},
      {"back\\slash", "back\\\\slash"},
      {"#hash", "#hash"},
      {"[group]", "[group]"},
      {"'single' ?", "'single' ?"},
      {"100%", "100%"},
      {"@at", "@@at"},
      {"@@two", "@@@two"},
      {"a@", "a@"},
      {"a\"b,c", "\"a\\\"b,c\""},
      {"\007\010\014\n\r\t\013", "\\a\\b\\f\\n\\r\\t\\v"},
      {"\001", "\\x1"},
      {"\001a", "\\x1\\x61"},
      {"\0011g", "\\x1\\x31g"},
      {"\037fF0", "\\x1f\\x66\\x46\\x30"},
      {"\177", "\177"},
      {"\t lead", "\\t lead"},
      {"trail \t", "trail \\t"},
      {"Пётр Иванович", "Пётр Иванович"},
      {"\U0001f600", "\U0001f600"},
      {"\u0085\u00a0", "\u0085\u00a0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(IniText(c.text), c.written);
    const IniValue read = ReadIniValue(IniText(c.text));
    EXPECT_EQ(read.items, std::vector<std::string>{std::string(c.text)});
    EXPECT_FALSE(read.list);
  }
}

// Two texts Qt did not keep: one with a NUL it wrapped in @String(…),
// which reads as no text now, and one that begins with U+FEFF, which it
// dropped. Both are written so that they read back.
TEST(SettingsFileTest, TextsQtDidNotKeepAreWrittenSoThatTheyReadBack) {
  const struct {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {"\0x"sv, "\\0x"},
      {"\0"
       "1"sv,
       "\\0\\x31"},
      {"\ufeffbom", "\\xfeff\\x62om"},
      {"a\ufeff", "a\ufeff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(IniText(c.text), c.written);
    EXPECT_EQ(ReadIniValue(IniText(c.text)).items, std::vector<std::string>{std::string(c.text)});
  }
}

// Whatever the settings hold, what is written reads back as them: every
// byte from 0 to 127 as an argument of its own and inside others, at
// either end and beside the digits of an escape; the syntax's characters
// in the program; names that begin with @ or look like Qt's types.
TEST(SettingsFileTest, WhatIsWrittenReadsBackAsTheSettings) {
  std::vector<std::string> hostile = {
      "",
      " ",
      "  lead",
      "trail  ",
      "\t",
      "a,b",
      ", ",
      "\"",
      "\"a\"",
      "\\",
      "\\x41",
      ";",
      "a ; b",
      "=",
      "@",
      "@@",
      "@x",
      "@Invalid()",
      "@Variant(\\0)",
      "x\x01"
      "1f",
      "\x1f"
      "F",
      "é\x7f",
      "Иван",
      "\U0001F600",
      "\ufeff",
      "\ufeff\ufeffx",
      "#x",
      "[x]",
      "%a",
      "100%%",
  };
  for (int byte = 0; byte < 128; ++byte) {
    const char c = static_cast<char>(byte);
    hostile.push_back(std::string(1, c));
    hostile.push_back(std::string("a") + c + "1");
    hostile.push_back(std::string(1, c) + "f" + c);
  }
  for (const std::string& text : hostile) {
    SCOPED_TRACE(::testing::PrintToString(text));
    MonitorSettings settings;
    settings.gameProgram = text;
    settings.gameArguments = {text, "x"};
    EXPECT_EQ(SettingsFromText(TextWithSettings("", settings)), settings);
  }
  // All of them at once: one list of arguments.
  MonitorSettings settings;
  settings.gameArguments = hostile;
  EXPECT_EQ(SettingsFromText(TextWithSettings("", settings)), settings);
  // One non-empty argument is written as a text, and still reads back.
  for (const std::string& text : hostile) {
    if (text.empty()) continue;
    settings.gameArguments = {text};
    EXPECT_EQ(SettingsFromText(TextWithSettings("", settings)).gameArguments,
              settings.gameArguments)
        << ::testing::PrintToString(text);
  }
}

// A save keeps what the file holds besides the settings, in its place: a
// key before any group, groups and keys it does not know, one in another
// case, their values as written (comments in them too), comment lines, and
// what follows a NUL byte. The settings' keys change where they stand, and
// those the file lacks are added at the end of their groups.
TEST(SettingsFileTest, ASaveKeepsWhatTheFileHoldsBesidesTheSettings) {
  const std::string_view file =
      "; written by hand\n"
      "top=1\n"
      "\n"
      "[extra]\n"
      "kept=1\n"
      "odd= \"spaced\" , x ; note\n"
      "nul=a\0b\n"
      "\n"
      "; the view\n"
      "[view]\n"
      "zoom=2\n"
      "refresh=30\n"
      "Sort=Name\n"
      "\n"
      "[View]\n"
      "refresh=60\n"sv;
  MonitorSettings settings;
  settings.refreshSeconds = 5;
  settings.sortOrder = SortOrder::kPing;
  settings.friends = {"Иван"};
  ASSERT_EQ(SettingsFromText(file).refreshSeconds, 30);
  const std::string saved = TextWithSettings(file, settings);
  EXPECT_EQ(saved,
            "; written by hand\n"
            "top=1\n"
            "\n"
            "[extra]\n"
            "kept=1\n"
            "odd=\"spaced\" , x ; note\n"
            "nul=a\\0b\n"
            "\n"
            "; the view\n"
            "[view]\n"
            "zoom=2\n"
            "refresh=5\n"
            "Sort=Name\n"
            "closeToTray=true\n"
            "sort=ping\n"
            "\n"
            "[View]\n"
            "refresh=60\n"
            "\n"
            "[game]\n"
            "arguments=\n"
            "program=\n"
            "\n"
            "[players]\n"
            "friends=Иван\n"
            "\n"
            "[tray]\n"
            "told=false\n");
  EXPECT_EQ(SettingsFromText(saved), settings);
  EXPECT_EQ(TextWithSettings(saved, settings), saved) << "a second save changes nothing";
}

// Files that SimpleIni alone would read back otherwise once saved: a
// group's header without its "]", whose keys it gave to a group named by
// the lines after it; a key beginning with U+FEFF after the file's byte
// order mark, which would begin the saved file; a comment before a
// nameless group ("[") that has no keys. Each save reads back as the
// settings, and a second save changes nothing.
TEST(SettingsFileTest, ASecondSaveChangesNothing) {
  const std::string_view files[] = {
      "; a\n"
      "top=1\n"
      "[extra\n"
      "kept=1 ;\xFF\n"
      "[odd \"\n"
      "sort=\"map\"\n",
      "\ufeff\ufeff[view=5\r\n"
      "x=a\r\n",
      "; a\n"
      "=1\n"
      "[\n",
  };
  for (const std::string_view file : files) {
    SCOPED_TRACE(::testing::PrintToString(file));
    const MonitorSettings settings = SettingsFromText(file);
    const std::string saved = TextWithSettings(file, settings);
    EXPECT_EQ(SettingsFromText(saved), settings);
    EXPECT_EQ(TextWithSettings(saved, settings), saved);
  }
}

// A value of one of Qt's own types (what begins with @) reads as the
// key's default and is never parsed: quoted or not, and one item of a list
// is enough. An escaped @ is a text. Each such key is named.
TEST(SettingsFileTest, AValueOfQtsOwnTypesReadsAsItsDefault) {
  const std::string_view file =
      "[game]\n"
      "arguments=@@connect, @@@x\n"
      "program=\"@ByteArray(/opt/drelmar)\"\n"
      "\n"
      "[players]\n"
      "friends=Ivan, @Invalid()\n"
      "\n"
      "[tray]\n"
      "told=@Variant(\\0\\0\\0\\x1\\x1)\n"
      "\n"
      "[view]\n"
      "closeToTray=@Variant(\\0\\0\\0\\x1\\0)\n"
      "refresh=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1e)\n"
      "sort= @String(ping)\n";
  std::vector<std::string> foreign;
  EXPECT_EQ(SettingsFromText(file, &foreign),
            Settings(0, SortOrder::kArrival, {}, "", {"@connect", "@@x"}, true, false));
  EXPECT_EQ(foreign, (std::vector<std::string>{"view/refresh", "view/sort", "players/friends",
                                               "view/closeToTray", "tray/told", "game/program"}));
}

// The first line of `text` with its line end, as fgets reads it.
std::string FirstLine(const std::string& text) {
  const auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

// Keeps XDG_CONFIG_HOME at a folder of the test's own while it runs.
class ConfigFolder {
 public:
  explicit ConfigFolder(const testing::TempDir& dir) : folder_(dir.File("config")) {
    fs::create_directories(folder_ + "/drelmar-monitor");
    testing::SetEnvironment("XDG_CONFIG_HOME", folder_);
  }
  ~ConfigFolder() { testing::UnsetEnvironment("XDG_CONFIG_HOME"); }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

  std::string File() const { return folder_ + "/drelmar-monitor/drelmar-monitor.conf"; }

 private:
  std::string folder_;
};

// A beat of 680 KB, a @Variant( nested 40,000 deep, as was found in a
// settings file: it reads as the default beat, the rest of the file as it
// is, and it is said once, in one line; the save writes the beat in its
// place and says nothing more.
TEST(MonitorSettingsTest, AValueOfQtsTypesNestedDeepReadsAsTheDefaultSaidOnce) {
  constexpr int kDepth = 40'000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "@Variant(\\0\\0\\x7";
  nested += std::string(kDepth, ')');
  ASSERT_EQ(nested.size(), 680'000u);
  testing::TempDir dir;
  const ConfigFolder config(dir);
  std::ofstream(config.File(), std::ios::binary)
      << "[players]\nfriends=Иван, Petya\n\n[view]\nrefresh=" << nested << "\nsort=ping\n";

  const CaughtStandardError errors;
  MonitorSettings settings = MonitorSettings::Load();
  EXPECT_EQ(settings.refreshSeconds, 0);
  EXPECT_EQ(settings.sortOrder, SortOrder::kPing);
  EXPECT_EQ(settings.friends, (std::vector<std::string>{"Иван", "Petya"}));
  EXPECT_FALSE(settings.fileRefused);
  const std::string said = "drelmar-monitor: " + config.File() +
                           ": view/refresh begins with @, a type the monitor does not read; the "
                           "default is used\n";
  EXPECT_EQ(errors.Text(), said);

  settings.refreshSeconds = 5;
  settings.Save();
  const std::string text = Text(testing::TempDir::ReadFile(config.File()));
  EXPECT_NE(text.find("\nrefresh=5\n"), std::string::npos) << text.substr(0, 200);
  EXPECT_EQ(text.find('@'), std::string::npos) << "the beat is written in its place";
  EXPECT_EQ(MonitorSettings::Load(), settings);
  EXPECT_EQ(errors.Text(), said) << "said once";
}

// However a value of Qt's own types is spelt, in a beat or in any item of
// the friends, it reads as its default, said in one line that names the
// key, and the save after writes no trace of it; an @ escaped as QSettings
// escapes it, or one inside a name, is text.
TEST(MonitorSettingsTest, AValueBeginningWithAnAtReadsAsItsDefault) {
  // QDataStream's QVariant as "@Variant" holds it: type 9, a list, of one
  // item, down to an empty one, 40,000 deep.
  std::string nested = "@Variant(";
  for (int i = 0; i < 40000; ++i) nested += "\\0\\0\\0\\t\\0\\0\\0\\x1";
  nested += "\\0\\0\\0\\t\\0\\0\\0\\0)";
  ASSERT_GT(nested.size(), 680000u);
  const struct {
    const char* what;
    std::string refresh, friends;  // the values in the file
    int refreshRead;
    std::vector<std::string> friendsRead;
    const char* said;  // the keys named on standard error, if any
  } cases[] = {
      {"a beat of lists nested 40,000 deep", nested, "Ivan", 0, {"Ivan"}, "view/refresh begins"},
      {"a list's later item",
       "30",
       "Ivan, @Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)",
       30,
       {},
       "players/friends begins"},
      {"in quotes, after spaces", "30", "  \"@ByteArray(Ivan)\"", 30, {}, "players/friends begins"},
      {"two of them", "@Invalid()", "@Invalid()", 0, {}, "view/refresh, players/friends begin"},
      {"a name that begins with @, as QSettings writes it",
       "30",
       "@@Ivan, Petya",
       30,
       {"@Ivan", "Petya"},
       ""},
      {"an @ inside a name, or inside quotes", "30", "Iv@n, \"a, @b\"", 30, {"Iv@n", "a, @b"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const ConfigFolder config(dir);
    std::ofstream(config.File(), std::ios::binary)
        << "[view]\nrefresh=" << c.refresh << "\nsort=ping\n[players]\nfriends=" << c.friends
        << "\n";
    std::string said;
    MonitorSettings settings;
    {
      const CaughtStandardError errors;
      settings = MonitorSettings::Load();
      said = errors.Text();
    }
    EXPECT_EQ(settings.refreshSeconds, c.refreshRead);
    EXPECT_EQ(settings.sortOrder, SortOrder::kPing) << "the other keys are read";
    EXPECT_EQ(settings.friends, c.friendsRead);
    if (*c.said) {
      EXPECT_EQ(said.rfind("drelmar-monitor: " + config.File() + ": " + c.said, 0), 0u) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    settings.Save();
    const std::string kept = Text(testing::TempDir::ReadFile(config.File()));
    EXPECT_EQ(kept.find("@Variant"), std::string::npos) << kept.substr(0, 200);
    EXPECT_EQ(kept.find("@Invalid"), std::string::npos) << kept.substr(0, 200);
    EXPECT_EQ(MonitorSettings::Load().friends, c.friendsRead);
  }
}

// A file refused at load is not written in that run, not even once it has
// become a file the monitor would read: the save would put the defaults
// in place of what it held.
TEST(MonitorSettingsTest, AFileRefusedAtLoadIsNotWrittenOverOnceMended) {
  testing::TempDir dir;
  const ConfigFolder config(dir);
  std::ofstream(config.File(), std::ios::binary)
      << "[view]\nrefresh=30\n;" << std::string(kMaxSettingsFileBytes, 'x') << "\n";
  const CaughtStandardError errors;
  MonitorSettings settings = MonitorSettings::Load();
  ASSERT_TRUE(settings.fileRefused);
  std::ofstream(config.File(), std::ios::binary | std::ios::trunc) << "[view]\nrefresh=30\n";
  settings.refreshSeconds = 5;
  settings.Save();
  EXPECT_EQ(Text(testing::TempDir::ReadFile(config.File())), "[view]\nrefresh=30\n");
}

// The file a save would write is measured, escapes and what the file
// holds besides the settings included: to the bound it fits, a byte more
// does not. A refused file is not read, so it counts for nothing.
TEST(MonitorSettingsTest, FitsInFileMeasuresTheFileASaveWouldWrite) {
  testing::TempDir dir;
  const ConfigFolder config(dir);
  MonitorSettings settings;
  settings.friends = {"z"};
  const std::size_t around = TextWithSettings("", settings).size() - 1;
  settings.friends = {std::string(kMaxSettingsFileBytes - around, 'z')};
  ASSERT_EQ(TextWithSettings("", settings).size(), kMaxSettingsFileBytes);
  EXPECT_TRUE(settings.FitsInFile()) << "to the bound exactly";

  MonitorSettings more = settings;
  more.friends.front() += 'z';
  EXPECT_FALSE(more.FitsInFile()) << "a byte more";
  more = settings;
  more.friends.front().front() = '\x01';  // written as \x1
  EXPECT_FALSE(more.FitsInFile()) << "an escape";

  std::ofstream(config.File(), std::ios::binary) << "[extra]\nkept=1\n";
  EXPECT_FALSE(settings.FitsInFile()) << "a key the monitor does not know";
  settings.fileRefused = true;
  EXPECT_TRUE(settings.FitsInFile()) << "a refused file";
}

// A config folder an ordinary user cannot write, or a file they cannot read,
// is no error: the settings last for the run, and one line says so.
TEST(MonitorSettingsTest, UnwritableFolderOrUnreadableFileIsSaidOnStandardError) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "config");
  fs::permissions(dir.File("config"), fs::perms(0555));
  const auto result = testing::RunUnprivileged([&] {
    testing::SetEnvironment("XDG_CONFIG_HOME", dir.File("config"));
    const testing::CaughtStandardError errors;
    MonitorSettings settings;
    settings.refreshSeconds = 5;
    settings.Save();
    settings.Save();
    const std::string said = errors.Text();
    return std::count(said.begin(), said.end(), '\n') == 1 ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config/drelmar-monitor"));

  // A file it cannot read is said at start: the defaults are used.
  std::filesystem::create_directories(dir.path() / "other/drelmar-monitor");
  const std::string file = dir.File("other/drelmar-monitor/drelmar-monitor.conf");
  std::ofstream(file) << "[view]\nrefresh=5\n";
  fs::permissions(file, fs::perms::none);
  const auto unreadable = testing::RunUnprivileged([&] {
    testing::SetEnvironment("XDG_CONFIG_HOME", dir.File("other"));
    const testing::CaughtStandardError errors;
    const MonitorSettings settings = MonitorSettings::Load();
    const bool said =
        FirstLine(errors.Text()).find("cannot be read; the defaults are used") != std::string::npos;
    return said && settings.refreshSeconds == 0 ? 0 : 3;
  });
  EXPECT_EQ(unreadable, 0);
}

// What Load makes of the settings file, and what a change of the beat then
// does to it. Only an absent file or a regular one within its bound is
// read; anything else is refused with its reason, never opened (a named
// pipe nobody writes would hold the window up), and not written over in
// that run. A file out of reach is read as none, as it always was. Read as
// an ordinary user, as the monitor runs.
TEST(MonitorSettingsTest, OnlyAnAbsentOrARegularFileWithinItsBoundIsReadAndWritten) {
  const std::string head = "[view]\nrefresh=30\n[players]\nfriends=\" Ivan \", Petya\n";
  enum class Kind { kAbsent, kFile, kOutOfReach, kPipe, kFolder };
  const struct {
    const char* what;
    Kind kind;
    std::size_t size;     // a file's, padded with a comment; 0: the head alone
    int refresh;          // as read
    const char* friends;  // as read, each followed by '|'
    const char* said;     // the start of the line on standard error, %s the file's path
    bool written;         // by the save
  } cases[] = {
      {"absent", Kind::kAbsent, 0, 0, "", "", true},
      {"a small file", Kind::kFile, 0, 30, "Ivan|Petya|", "", true},
      {"exactly the bound", Kind::kFile, kMaxSettingsFileBytes, 30, "Ivan|Petya|", "", true},
      {"one byte more", Kind::kFile, kMaxSettingsFileBytes + 1, 0, "",
       "%s: File too large (over 1048576 bytes); the defaults are used, and the file is left as "
       "it is\n",
       false},
      {"in a folder that may not be searched", Kind::kOutOfReach, 0, 0, "",
       "the settings cannot be kept in %s; they last until the monitor ends\n", false},
      {"a named pipe", Kind::kPipe, 0, 0, "",
       "%s: Not a regular file, but a named pipe; the defaults are used", false},
      {"a folder", Kind::kFolder, 0, 0, "", "%s: Not a regular file, but a folder; the defaults",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string folder = dir.File("config/drelmar-monitor");
    fs::create_directories(folder);
    const std::string file = folder + "/drelmar-monitor.conf";
    switch (c.kind) {
      case Kind::kAbsent:
        break;
      case Kind::kFile:
      case Kind::kOutOfReach: {
        std::string text = head;
        if (c.size > 0) text += ";" + std::string(c.size - head.size() - 2, 'x') + "\n";
        ASSERT_TRUE(c.size == 0 || text.size() == c.size);
        std::ofstream(file, std::ios::binary) << text;
        break;
      }
      case Kind::kPipe:
        ASSERT_TRUE(testing::MakeNamedPipe(file));
        break;
      case Kind::kFolder:
        fs::create_directory(file);
        break;
    }
    for (const std::string& mine : {dir.File("config"), folder}) {
      ASSERT_TRUE(testing::GiveToOrdinaryUser(mine));
    }
    if (c.kind != Kind::kAbsent) {
      ASSERT_TRUE(testing::GiveToOrdinaryUser(file));
    }
    // Only a file is read here: opening the pipe would wait for a writer.
    const bool regular = c.kind == Kind::kFile || c.kind == Kind::kOutOfReach;
    const Bytes before = regular ? testing::TempDir::ReadFile(file) : Bytes{};
    if (c.kind == Kind::kOutOfReach) fs::permissions(folder, fs::perms::none);

    struct Seen {
      int refresh;
      char friends[64];
      char said[512];
    };
    const auto seen = testing::RunUnprivileged([&] {
      // Should the open ever wait on the pipe, the child ends instead of
      // staying behind the test.
      testing::EndThisProcessAfter(30);
      testing::SetEnvironment("XDG_CONFIG_HOME", dir.File("config"));
      const testing::CaughtStandardError errors;
      Seen result{};
      MonitorSettings settings = MonitorSettings::Load();
      result.refresh = settings.refreshSeconds;
      std::string friends;
      for (const std::string& name : settings.friends) friends += name + "|";
      std::snprintf(result.friends, sizeof(result.friends), "%s", friends.c_str());
      settings.refreshSeconds = 5;  // the beat changed from the menu
      settings.Save();
      std::snprintf(result.said, sizeof(result.said), "%s", FirstLine(errors.Text()).c_str());
      return result;
    });
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(seen) << "the settings were not read, or the save did not return";
    EXPECT_EQ(seen->refresh, c.refresh);
    EXPECT_STREQ(seen->friends, c.friends);
    const std::string said = seen->said;
    if (std::string expected = c.said; expected.empty()) {
      EXPECT_EQ(said, "");
    } else {
      expected.replace(expected.find("%s"), 2, file);
      EXPECT_EQ(said.rfind("drelmar-monitor: " + expected, 0), 0u) << said;
    }
    switch (c.kind) {
      case Kind::kAbsent:
      case Kind::kFile:
      case Kind::kOutOfReach: {
        const Bytes after = testing::TempDir::ReadFile(file);
        if (c.written) {
          EXPECT_NE(std::string(after.begin(), after.end()).find("refresh=5"), std::string::npos)
              << "the save wrote the beat";
        } else {
          EXPECT_TRUE(after == before) << "the file was written over";
        }
        break;
      }
      case Kind::kPipe:
        EXPECT_TRUE(fs::is_fifo(file));
        break;
      case Kind::kFolder:
        EXPECT_TRUE(fs::is_directory(file));
        break;
    }
  }
}

// Nothing is opened beside the file but a save's own temporary file, so
// whatever is planted at "drelmar-monitor.conf.lock", where the settings
// library of earlier monitors kept its lock (a named pipe that would hold
// the save up, a folder or a link to an endless device that would fail
// it), leaves the save to complete: the file gets the new beat and keeps
// the friends and the keys the monitor does not know, and the thing planted
// is as it was. Where nothing is planted, nothing of that name comes to be:
// the folder is watched through the load and the save. As the ordinary
// user, as the monitor runs.
TEST(MonitorSettingsTest, WhateverIsPlantedAtTheLockFilesNameTheSaveCompletes) {
  const std::string head = "[extra]\nkept=1\n[view]\nrefresh=30\n[players]\nfriends=Ivan, Petya\n";
  enum class Planted { kNothing, kPipe, kFolder, kLinkToZero };
  const struct {
    const char* what;
    Planted planted;
  } cases[] = {
      {"nothing", Planted::kNothing},
      {"a named pipe", Planted::kPipe},
      {"a folder", Planted::kFolder},
      {"a link to /dev/zero", Planted::kLinkToZero},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string folder = dir.File("config/drelmar-monitor");
    fs::create_directories(folder);
    const std::string file = folder + "/drelmar-monitor.conf";
    const std::string lock = file + ".lock";
    std::ofstream(file, std::ios::binary) << head;
    switch (c.planted) {
      case Planted::kNothing:
        break;
      case Planted::kPipe:
        ASSERT_TRUE(testing::MakeNamedPipe(lock));
        break;
      case Planted::kFolder:
        fs::create_directory(lock);
        break;
      case Planted::kLinkToZero:
        fs::create_symlink("/dev/zero", lock);
        break;
    }
    for (const std::string& mine : {dir.File("config"), folder, file}) {
      ASSERT_TRUE(testing::GiveToOrdinaryUser(mine));
    }
    fs::permissions(file, fs::perms(0640));
    if (c.planted != Planted::kNothing) {
      ASSERT_TRUE(testing::GiveLinkTo(lock, testing::OrdinaryUser()));
    }

    struct Seen {
      int refresh;
      bool lock_named;  // an event in the folder named the lock file
      char said[256];
    };
    const auto seen = testing::RunUnprivileged([&] {
      // A save held up by the pipe ends the child, not the test.
      testing::EndThisProcessAfter(30);
      testing::SetEnvironment("XDG_CONFIG_HOME", dir.File("config"));
      const testing::CaughtStandardError errors;
      testing::FolderWatch watch(folder);
      Seen result{};
      MonitorSettings settings = MonitorSettings::Load();
      result.refresh = settings.refreshSeconds;
      settings.refreshSeconds = 5;
      settings.Save();
      result.lock_named = watch.Touched().contains("drelmar-monitor.conf.lock");
      std::snprintf(result.said, sizeof(result.said), "%s", FirstLine(errors.Text()).c_str());
      return result;
    });
    ASSERT_TRUE(seen) << "the save did not return";
    EXPECT_EQ(seen->refresh, 30);
    EXPECT_STREQ(seen->said, "");
    EXPECT_FALSE(seen->lock_named) << "something at the lock file's name was touched";
    const Bytes after = testing::TempDir::ReadFile(file);
    const std::string text(after.begin(), after.end());
    EXPECT_NE(text.find("refresh=5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("friends=Ivan, Petya\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[extra]\nkept=1\n"), std::string::npos) << text;
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "the file's mode is kept";
    switch (c.planted) {
      case Planted::kNothing:
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
        break;
      case Planted::kPipe:
        EXPECT_TRUE(fs::is_fifo(lock));
        break;
      case Planted::kFolder:
        EXPECT_TRUE(fs::is_directory(lock));
        EXPECT_TRUE(fs::is_empty(lock));
        break;
      case Planted::kLinkToZero:
        EXPECT_EQ(fs::read_symlink(lock), "/dev/zero");
        break;
    }
  }
}

// The file turning into a named pipe and back while it is loaded, again
// and again, as someone racing the monitor's look at it would make it: no
// load waits on the pipe, whichever it meets. Each load either reads the
// file or refuses the pipe.
TEST(MonitorSettingsTest, AFileSwappedForANamedPipeAsItIsReadNeverHoldsTheLoadUp) {
  testing::TempDir dir;
  const std::string folder = dir.File("config/drelmar-monitor");
  fs::create_directories(folder);
  const std::string file = folder + "/drelmar-monitor.conf";
  const std::string next = folder + "/next";
  std::ofstream(file) << "[view]\nrefresh=30\n";
  // The swapper is a process, not a thread: a fork while another thread
  // holds the allocator's lock (a sanitizer's, say) leaves the loading
  // child waiting on it for good.
  bool pipe = true;
  const testing::RacingProcess swapper([&] {
    if (pipe) {
      testing::MakeNamedPipe(next, 0644);
    } else {
      std::ofstream(next) << "[view]\nrefresh=30\n";
    }
    std::rename(next.c_str(), file.c_str());
    pipe = !pipe;
  });
  ASSERT_TRUE(swapper.running());
  constexpr int kLoads = 2000;
  struct Seen {
    int read;
    int refused;
  };
  const auto seen = testing::RunUnprivileged([&] {
    testing::SetEnvironment("XDG_CONFIG_HOME", dir.File("config"));
    const testing::CaughtStandardError quiet;
    Seen result{};
    for (int i = 0; i < kLoads; ++i) {
      // A load held up by the pipe ends the child, not the test; each load
      // has its own, so a slow build (a sanitizer) is no hold-up.
      testing::EndThisProcessAfter(10);
      const MonitorSettings settings = MonitorSettings::Load();
      result.read += settings.refreshSeconds == 30;
      result.refused += settings.fileRefused;
    }
    return result;
  });
  ASSERT_TRUE(seen) << "a load waited on the pipe";
  EXPECT_EQ(seen->read + seen->refused, kLoads);
}

}  // namespace
}  // namespace drelmar
