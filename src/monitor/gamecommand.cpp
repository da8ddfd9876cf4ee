#include "monitor/gamecommand.h"

#include <cerrno>
#include <cstring>

namespace drelmar {

bool GameCommand::IsSet() const {
  return program.find_first_not_of(" \t\n\v\f\r") != std::string::npos;
}

std::vector<std::string> JoinCommandLine(const MonitorSettings& settings,
                                         const TServerAddress& server) {
  return CommandLine(GameCommand{settings.gameProgram, settings.gameArguments}, server);
}

std::string StartErrorText(const StartError& error) {
  const std::string program = "«" + error.program + "»";
  std::string why;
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
  const std::string host(quad, FormatDottedQuad(server.ip, quad));
  const std::string port = std::to_string(server.port);
  std::string out;
  out.reserve(argument.size());
  for (std::size_t i = 0; i < argument.size(); ++i) {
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

std::string AddressText(const TServerAddress& server) {
  return FormatAddressText(server.ip, server.port);
}

}  // namespace drelmar
