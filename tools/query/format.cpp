/*
 * Turns query results into terminal or JSON text. TerminalCanvas receives DrawColourText's calls
 * and writes UTF-8 with ANSI 24-bit colour escapes in place of colour codes. RenderForTerminal
 * wraps that canvas for one server text. FormatTable renders every cell first, measures each
 * column, then pads. FormatJson writes each answered server's texts both with and without colour
 * codes.
 */
#include "format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

#include "polling/serverinfo.h"
#include "ui/colourtext.h"
#include "utils.h"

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
    // The colour is only stored until TextOut, so a colour code with no character after it writes
    // no escape.
    if (!started_) {
      started_ = true;
      return;
    }
    pending_ = c;
  }
  void TextOut(int x, int, std::string_view text) override {
    // x is in quarter columns, so spaces are added until the width reaches it: x=6 from width 0
    // adds two spaces, because 0<6 and 4<6 but not 8<6.
    while (out_.width * kUnitsPerColumn < x) {
      out_.text += ' ';
      ++out_.width;
    }
    // An escape is written only when the colour differs from the one last written, so repeated
    // codes for the same colour add nothing.
    if (colour_ && pending_ && pending_ != shown_) {
      const TColour c = *pending_;
      out_.text += "\x1b[38;2;" + std::to_string(c.red) + ";" + std::to_string(c.green) + ";" +
                   std::to_string(c.blue) + "m";
      shown_ = pending_;
    }
    for (char c : text) {
      const auto byte = static_cast<std::uint8_t>(c);
      // Each byte is converted on its own as one Windows-1251 character and counts as one column,
      // which is what TextWidth assumes.
      out_.text += byte < 0x20 || byte == 0x7F ? std::string("?") : Windows1251ToUtf8({&c, 1});
      ++out_.width;
    }
  }
  int TextWidth(std::string_view text) override {
    // Each byte is one column, so this matches the spacing TextOut writes.
    return static_cast<int>(text.size()) * kUnitsPerColumn;
  }

  TerminalText Finish() {
    // The reset is written only if some escape was, so text without colour ends with no escape.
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

std::string Address(const QueryResult& r) {
  return FormatAddressText(r.address.ip, r.address.port);
}

std::string Pad(const TerminalText& cell, int width) {
  // max keeps a cell that is already wider than `width` from asking for a negative count of
  // spaces.
  return cell.text + std::string(static_cast<std::size_t>(std::max(0, width - cell.width)), ' ');
}

TerminalText Plain(const std::string& text) {
  return {text, static_cast<int>(text.size())};
}

}  // namespace

TerminalText RenderForTerminal(std::string_view text, bool colour) {
  TerminalCanvas canvas(colour);
  DrawColourText(canvas, 0, 0, text);
  return canvas.Finish();
}

std::vector<std::string> PlayerNames(std::string_view players) {
  std::vector<std::string> names;
  for (std::string_view line : SplitPlayerList(players)) {
    names.push_back(Windows1251ToUtf8(StripColourCodes(line)));
  }
  return names;
}

std::string FormatTable(const std::vector<QueryResult>& results, bool colour) {
  using Row = std::array<TerminalText, 6>;
  std::vector<Row> rows = {{Plain("ADDRESS"), Plain("NAME"), Plain("MAP"), Plain("PLAYERS"),
                            Plain("VERSION"), Plain("PING")}};
  for (const QueryResult& r : results) {
    if (!r.answered) {
      rows.push_back(
          {Plain(Address(r)), Plain("-"), Plain("-"), Plain("-"), Plain("-"), Plain("timeout")});
      continue;
    }
    rows.push_back({Plain(Address(r)), RenderForTerminal(r.row.name, colour),
                    RenderForTerminal(r.row.world, colour),
                    Plain(std::to_string(r.row.cnum) + "/" + std::to_string(r.row.cmax)),
                    RenderForTerminal(r.row.ver, colour), Plain(std::to_string(r.row.ping))});
  }
  // The header rows count too, so a column is as wide as its widest cell: "PING" is 4 wide, but a
  // "timeout" cell makes that column 7.
  std::array<int, 6> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].width);
  }
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Columns are separated by two spaces; the last column is not padded, so no line ends in
      // spaces.
      line += c + 1 < row.size() ? Pad(row[c], widths[c]) + "  " : row[c].text;
    }
    out += line + "\n";
  }
  return out;
}

std::string FormatJson(const std::vector<QueryResult>& results) {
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
      server["name_plain"] = Windows1251ToUtf8(StripColourCodes(r.row.name));
      server["world"] = Windows1251ToUtf8(r.row.world);
      server["world_plain"] = Windows1251ToUtf8(StripColourCodes(r.row.world));
      server["cnum"] = r.row.cnum;
      server["cmax"] = r.row.cmax;
      server["version"] = Windows1251ToUtf8(r.row.ver);
      server["version_plain"] = Windows1251ToUtf8(StripColourCodes(r.row.ver));
      server["players"] = PlayerNames(r.row.players);
    } else {
      // A server that did not answer keeps only address, port, status, attempts and a null ping.
      server["ping"] = nullptr;
    }
    servers.push_back(std::move(server));
  }
  // ordered_json keeps the keys in the order they were set; dump(2) indents by two spaces.
  return servers.dump(2) + "\n";
}

}  // namespace drelmar
