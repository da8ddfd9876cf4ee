// The history window's rules: which server and range it shows, which read
// to ask for, which answer is still wanted, and the texts it shows around
// the plot: its title, its label, its range buttons and what a failed save
// says. No Qt: each front end draws and asks as this says.
#ifndef DRELMAR_MONITOR_HISTORYVIEW_H_
#define DRELMAR_MONITOR_HISTORYVIEW_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/records.h"
#include "monitor/serverhistory.h"
#include "utils/utils.h"

namespace drelmar {

// The window's title before it shows a server (UTF-8).
inline constexpr char kHistoryWindowTitle[] = "История сервера";

// The range buttons, left to right, with their texts (UTF-8).
struct HistoryRangeButton {
  history::HistoryRange range;
  const char* text;
};
inline constexpr std::array<HistoryRangeButton, 3> kHistoryRangeButtons = {{
    {history::HistoryRange::k24h, "24 ч"},
    {history::HistoryRange::k7d, "7 дней"},
    {history::HistoryRange::k30d, "30 дней"},
}};

// What the window shows while no history is kept (no file to read): the
// request's answer, with an error that says so.
ServerHistory NoHistoryKept(const HistoryRequest& request);

// The CSV of what the window shows, as Сохранить CSV… writes it: the rounds
// (history::CsvOfRounds) at the raw resolution, else the rollups
// (history::CsvOfRollups).
std::string CsvOfShown(const ServerHistory& shown);

// What the box says when the CSV could not be written to `path`, the
// system's `reason` after it (UTF-8).
std::string CsvNotSavedText(std::string_view path, std::string_view reason);

class HistoryView {
 public:
  // Points the window at `server`, named `name` (plain UTF-8; empty when
  // the server has not answered): the range stays as it was.
  void ShowServer(const TServerAddress& server, std::string name);
  void SetRange(history::HistoryRange range) { range_ = range; }

  const std::optional<TServerAddress>& server() const { return server_; }
  history::HistoryRange range() const { return range_; }

  // The read that gives what the window shows at `now`: its server's range
  // up to then; none before it shows a server.
  std::optional<HistoryRequest> RequestAt(std::int64_t now) const;
  // Whether `answer` is of the server and range shown: an answer to an
  // earlier question, for another server or range, is dropped, since the
  // answer to this one is on its way.
  bool IsCurrent(const ServerHistory& answer) const;

  // "История сервера — Red Dragon", the address for a server without a
  // name; kHistoryWindowTitle before a server.
  std::string Title() const;
  // "Red Dragon (10.0.0.5:27960)", the address alone for a server without a
  // name; empty before a server.
  std::string Label() const;
  // The name Сохранить CSV… offers (history::CsvFileName); empty before a
  // server.
  std::string CsvFileName() const;

 private:
  std::optional<TServerAddress> server_;
  std::string name_;
  history::HistoryRange range_ = history::HistoryRange::k24h;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_HISTORYVIEW_H_
