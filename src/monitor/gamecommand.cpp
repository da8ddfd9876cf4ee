/*
 * Turns the user's game command into the argument vector that joins a server, and holds the game
 * command dialog's text rules. CommandLine keeps the program as given and passes each argument
 * through SubstituteAddress, and PreviewText quotes that vector for display only. The dialog's
 * texts go through ProgramOfText and ArgumentsOfText on the way in and ArgumentsText on the way
 * out. CommandRefusal tries the command on a copy of the settings, so nothing is kept until it
 * fits.
 */
#include "monitor/gamecommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/plaintext.h"

namespace drelmar {

// Only the space character counts as blank here: an empty or all-space program is unset, but a tab
// makes it set.
bool GameCommand::IsSet() const {
  return std::any_of(program.begin(), program.end(), [](char c) { return c != ' '; });
}

std::string StartErrorText(const StartError& error) {
  const std::string program = "«" + error.program + "»";
  std::string why;
  // EACCES, EPERM and ENOEXEC share one text; any code not listed gets the system's strerror text
  // after the program's name.
  switch (error.code) {
    case ENOENT:
      why = "Программа " + program + " не найдена.";
      break;
    case EACCES:
    case EPERM:
    case ENOEXEC:
      why = "Программу " + program +
            " нельзя запустить: это не исполняемый файл или на его запуск нет прав.";
      break;
    case EISDIR:
      why = program + " — это папка, а не программа.";
      break;
    default:
      why = "Программа " + program + " не запустилась: " + std::strerror(error.code) + ".";
  }
  return why + " Команду игры можно изменить в меню Вид → «Команда игры…».";
}

std::string SubstituteAddress(std::string_view argument, const TServerAddress& server) {
  char quad[kDottedQuadMaxLength];
  // FormatDottedQuad's result is taken as the length of what it wrote into quad.
  const std::string host(quad, FormatDottedQuad(server.ip, quad));
  const std::string port = std::to_string(server.port);
  std::string out;
  out.reserve(argument.size());
  for (std::size_t i = 0; i < argument.size(); ++i) {
    // A % that is the last character has no letter to pair with and is copied as it stands.
    if (argument[i] != '%' || i + 1 == argument.size()) {
      out += argument[i];
      continue;
    }
    switch (argument[i + 1]) {
      case 'h':
        out += host;
        break;
      case 'p':
        out += port;
        break;
      case 'a':
        out += host + ":" + port;
        break;
      case '%':
        out += '%';
        break;
      default:
        // Not ours: kept, and the next character read on its own, so "%%h"
        // is "%h" and "%x%h" still gets its host.
        out += '%';
        continue;
    }
    ++i;
  }
  return out;
}

std::vector<std::string> CommandLine(const GameCommand& command, const TServerAddress& server) {
  std::vector<std::string> line{command.program};
  for (const std::string& argument : command.arguments) {
    line.push_back(SubstituteAddress(argument, server));
  }
  return line;
}

std::string PreviewText(const std::vector<std::string>& command_line) {
  std::string text;
  for (const std::string& word : command_line) {
    if (!text.empty()) text += ' ';
    // An empty word, or one with a space, tab or quote in it, is quoted. Each ' inside becomes
    // '\'' so that it's shows as 'it'\''s'.
    const bool plain = !word.empty() && word.find_first_of(" \t'\"") == std::string::npos;
    if (plain) {
      text += word;
      continue;
    }
    text += '\'';
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  }
  return text;
}

std::string ProgramOfText(std::string_view typed) {
  return std::string(TrimmedWhiteSpace(typed));
}

std::vector<std::string> ArgumentsOfText(std::string_view text) {
  std::vector<std::string> arguments;
  for (std::string_view line : TypedLines(text)) {
    // Drops one carriage return per line, so only a CR LF ending is undone; spaces stay.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) arguments.emplace_back(line);
  }
  return arguments;
}

std::string ArgumentsText(const std::vector<std::string>& arguments) {
  return JoinedLines(arguments);
}

std::string CommandPreview(const GameCommand& command,
                           const std::optional<TServerAddress>& selected) {
  return selected ? PreviewText(CommandLine(command, *selected)) : kSelectAServerText;
}

std::optional<std::string> CommandRefusal(const MonitorSettings& settings,
                                          const GameCommand& command) {
  // Edits a copy, so the caller's settings stay untouched whether or not the command fits.
  MonitorSettings edited = settings;
  edited.gameProgram = command.program;
  edited.gameArguments = command.arguments;
  if (edited.FitsInFile()) return std::nullopt;
  return "Команда слишком длинна: с ней файл настроек стал бы больше " +
         std::to_string(kMaxSettingsFileBytes) +
         " байт, и при следующем запуске монитор не смог бы его прочесть.";
}

std::string AddressText(const TServerAddress& server) {
  return FormatAddressText(server.ip, server.port);
}

}  // namespace drelmar
