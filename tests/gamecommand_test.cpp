// The game command's rules: what each argument becomes for a server, what
// the preview shows, and what is kept as typed in the dialog.
#include "monitor/gamecommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drelmar {
namespace {

const TServerAddress kServer = {{10, 0, 0, 5}, 27015};

TEST(GameCommandTest, ArgumentsTakeTheAddressWhereTheyAskForIt) {
  const struct {
    const char* typed;
    const char* run;
  } cases[] = {
      {"+connect %a", "+connect 10.0.0.5:27015"},
      {"%h", "10.0.0.5"},
      {"--port=%p", "--port=27015"},
      {"%h:%p", "10.0.0.5:27015"},
      {"100%%", "100%"},
      {"%%h", "%h"},          // an escaped %, then a plain h
      {"%%%h", "%10.0.0.5"},  // an escaped %, then the host
      {"%x%h", "%x10.0.0.5"},
      {"50%", "50%"},  // a lone % at the end
      {"%", "%"},
      {"%H %P %A", "%H %P %A"},  // the letters are lower case only
      {"", ""},
      {"$(touch x); rm -rf ~", "$(touch x); rm -rf ~"},  // no shell reads it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubstituteAddress(c.typed, kServer), c.run) << c.typed;
  }
  EXPECT_EQ(SubstituteAddress("%a", {{255, 255, 255, 255}, 0}), "255.255.255.255:0");
}

TEST(GameCommandTest, CommandLineIsTheProgramThenEachArgumentAsItsOwnWord) {
  const GameCommand command{"/opt/drelmar/game", {"-connect", "%a", "", "name with spaces"}};
  EXPECT_EQ(CommandLine(command, kServer),
            (std::vector<std::string>{"/opt/drelmar/game", "-connect", "10.0.0.5:27015", "",
                                      "name with spaces"}));
  EXPECT_EQ(PreviewText(CommandLine(command, kServer)),
            "/opt/drelmar/game -connect 10.0.0.5:27015 '' 'name with spaces'");
  EXPECT_EQ(PreviewText({"game", "it's", "\"q\""}), "game 'it'\\''s' '\"q\"'");
  EXPECT_FALSE((GameCommand{"", {"%a"}}.IsSet()));
  EXPECT_FALSE((GameCommand{"   ", {}}.IsSet()));
  EXPECT_TRUE((GameCommand{"game", {}}.IsSet()));
  EXPECT_EQ(AddressText(kServer), "10.0.0.5:27015");
}

// What the dialog keeps of what was typed: the program without the white
// space around it; the arguments a line each, a line's CR LF ending
// dropped, empty lines left out, every other space kept, since a game may
// want an argument that begins or ends with one.
TEST(GameCommandTest, TheDialogKeepsTheProgramTrimmedAndEachNonEmptyLineAsAnArgument) {
  const struct {
    const char* program;
    const char* arguments;
    GameCommand kept;
  } cases[] = {
      {"/opt/game",
       "-connect\n%a\n\nname, with \"quotes\"\n",
       {"/opt/game", {"-connect", "%a", "name, with \"quotes\""}}},
      {" \t/opt/my game\xC2\xA0\n", " spaced \r\n\r\n\n", {"/opt/my game", {" spaced "}}},
      {"game", "a\r\r\nb\rc", {"game", {"a\r", "b\rc"}}},  // one CR a line end, no more
      {"   ", "", {"", {}}},
      {"", "\n\n", {"", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(ProgramOfText(c.program), c.kept.program);
    EXPECT_EQ(ArgumentsOfText(c.arguments), c.kept.arguments);
  }
  const std::vector<std::string> kept = {"-connect", " %a ", "x"};
  EXPECT_EQ(ArgumentsText(kept), "-connect\n %a \nx");
  EXPECT_EQ(ArgumentsOfText(ArgumentsText(kept)), kept) << "shown again as kept";
}

TEST(GameCommandTest, ThePreviewIsOfTheSelectedServerOrAsksForOne) {
  const GameCommand command{"/opt/game", {"-connect", "%a", "a b"}};
  EXPECT_EQ(CommandPreview(command, kServer), "/opt/game -connect 10.0.0.5:27015 'a b'");
  EXPECT_EQ(CommandPreview(command, std::nullopt), "(выберите сервер в списке)");
}

}  // namespace
}  // namespace drelmar
