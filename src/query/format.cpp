#include "query/format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "query/players.h"
#include "text/colourtext.h"
#include "text/plaintext.h"
#include "text/windows1251.h"
#include "utils/utils.h"

namespace drelmar {

namespace {

// Draws on the terminal: each character is one column, a tag's gap one
// space. Positions come in quarter columns so the tag's 4 becomes 1.
class TerminalCanvas final : public ColourCanvas {
 public:
  static constexpr int kUnitsPerColumn = 4;

  explicit TerminalCanvas(bool colour) : colour_(colour) {}

  // Every text starts in the terminal's own foreground (white would vanish on
  // a light background); each code's colour is written out just before the
  // next character that shows it.
  void SetFontColour(TColour c) override {
    if (!started_) {
      started_ = true;
      return;
    }
    pending_ = c;
  }
  void TextOut(int x, int, std::string_view text) override {
    while (out_.width * kUnitsPerColumn < x) {
      out_.text += ' ';
      ++out_.width;
    }
    if (colour_ && pending_ && pending_ != shown_) {
      const TColour c = *pending_;
      out_.text += "\x1b[38;2;" + std::to_string(c.red) + ";" + std::to_string(c.green) + ";" +
                   std::to_string(c.blue) + "m";
      shown_ = pending_;
    }
    for (char c : text) {
      // Control characters, C1 ones (U+0080 to U+009F) included, which some
      // terminals act on, never reach the terminal.
      const char32_t character = Windows1251ToUnicode(static_cast<std::uint8_t>(c));
      const bool control = character < 0x20 || (character >= 0x7F && character <= 0x9F);
      out_.text += control ? std::string("?") : Windows1251ToUtf8({&c, 1});
      ++out_.width;
    }
  }
  int TextWidth(std::string_view text) override {
    return static_cast<int>(text.size()) * kUnitsPerColumn;
  }

  TerminalText Finish() {
    if (shown_) out_.text += "\x1b[0m";
    return std::move(out_);
  }

 private:
  bool colour_;
  bool started_ = false;
  std::optional<TColour> pending_;
  std::optional<TColour> shown_;
  TerminalText out_;
};

std::string Pad(const TerminalText& cell, int width) {
  return cell.text + std::string(static_cast<std::size_t>(std::max(0, width - cell.width)), ' ');
}

TerminalText Plain(const std::string& text) {
  return {text, static_cast<int>(text.size())};
}

// `json` with DEL and the C1 controls (U+0080 to U+009F), which JSON lets
// through raw, written as \u escapes: a document printed to a terminal
// cannot act on it. In UTF-8 they are 7F and C2 80 to C2 9F, which no other
// character contains.
std::string EscapeControls(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    unsigned control = 0x100;  // none
    if (byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      control = next;
      ++i;
    }
    if (control == 0x100) {
      out += json[i];
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", control);
      out += escaped;
    }
  }
  return out;
}

// A coded text's colour runs, as a web page draws them: no second reader of
// the codes is needed there.
nlohmann::ordered_json RunsOf(std::string_view coded) {
  auto runs = nlohmann::ordered_json::array();
  for (const ColourRun& run : ColourRuns(coded)) {
    runs.push_back({{"text", run.text}, {"rgb", RgbText(run.colour)}});
  }
  return runs;
}

}  // namespace

std::string ServerText(const QueryResult& r) {
  return FormatAddressText(r.address.ip, r.address.port);
}

std::string DumpJson(const nlohmann::ordered_json& json, int indent) {
  return EscapeControls(
             json.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
         "\n";
}

TerminalText RenderForTerminal(std::string_view text, bool colour) {
  TerminalCanvas canvas(colour);
  DrawColourText(canvas, 0, 0, text);
  return canvas.Finish();
}

std::string FormatTable(const std::vector<QueryResult>& results, bool colour, bool matches) {
  using Row = std::array<TerminalText, 7>;
  std::vector<Row> rows = {{Plain("ADDRESS"), Plain("NAME"), Plain("MAP"), Plain("PLAYERS"),
                            Plain("VERSION"), Plain("PING"), Plain(matches ? "MATCHES" : "")}};
  for (const QueryResult& r : results) {
    std::string matching;
    for (const std::string& name : r.matches) {
      matching += (matching.empty() ? "" : ", ") + RenderForTerminal(name, false).text;
    }
    if (!r.answered) {
      rows.push_back({Plain(ServerText(r)), Plain("-"), Plain("-"), Plain("-"), Plain("-"),
                      Plain("timeout"), Plain("")});
      continue;
    }
    rows.push_back({Plain(ServerText(r)), RenderForTerminal(r.row.name, colour),
                    RenderForTerminal(r.row.world, colour),
                    Plain(std::to_string(r.row.cnum) + "/" + std::to_string(r.row.cmax)),
                    RenderForTerminal(r.row.ver, colour), Plain(std::to_string(r.row.ping)),
                    Plain(matching)});
  }
  std::array<int, 7> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].width);
  }
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    const std::size_t columns = matches ? row.size() : row.size() - 1;
    for (std::size_t c = 0; c < columns; ++c) {
      line += c + 1 < columns ? Pad(row[c], widths[c]) + "  " : row[c].text;
    }
    out += line + "\n";
  }
  return out;
}

std::string FormatJson(const std::vector<QueryResult>& results, bool matches, int indent) {
  auto servers = nlohmann::ordered_json::array();
  for (const QueryResult& r : results) {
    nlohmann::ordered_json server;
    server["address"] = FormatAddressText(r.address.ip, -1);
    server["port"] = r.address.port;
    server["status"] = r.answered ? "ok" : "timeout";
    server["attempts"] = r.attempts;
    if (r.answered) {
      server["ping"] = r.row.ping;
      server["name"] = Windows1251ToUtf8(r.row.name);
      server["name_plain"] = PlainText(r.row.name);
      server["name_runs"] = RunsOf(r.row.name);
      server["world"] = Windows1251ToUtf8(r.row.world);
      server["world_plain"] = PlainText(r.row.world);
      server["world_runs"] = RunsOf(r.row.world);
      server["cnum"] = r.row.cnum;
      server["cmax"] = r.row.cmax;
      server["version"] = Windows1251ToUtf8(r.row.ver);
      server["version_plain"] = PlainText(r.row.ver);
      server["version_runs"] = RunsOf(r.row.ver);
      server["players"] = PlayerNames(r.row.players);
    } else {
      server["ping"] = nullptr;
    }
    if (matches) {
      auto names = nlohmann::ordered_json::array();
      for (const std::string& name : r.matches) names.push_back(PlainText(name));
      server["matches"] = std::move(names);
    }
    servers.push_back(std::move(server));
  }
  return DumpJson(servers, indent);
}

}  // namespace drelmar
