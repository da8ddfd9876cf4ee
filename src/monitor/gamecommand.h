// The user's game command: a program and its arguments, with the address of
// the server to join put in where the arguments ask for it. Only the
// address reaches the command line, never a text a server sends; the
// arguments stay one vector, so nothing in them is ever read by a shell.
// No Qt: the window stores and runs what this makes.
#ifndef DRELMAR_MONITOR_GAMECOMMAND_H_
#define DRELMAR_MONITOR_GAMECOMMAND_H_

#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitorsettings.h"
#include "platform/process.h"
#include "utils/utils.h"

namespace drelmar {

struct GameCommand {
  std::string program;                 // a path, or a name looked up in PATH
  std::vector<std::string> arguments;  // one a line in the dialog, no quoting

  // Whether a program has been set, anything but blanks: until then,
  // joining asks for one.
  bool IsSet() const;
};

// `argument` with %h as the dotted quad of `server`, %p as its port, %a as
// both ("10.0.0.5:3122") and %% as one %. Any other %, a lone one at the
// end included, is kept as typed.
std::string SubstituteAddress(std::string_view argument, const TServerAddress& server);

// The argument vector that joins `server`: the program as given, then each
// argument substituted. Arguments that end up empty are kept: the user typed
// the line.
std::vector<std::string> CommandLine(const GameCommand& command, const TServerAddress& server);

// The argument vector that joins `server` with the game command that
// `settings` keep (CommandLine). A join runs it, and the game command
// dialog previews it for the command being edited.
std::vector<std::string> JoinCommandLine(const MonitorSettings& settings,
                                         const TServerAddress& server);

// The command line as the dialog's preview shows it: words apart by spaces,
// a word with a space, a quote or nothing in it in single quotes, so the
// boundaries between arguments can be seen. Only for reading: nothing runs
// this text.
std::string PreviewText(const std::vector<std::string>& command_line);

// Why the game did not start, for its error box (UTF-8): what stood in the
// way of the program, then where the command can be mended.
std::string StartErrorText(const StartError& error);

// The text "host:port" that Копировать адрес puts on the clipboard.
std::string AddressText(const TServerAddress& server);

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_GAMECOMMAND_H_
