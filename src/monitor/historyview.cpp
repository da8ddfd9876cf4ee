/*
 * Holds the history window's choice of server, its name and range, and makes the request, the
 * title, label and CSV name from them. IsCurrent and RequestAt depend on the same server and
 * range, so changing either makes earlier answers stale. The free functions give the answer used
 * while no history is kept, the CSV for the shown resolution and the save-failure text.
 */
#include "monitor/historyview.h"

#include <utility>

#include "history/csv.h"

namespace drelmar {

ServerHistory NoHistoryKept(const HistoryRequest& request) {
  ServerHistory none;
  none.request = request;
  none.error = "история не ведётся";
  return none;
}

std::string CsvOfShown(const ServerHistory& shown) {
  return shown.data.resolution == history::Resolution::kRaw
             ? history::CsvOfRounds(shown.data.raw, shown.data.maps)
             : history::CsvOfRollups(shown.data.rollups, shown.data.maps);
}

std::string CsvNotSavedText(std::string_view path, std::string_view reason) {
  return "Не удалось сохранить " + std::string(path) + ": " + std::string(reason);
}

void HistoryView::ShowServer(const TServerAddress& server, std::string name) {
  server_ = server;
  name_ = std::move(name);
}

std::optional<HistoryRequest> HistoryView::RequestAt(std::int64_t now) const {
  // No server shown means nothing to ask for.
  if (!server_) return std::nullopt;
  return HistoryRequest{*server_, range_, now};
}

bool HistoryView::IsCurrent(const ServerHistory& answer) const {
  // Time plays no part: an answer for the same server and range asked at an earlier `now` still
  // counts as current.
  return server_ && answer.request.server == *server_ && answer.request.range == range_;
}

std::string HistoryView::Title() const {
  if (!server_) return kHistoryWindowTitle;
  // An empty name means the server has not answered, so its address stands in.
  return std::string(kHistoryWindowTitle) + " — " +
         (name_.empty() ? FormatAddressText(server_->ip, server_->port) : name_);
}

std::string HistoryView::Label() const {
  if (!server_) return {};
  const std::string address = FormatAddressText(server_->ip, server_->port);
  return name_.empty() ? address : name_ + " (" + address + ")";
}

std::string HistoryView::CsvFileName() const {
  return server_ ? history::CsvFileName(*server_, range_) : std::string();
}

}  // namespace drelmar
