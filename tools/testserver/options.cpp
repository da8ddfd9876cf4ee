#include "testserver/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace drelmar::testserver {

namespace {

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'x' && i + 2 < text.size()) {
      out +=
          static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

[[noreturn]] void Usage(const char* why) {
  if (why) std::fprintf(stderr, "drelmar-testserver: %s\n", why);
  std::fprintf(stderr,
               "usage: drelmar-testserver [--bind ADDR] --port P | --ports A-B ...\n"
               "         [--name T] [--world T] [--cnum N] [--cmax N] [--ver T] [--players T]\n"
               "         [--cnum-cycle N,N,...]\n"
               "         [--delay MS] [--twice] [--silent] [--size BYTES] [--reply-from PORT]\n"
               "         [--drop SHARE] [--seed N] [--drop-first N] [--hear-broadcast]\n"
               "         [--duration S] [--log] [--add-to-list GL_DAT]\n"
               "Prints \"ready COUNT FIRST_PORT [REPLY_PORT]\" once it listens; port 0 takes any "
               "free port.\n"
               "--log prints each query, marked \"lost\" when it goes unanswered by --drop.\n"
               "       drelmar-testserver --flood HOST:PORT --count N [--rate PER_SECOND] [--mix]\n"
               "Texts take \\n, \\\\ and \\xHH escapes; %%p stands for the answering port,\n"
               "%%q for the number of queries it has had, so a text may change at each.\n"
               "--cnum-cycle answers its counts in turn, one a query, over --cnum.\n");
  std::exit(2);
}

long ToLong(const char* text, long low, long high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) Usage(what);
  return value;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("an option lacks its value");
      return argv[++i];
    };
    if (arg == "--bind")
      o.bind = value();
    else if (arg == "--port")
      o.ports.push_back(static_cast<std::uint16_t>(ToLong(value(), 0, 65535, "bad port")));
    else if (arg == "--ports") {
      const std::string range = value();
      const auto dash = range.find('-');
      if (dash == std::string::npos) Usage("--ports takes A-B");
      const long a = ToLong(range.substr(0, dash).c_str(), 1, 65535, "bad port range");
      const long b = ToLong(range.substr(dash + 1).c_str(), a, 65535, "bad port range");
      for (long p = a; p <= b; ++p) o.ports.push_back(static_cast<std::uint16_t>(p));
    } else if (arg == "--name")
      o.name = Unescape(value());
    else if (arg == "--world")
      o.world = Unescape(value());
    else if (arg == "--cnum")
      o.cnum = Unescape(value());
    else if (arg == "--cnum-cycle") {
      const std::string list = value();
      o.cnum_cycle.clear();
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string count = list.substr(start, comma - start);
        o.cnum_cycle.push_back(std::to_string(ToLong(count.c_str(), 0, 1 << 30, "--cnum-cycle")));
        start = comma + 1;
      }
    } else if (arg == "--cmax")
      o.cmax = Unescape(value());
    else if (arg == "--ver")
      o.ver = Unescape(value());
    else if (arg == "--players")
      o.players = Unescape(value());
    else if (arg == "--delay")
      o.delay_ms = static_cast<int>(ToLong(value(), 0, 600000, "bad delay"));
    else if (arg == "--twice")
      o.twice = true;
    else if (arg == "--silent")
      o.silent = true;
    else if (arg == "--size")
      o.size = ToLong(value(), 0, 65507, "bad size");
    else if (arg == "--reply-from")
      o.reply_from = static_cast<int>(ToLong(value(), 0, 65535, "bad port"));
    else if (arg == "--duration")
      o.duration_s = std::atof(value());
    else if (arg == "--log")
      o.log = true;
    else if (arg == "--drop") {
      char* end = nullptr;
      const char* text = value();
      o.drop = std::strtod(text, &end);
      if (end == text || *end != '\0' || !(o.drop >= 0 && o.drop <= 1))
        Usage("--drop takes 0 to 1");
    } else if (arg == "--seed")
      o.seed = static_cast<unsigned>(ToLong(value(), 0, 2147483647, "bad seed"));
    else if (arg == "--drop-first")
      o.drop_first = ToLong(value(), 0, 100000000, "bad count");
    else if (arg == "--hear-broadcast")
      o.hear_broadcast = true;
    else if (arg == "--add-to-list")
      o.list_file = value();
    else if (arg == "--flood")
      o.flood = value();
    else if (arg == "--count")
      o.count = ToLong(value(), 1, 100000000, "bad count");
    else if (arg == "--rate")
      o.rate = ToLong(value(), 1, 100000000, "bad rate");
    else if (arg == "--mix")
      o.mix = true;
    else if (arg == "--help" || arg == "-h")
      Usage(nullptr);
    else
      Usage("unknown option");
  }
  if (o.flood.empty() && o.ports.empty()) Usage("no port given");
  return o;
}

}  // namespace drelmar::testserver
