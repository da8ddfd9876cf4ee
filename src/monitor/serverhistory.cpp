#include "monitor/serverhistory.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/wallclock.h"

namespace drelmar {

namespace {

// By tm_wday: Sunday first.
constexpr std::array<const char*, 7> kWeekdays = {"вс", "пн", "вт", "ср", "чт", "пт", "сб"};
constexpr char kNoData[] = "нет данных";

}  // namespace

history::Round HistoryRoundOf(std::span<const TServerInfo> rows, std::int64_t t,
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
  if (!reader.Range(request.server, request.range, request.now, &out->data)) {
    out->error = reader.error();
    return false;
  }
  if (out->data.resolution == history::Resolution::kRaw) {
    out->peak = history::PeakOf(out->data.raw);
    out->average = history::AverageOf(out->data.raw);
  } else {
    out->peak = history::PeakOf(out->data.rollups);
    out->average = history::AverageOf(out->data.rollups);
  }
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

std::string LocalTimeText(std::int64_t t) {
  const std::tm local = LocalCalendar(t);
  char text[32];
  std::snprintf(text, sizeof text, "%s %02d.%02d %02d:%02d", kWeekdays[local.tm_wday % 7],
                local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min);
  return text;
}

std::string PeakText(const std::optional<history::Peak>& peak) {
  if (!peak) return std::string("Пик: ") + kNoData;
  return "Пик: " + std::to_string(peak->players) + " (" + LocalTimeText(peak->t) + ")";
}

std::string AverageText(const std::optional<double>& average) {
  if (!average) return std::string("В среднем: ") + kNoData;
  // to_chars, not printf: the window's locale must not choose the point.
  char number[32];
  const auto end =
      std::to_chars(number, number + sizeof number, *average, std::chars_format::fixed, 1).ptr;
  std::string text(number, end);
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return "В среднем: " + text;
}

HistoryFetcher::HistoryFetcher(std::string path, std::function<void(ServerHistory)> done)
    : path_(std::move(path)), done_(std::move(done)) {}

HistoryFetcher::~HistoryFetcher() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void HistoryFetcher::Fetch(const HistoryRequest& request) {
  {
    const std::lock_guard lock(mutex_);
    pending_ = request;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void HistoryFetcher::Run() {
  for (;;) {
    HistoryRequest request;
    {
      std::unique_lock lock(mutex_);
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
