// The game command's rules: what each argument becomes for a server, what
// the preview shows, and what is kept as typed.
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

}  // namespace
}  // namespace drelmar
