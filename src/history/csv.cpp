#include "history/csv.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/wallclock.h"
#include "text/plaintext.h"

namespace drelmar::history {

namespace {

constexpr std::string_view kRoundsHeader = "time,players,max_players,ping_ms,map";
constexpr std::string_view kRollupsExtra = ",players_min,players_max,rounds";
constexpr std::string_view kLineEnd = "\r\n";
// What a spreadsheet would take for the start of a formula: a tab or a
// carriage return before one is skipped by some on import.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// Appends `text` as one field: behind a "'" when it starts like a formula,
// and in quotes, inner quotes doubled, when it holds a comma, a quote or a
// line end.
void AppendText(std::string& out, std::string_view text) {
  std::string field;
  if (!text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos) field = "'";
  field += text;
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendNumber(std::string& out, std::int64_t value) {
  out += std::to_string(value);
}

void AppendAverage(std::string& out, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  out += text;
}

}  // namespace

std::string IsoUtc(std::int64_t t) {
  const std::tm utc = UtcCalendar(t);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string CsvOfRounds(std::span<const RawRound> rounds, std::span<const Event> maps) {
  std::string out(kRoundsHeader);
  out += kLineEnd;
  for (const RawRound& round : rounds) {
    out += IsoUtc(round.t);
    out += ',';
    if (round.answer) {
      AppendNumber(out, round.answer->players);
      out += ',';
      AppendNumber(out, round.answer->max_players);
      out += ',';
      AppendNumber(out, round.answer->ping_ms);
      out += ',';
      AppendText(out, PlainText(TextAt(maps, round.t)));
    } else {
      out += ",,,";
    }
    out += kLineEnd;
  }
  return out;
}

std::string CsvOfRollups(std::span<const Rollup> rollups, std::span<const Event> maps) {
  std::string out(kRoundsHeader);
  out += kRollupsExtra;
  out += kLineEnd;
  for (const Rollup& rollup : rollups) {
    out += IsoUtc(rollup.t);
    out += ',';
    const bool answered = rollup.answered > 0;
    if (answered) {
      // None when every answered round's count was left out.
      if (const auto players = rollup.players_average()) AppendAverage(out, *players);
      out += ',';
      AppendNumber(out, rollup.max_players);
      out += ',';
      AppendAverage(out, *rollup.ping_average());
      out += ',';
      AppendText(out, PlainText(TextAt(maps, rollup.t)));
    } else {
      out += ",,,";
    }
    out += ',';
    if (rollup.players_counted() > 0) {
      AppendNumber(out, rollup.players_min);
      out += ',';
      AppendNumber(out, rollup.players_max);
    } else {
      out += ',';
    }
    out += ',';
    AppendNumber(out, rollup.rounds);
    out += kLineEnd;
  }
  return out;
}

std::string CsvFileName(const TServerAddress& server, HistoryRange range) {
  std::string name = FormatAddressText(server.ip, -1);
  name += '_';
  name += std::to_string(server.port);
  name += '-';
  name += RangeName(range);
  name += ".csv";
  return name;
}

}  // namespace drelmar::history
