// The monitor's side of the history: the round it has just ended as the
// history keeps it, what the history window shows of one server, read off
// the window's thread, and the texts under the plot. No Qt: the window
// draws and posts what this gives.
#ifndef DRELMAR_MONITOR_SERVERHISTORY_H_
#define DRELMAR_MONITOR_SERVERHISTORY_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "history/plotmodel.h"
#include "history/reader.h"
#include "history/records.h"
#include "history/summary.h"
#include "polling/serverinfo.h"

namespace drelmar {

// The round that ended with `rows` at `t` (Unix seconds), asked under the
// beat of `beat_s` seconds (0: the beat is off, the round was asked by
// hand). Each row is its answering server's, so a broadcast entry's answers
// are each under their own address; a silent row is "no answer".
history::Round HistoryRoundOfRows(std::span<const TServerInfo> rows, std::int64_t t,
                                  std::int32_t beat_s);

// What the history window asks for: one server's range up to `now`.
struct HistoryRequest {
  TServerAddress server;
  history::HistoryRange range = history::HistoryRange::k24h;
  std::int64_t now = 0;
  friend bool operator==(const HistoryRequest&, const HistoryRequest&) = default;
};

// What the window shows for a request.
struct ServerHistory {
  HistoryRequest request;
  std::string error;  // why nothing could be read; empty when it was
  history::RangeData data;
  std::optional<history::Peak> peak;
  std::optional<double> average;  // over the answered rounds
  history::BusyHours busy;        // over the last kBusyHoursDays before `now`
};

// Reads `request` through `reader`. Returns false with out->error set when
// a read failed; out->request is set either way.
bool ReadServerHistory(history::Reader& reader, const HistoryRequest& request, ServerHistory* out);

// "пт 12.05 21:00": `t` in local time, as the plot reads it.
using history::LocalTimeText;
// "Пик: 14 (пт 12.05 21:00)"; "Пик: нет данных" without an answered round.
std::string PeakText(const std::optional<history::Peak>& peak);
// "В среднем: 6,3", with a decimal comma; "В среднем: нет данных" without
// an answered round.
std::string AverageText(const std::optional<double>& average);

// Reads the history for the window on a thread of its own, with a Reader
// of its own, so that a slow or locked file never holds the window up. Only
// the latest request waiting is read: one made while another is read
// replaces any that waits.
class HistoryFetcher {
 public:
  // `done` runs on the fetcher's thread with each result. The thread and
  // the file are opened at the first Fetch; a file that cannot be opened
  // yet (no round recorded so far) is tried again at the next one.
  HistoryFetcher(std::string path, std::function<void(ServerHistory)> done);
  // Waits for a read under way to end.
  ~HistoryFetcher();
  HistoryFetcher(const HistoryFetcher&) = delete;
  HistoryFetcher& operator=(const HistoryFetcher&) = delete;

  // Queues `request`; never waits on the disk.
  void Fetch(const HistoryRequest& request);

 private:
  void Run();

  const std::string path_;
  const std::function<void(ServerHistory)> done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<HistoryRequest> pending_;
  bool stopping_ = false;
  std::unique_ptr<history::Reader> reader_;  // the thread's alone
  std::thread thread_;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_SERVERHISTORY_H_
