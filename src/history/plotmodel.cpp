/*
 * Turns a range of history into a layout that painters only draw, and maps a pointer's column back
 * to a reading. LayOut reduces the players, the limit and, when asked, the ping over the frame's
 * columns through Reduce. It then sets the scales from the reduced maxima, picks a tick step, and
 * places the ticks on local-clock steps. It also finds the silent and gap runs and places the peak
 * and map marks with PlotFrame::ColumnOf, which repeats the reducer's column arithmetic. ShownFrom
 * chooses the frame's start beforehand, and ReadingAt goes from a column to its middle time, then
 * to the point that stands for it.
 */
#include "history/plotmodel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "platform/wallclock.h"
#include "text/plaintext.h"

namespace drelmar::history {

namespace {

// By tm_wday: Sunday first.
constexpr std::array<const char*, 7> kWeekdays = {"вс", "пн", "вт", "ср", "чт", "пт", "сб"};
constexpr char kSilent[] = "нет ответа";
constexpr char kNoData[] = "нет данных";
constexpr char kMs[] = " мс";
constexpr char kLeftOutPlayers[] = "—";

// A range that began before the first record is shown from a little before
// it: at least this much, or a share of the time shown.
constexpr std::int64_t kLeadSeconds = 30;
// A divisor: with the first point 6000 s before data.to the margin is 6000 / 20 = 300 s, which
// beats the 30 s floor.
constexpr std::int64_t kLeadShare = 20;  // of the time shown
// The plot never starts later than this before data.to, so even a point seconds old gets two
// minutes of width.
constexpr std::int64_t kShortestShown = 2 * 60;

// The time axis's steps; the shortest that leaves the labels room is taken.
constexpr std::array<std::int64_t, 12> kTickSteps = {
    60,           5 * 60,           15 * 60,          30 * 60,
    kHourSeconds, 3 * kHourSeconds, 6 * kHourSeconds, 12 * kHourSeconds,
    kDaySeconds,  2 * kDaySeconds,  5 * kDaySeconds,  7 * kDaySeconds};

// The players' scale reaches at least one, so that an empty server's line
// lies along the bottom rather than dividing by nothing.
constexpr double kMinPlayersScale = 1;

std::tm LocalTm(std::int64_t t) {
  return LocalCalendar(t);
}

// Two numbers, zero-padded to two digits, around a separator: (9, ':', 5) gives "09:05".
std::string Two(int a, char separator, int b) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%c%02d", a, separator, b);
  return text;
}

// The scale's top label: the top rounded up to a whole count.
std::string WholeText(double value) {
  // scale.top keeps its exact value while its label is rounded up: a top of 7.2 is labelled "8".
  return std::to_string(static_cast<long long>(std::ceil(value)));
}

// The top starts at `least` and rises to the largest max of any column holding a value in any
// series; an empty series, such as an unasked ping, leaves it at `least`.
PlotScale ScaleOver(std::initializer_list<const std::vector<PlotColumn>*> series, double least,
                    const char* unit) {
  PlotScale scale;
  scale.top = least;
  for (const std::vector<PlotColumn>* columns : series) {
    for (const PlotColumn& column : *columns) {
      if (column.has_value) scale.top = std::max(scale.top, column.max);
    }
  }
  scale.steps = {{scale.top, WholeText(scale.top) + unit}, {0, "0"}};
  return scale;
}

// The runs of columns `pick` holds.
template <typename Pick>
std::vector<ColumnRun> RunsOf(const std::vector<PlotColumn>& columns, Pick pick) {
  // A single pass: each run starts at a picked column and extends while `pick` holds; picks at 2,
  // 3, 4 and 7 give {2, 5} and {7, 8}.
  std::vector<ColumnRun> runs;
  const int count = static_cast<int>(columns.size());
  for (int c = 0; c < count;) {
    if (!pick(columns[static_cast<std::size_t>(c)])) {
      ++c;
      continue;
    }
    int end = c;
    while (end < count && pick(columns[static_cast<std::size_t>(end)])) ++end;
    runs.push_back({c, end});
    c = end;
  }
  return runs;
}

// Needs a non-empty frame, or the division is by zero. Over 86400 s and 800 columns, 1 h spans 33
// columns and 3 h spans 100, so 3 h is taken with a spacing of 64; if no step fits, the longest is
// used.
std::int64_t TickStepFor(const PlotFrame& frame, int min_spacing) {
  const double per_second =
      static_cast<double>(frame.columns) / static_cast<double>(frame.to - frame.from);
  for (const std::int64_t step : kTickSteps) {
    if (static_cast<double>(step) * per_second >= min_spacing) return step;
  }
  return kTickSteps.back();
}

std::vector<PlotTick> TicksOf(const PlotFrame& frame, std::int64_t step) {
  std::vector<PlotTick> ticks;
  // On whole steps of the local clock as it stood at the start.
  const std::int64_t offset = LocalOffsetFromUtc(frame.from);
  // Shifted into local time, floored to the step, shifted back, and one step added so the first
  // tick lies after `from`. The offset is taken once at `from`, so after a clock change inside the
  // frame the ticks stay on the old clock's whole steps.
  for (std::int64_t t = BucketStart(frame.from + offset, step) - offset + step; t < frame.to;
       t += step) {
    const std::tm local = LocalTm(t);
    // tm_mon counts from 0, hence the + 1 in the day.month label.
    ticks.push_back({frame.ColumnOf(t), t,
                     step < kDaySeconds ? Two(local.tm_hour, ':', local.tm_min)
                                        : Two(local.tm_mday, '.', local.tm_mon + 1)});
  }
  return ticks;
}

std::string FiguresText(const PointTexts& texts) {
  // An unanswered point reads as the silent text alone, without figures.
  if (!texts.answered) return kSilent;
  std::string players = texts.players;
  // Only a rollup carries an average, so a raw round shows just its count.
  if (texts.average) players += " (в среднем " + *texts.average + ")";
  return "игроков " + players + "/" + texts.limit + ", пинг " + texts.ping;
}

}  // namespace

// Fixed notation with one decimal, then the point turned into a comma: 34.5 gives "34,5".
std::string DecimalText(double value) {
  // to_chars, not printf: the window's locale must not choose the point.
  char number[32];
  const auto end =
      std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 1).ptr;
  std::string text(number, end);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string LocalTimeText(std::int64_t t) {
  const std::tm local = LocalTm(t);
  char text[32];
  // tm_wday % 7 keeps the index inside the seven-entry table.
  std::snprintf(text, sizeof text, "%s %02d.%02d %02d:%02d", kWeekdays[local.tm_wday % 7],
                local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min);
  return text;
}

PointTexts TextsOf(const RawRound& round) {
  PointTexts texts;
  // No answer: the defaults stay, with answered false and every text empty.
  if (!round.answer) return texts;
  texts.answered = true;
  texts.players = std::to_string(round.answer->players);
  texts.limit = std::to_string(round.answer->max_players);
  texts.ping = std::to_string(round.answer->ping_ms) + kMs;
  return texts;
}

PointTexts TextsOf(const Rollup& rollup) {
  PointTexts texts;
  if (rollup.answered == 0) return texts;
  texts.answered = true;
  // Every count of the bucket may have been left out as out of bounds.
  if (rollup.players_counted() == 0) {
    texts.players = kLeftOutPlayers;
  } else {
    // The bucket's lowest and highest counts joined by an en dash, as "3–7".
    texts.players = std::to_string(rollup.players_min) + "–" + std::to_string(rollup.players_max);
    // players_average is dereferenced only here, where at least one count was kept.
    texts.average = DecimalText(*rollup.players_average());
  }
  texts.limit = std::to_string(rollup.max_players);
  texts.ping = DecimalText(*rollup.ping_average()) + kMs;
  return texts;
}

std::size_t PointCount(const RangeData& data) {
  // The resolution alone picks the vector; the other one is ignored even if it holds data.
  return data.resolution == Resolution::kRaw ? data.raw.size() : data.rollups.size();
}

std::int64_t PointTime(const RangeData& data, std::size_t index) {
  return data.resolution == Resolution::kRaw ? data.raw[index].t : data.rollups[index].t;
}

PointTexts PointTextsAt(const RangeData& data, std::size_t index) {
  return data.resolution == Resolution::kRaw ? TextsOf(data.raw[index])
                                             : TextsOf(data.rollups[index]);
}

// The first point comes from the rollups when both vectors hold some. Example: from = to - 86400
// and first = to - 3600 give a margin of max(30, 180) = 180. The result is min(to - 3780, to -
// 120) = to - 3780, which is above `from`.
std::int64_t ShownFrom(const RangeData& data) {
  std::optional<std::int64_t> first;
  if (!data.raw.empty()) first = data.raw.front().t;
  if (!data.rollups.empty()) first = data.rollups.front().t;
  if (!first || *first <= data.from) return data.from;
  const std::int64_t margin = std::max(kLeadSeconds, (data.to - *first) / kLeadShare);
  const std::int64_t shown = std::min(*first - margin, data.to - kShortestShown);
  return std::max(data.from, shown);
}

// Uses a fractional column width: from 0 to 1000 over 300 columns each column is 3.33 s wide, and
// t = 500 falls in column 150. The clamp puts anything outside the frame at -1 or `columns`.
int PlotFrame::ColumnOf(std::int64_t t) const {
  // The reducer's own arithmetic, so that a mark and the values of its
  // moment share a column even where the division is inexact.
  const double width = static_cast<double>(to - from) / columns;
  const double c = std::floor(static_cast<double>(t - from) / width);
  return static_cast<int>(std::clamp(c, -1.0, static_cast<double>(columns)));
}

std::int64_t PlotFrame::TimeAt(int column) const {
  const double span = static_cast<double>(to - from);
  // The middle is truncated to whole seconds: column 0 of that frame gives 0 + 1.67, so 1.
  return from + static_cast<std::int64_t>((column + 0.5) * span / columns);
}

PlotModel LayOut(const RangeData& data, const std::optional<Peak>& peak, const PlotFrame& frame,
                 const PlotOptions& options) {
  PlotModel model;
  model.frame = frame;
  model.banded = data.resolution != Resolution::kRaw;
  // An empty frame returns with only the frame and `banded` set; this also keeps TickStepFor from
  // dividing by zero.
  if (frame.empty()) return model;
  model.players = Reduce(data, Series::kPlayers, frame.from, frame.to, frame.columns);
  model.limit = Reduce(data, Series::kMaxPlayers, frame.from, frame.to, frame.columns);
  // Left empty when the ping is not asked; ScaleOver then leaves the ping scale at kMinPingScale.
  if (options.ping) model.ping = Reduce(data, Series::kPing, frame.from, frame.to, frame.columns);
  model.players_scale = ScaleOver({&model.players, &model.limit}, kMinPlayersScale, "");
  model.ping_scale = ScaleOver({&model.ping}, kMinPingScale, kMs);

  // value_or evaluates TickStepFor even when a step is given, which is harmless because the frame
  // is non-empty here.
  model.tick_step = options.tick_step.value_or(TickStepFor(frame, options.min_tick_spacing));
  model.ticks = TicksOf(frame, model.tick_step);
  // Both the silent runs and the gap runs are read from the players' columns only.
  model.silent = RunsOf(model.players, [](const PlotColumn& c) { return c.silent; });
  model.gaps = RunsOf(model.players, [](const PlotColumn& c) { return c.gap(); });

  // Only a peak inside [from, to) is marked, and its column is clamped into the frame at both
  // ends.
  if (peak && peak->t >= frame.from && peak->t < frame.to) {
    model.peak = PeakMark{std::clamp(frame.ColumnOf(peak->t), 0, frame.columns - 1), peak->players,
                          std::to_string(peak->players)};
  }
  // The event before `from` that the reader adds for the map in force fails the range check, so it
  // never becomes a mark.
  for (const Event& change : data.maps) {
    if (change.t < frame.from || change.t >= frame.to) continue;
    const int column = frame.ColumnOf(change.t);
    // Duplicates are dropped only against the last mark, which is enough because the events come
    // in time order and ColumnOf never decreases with time.
    if (model.map_marks.empty() || model.map_marks.back() != column) {
      model.map_marks.push_back(column);
    }
  }
  return model;
}

std::string ReadingAt(const RangeData& data, const PlotFrame& frame, int column) {
  if (frame.empty() || column < 0 || column >= frame.columns) return {};
  const std::int64_t t = frame.TimeAt(column);
  // Whole seconds per column, at least 1, so a frame with more columns than seconds still gets a
  // window.
  const std::int64_t column_span =
      std::max<std::int64_t>(1, (frame.to - frame.from) / frame.columns);
  std::optional<std::int64_t> at;
  PointTexts texts;
  if (data.resolution == Resolution::kRaw) {
    const auto& raw = data.raw;
    const std::int64_t column_start = t - column_span / 2;
    const auto by_time = [](const RawRound& r, std::int64_t when) { return r.t < when; };
    // lower_bound needs the raw rounds ordered by time, as the reader returns them.
    const auto first_in = std::lower_bound(raw.begin(), raw.end(), column_start, by_time);
    // An unanswered round counts as -1, so any answered round beats it; on a tie the earliest
    // round in the window is kept.
    const auto players = [](const RawRound& r) { return r.answer ? r.answer->players : -1; };
    const RawRound* best = nullptr;
    for (auto it = first_in; it != raw.end() && it->t < column_start + column_span; ++it) {
      if (!best || players(*it) > players(*best)) best = &*it;
    }
    if (!best && first_in != raw.begin()) {
      const RawRound& before = *std::prev(first_in);
      // With an empty window the previous round is used while t is within two of its beats: a
      // round 100 s back with a 60 s beat stands, since 100 ≤ 120.
      if (t - before.t <= 2 * before.beat_s) best = &before;
    }
    if (best) {
      at = best->t;
      texts = TextsOf(*best);
    }
  } else {
    // A linear scan in which the last rollup covering t wins.
    for (const Rollup& rollup : data.rollups) {
      if (rollup.t <= t && t < rollup.t + rollup.span) {
        at = rollup.t;
        texts = TextsOf(rollup);
      }
    }
  }
  // Without a point the reading shows the column's middle time; otherwise it shows the point's own
  // time.
  if (!at) return LocalTimeText(t) + " — " + kNoData;
  std::string reading = LocalTimeText(*at) + " — " + FiguresText(texts);
  // The map in force at the point's time, with colour codes stripped; the map clause is left out
  // when the text is empty.
  const std::string map = PlainText(TextAt(data.maps, *at));
  if (!map.empty()) reading += ", карта " + map;
  return reading;
}

}  // namespace drelmar::history
