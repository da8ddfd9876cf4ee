// The user's game command: a program and its arguments, with the address of
// the server to join put in where the arguments ask for it. Only the
// address reaches the command line, never a text a server sends; the
// arguments stay one vector, so nothing in them is ever read by a shell.
// And the game command dialog's rules: the program and the arguments as
// typed, the preview, and what it says of a command too long to keep. No
// Qt: the window stores and runs what this makes.
#ifndef DRELMAR_MONITOR_GAMECOMMAND_H_
#define DRELMAR_MONITOR_GAMECOMMAND_H_

#include <optional>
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

  // Whether a program has been set: until then, joining asks for one.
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

// The command line as the dialog's preview shows it: words apart by spaces,
// a word with a space, a quote or nothing in it in single quotes, so the
// boundaries between arguments can be seen. Only for reading: nothing runs
// this text.
std::string PreviewText(const std::vector<std::string>& command_line);

// Why the game did not start, for its error box (UTF-8): what stood in the
// way of the program, then where the command can be mended.
std::string StartErrorText(const StartError& error);

// The program typed in the dialog (UTF-8), without the white space around
// it (TrimmedWhiteSpace).
std::string ProgramOfText(std::string_view typed);

// The arguments typed in the dialog's `text` (UTF-8), one a line: a
// carriage return that ends a line is dropped (a CR LF ending), empty lines
// are left out, and spaces are kept, since an argument may begin or end
// with one.
std::vector<std::string> ArgumentsOfText(std::string_view text);

// The dialog's text of `arguments`: one a line.
std::string ArgumentsText(const std::vector<std::string>& arguments);

// What the preview says while no server is selected (UTF-8).
inline constexpr char kSelectAServerText[] = "(выберите сервер в списке)";

// The dialog's preview of `command` for `selected`: PreviewText of its
// CommandLine, or kSelectAServerText without a server.
std::string CommandPreview(const GameCommand& command,
                           const std::optional<TServerAddress>& selected);

// Why Готово of the dialog cannot keep `command` in `settings`: with it the
// settings file would be larger than kMaxSettingsFileBytes
// (MonitorSettings::FitsInFile), and the next start would read the
// defaults instead. None when it fits; the dialog then keeps it, and
// otherwise says this and stays open.
std::optional<std::string> CommandRefusal(const MonitorSettings& settings,
                                          const GameCommand& command);

// The text "host:port" that Копировать адрес puts on the clipboard.
std::string AddressText(const TServerAddress& server);

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_GAMECOMMAND_H_
