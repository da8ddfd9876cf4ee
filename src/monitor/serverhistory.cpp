/*
 * Builds history rounds from the rows and reads one server's history off the window's thread.
 * HistoryFetcher keeps a single worker that takes the latest request, reads it through
 * ReadServerHistory and hands each result to done on that worker. Requests made while one is being
 * read replace each other, so only the newest waiting one runs. PeakText and AverageText turn the
 * figures into the dialog's labels.
 */
#include "monitor/serverhistory.h"

#include <utility>

#include "history/plotmodel.h"

namespace drelmar {

namespace {

constexpr char kNoData[] = "нет данных";

}  // namespace

history::Round HistoryRoundOfRows(std::span<const TServerInfo> rows, std::int64_t t,
                                  std::int32_t beat_s) {
  history::Round round;
  round.t = t;
  round.beat_s = beat_s;
  round.samples.reserve(rows.size());
  for (const TServerInfo& row : rows) round.samples.push_back(history::SampleOf(row));
  return round;
}

bool ReadServerHistory(history::Reader& reader, const HistoryRequest& request, ServerHistory* out) {
  *out = ServerHistory{};
  out->request = request;
  // On failure the result holds only the request and the reader's error, and the rollups are not
  // tried.
  if (!reader.Range(request.server, request.range, request.now, &out->data)) {
    out->error = reader.error();
    return false;
  }
  const history::RangeFigures figures = history::FiguresOf(out->data);
  out->peak = figures.peak;
  out->average = figures.average;
  std::vector<history::Rollup> hourly;
  if (!reader.Rollups(request.server, history::Resolution::kHour,
                      request.now - history::kBusyHoursDays * history::kDaySeconds, request.now + 1,
                      &hourly)) {
    out->error = reader.error();
    return false;
  }
  out->busy = history::BusiestHours(hourly);
  return true;
}

std::string PeakText(const std::optional<history::Peak>& peak) {
  if (!peak) return std::string("Пик: ") + kNoData;
  return "Пик: " + std::to_string(peak->players) + " (" + LocalTimeText(peak->t) + ")";
}

std::string AverageText(const std::optional<double>& average) {
  if (!average) return std::string("В среднем: ") + kNoData;
  return "В среднем: " + history::DecimalText(*average);
}

HistoryFetcher::HistoryFetcher(std::string path, std::function<void(ServerHistory)> done)
    : path_(std::move(path)), done_(std::move(done)) {}

HistoryFetcher::~HistoryFetcher() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Run sees stopping_ under the lock and returns at its next wait, so the join ends once any read
  // in progress is done.
  if (thread_.joinable()) thread_.join();
}

void HistoryFetcher::Fetch(const HistoryRequest& request) {
  {
    const std::lock_guard lock(mutex_);
    pending_ = request;
    // The worker starts with the first request; until then no thread exists.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void HistoryFetcher::Run() {
  for (;;) {
    HistoryRequest request;
    {
      std::unique_lock lock(mutex_);
      // Stopping wins over a waiting request.
      wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      request = *pending_;
      pending_.reset();
    }
    ServerHistory result;
    result.request = request;
    if (!reader_) reader_ = history::Reader::Open(path_, &result.error);
    // A failed read may mean the file was moved aside and started anew:
    // the next request opens it again.
    if (reader_ && !ReadServerHistory(*reader_, request, &result)) reader_.reset();
    done_(std::move(result));
  }
}

}  // namespace drelmar
