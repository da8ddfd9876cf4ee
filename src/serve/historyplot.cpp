#include "serve/historyplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

#include "history/plotmodel.h"
#include "history/summary.h"
#include "platform/wallclock.h"

namespace drelmar {

namespace {

using history::PlotColumn;

// The pictures' sizes: a sparkline as tall as a table row, and a plot as
// wide as a page's column. The plot's margins hold the axis labels.
constexpr PlotBox kSparkBox{120, 24};
constexpr PlotBox kFullBox{720, 220};
constexpr int kFullLeft = 44;
constexpr int kFullRight = 8;
constexpr int kFullTop = 8;
constexpr int kFullBottom = 22;

// Colours on the page's black: the players green as the table's rows, the
// player limit faint, a silent stretch dark red.
constexpr char kBackground[] = "#0c0c0c";
constexpr char kPlayersColour[] = "#4cff4c";
constexpr char kLimitColour[] = "#2f6b2f";
constexpr char kSilentColour[] = "#6b1f1f";
constexpr char kAxisColour[] = "#808080";
constexpr char kMapMarkColour[] = "#8cc8ff";
constexpr char kLabelColour[] = "#c0c0c0";
constexpr char kFont[] = "DejaVu Sans, Verdana, sans-serif";
constexpr int kFontSize = 11;
constexpr char kNoData[] = "нет данных";

// The axis ticks of each range: every 6 hours of a day, every day of a
// week, every 5 days of a month, on the exporter's local clock.
std::int64_t TickStep(history::HistoryRange range) {
  switch (range) {
    case history::HistoryRange::k24h:
      return 6 * history::kHourSeconds;
    case history::HistoryRange::k7d:
      return history::kDaySeconds;
    default:
      return 5 * history::kDaySeconds;
  }
}

std::tm LocalTm(std::int64_t t) {
  return LocalCalendar(t);
}

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// A path through the values of `columns`, one pixel column each from
// `left`: a vertical stroke from a column's minimum to its maximum, joined
// to the next column where the line goes on, and a lone value as a dot.
std::string LinePath(std::span<const PlotColumn> columns, int left, double top, double height,
                     double scale) {
  std::string path;
  auto y = [&](double value) { return Format("%.1f", top + height - value * scale); };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const PlotColumn& column = columns[i];
    if (!column.has_value) continue;
    const std::string x = std::to_string(left + static_cast<int>(i)) + ".5";
    const bool joined = column.line_in && i > 0 && columns[i - 1].has_value;
    path += (joined ? "L" : "M") + x + " " + y(column.max);
    if (column.min != column.max) {
      path += "L" + x + " " + y(column.min);
    } else if (column.point()) {
      // A lone value is a pixel tall, so it shows.
      path += "L" + x + " " + Format("%.1f", top + height - column.min * scale - 1);
    }
  }
  return path;
}

}  // namespace

std::optional<PlotSize> ParsePlotSize(std::string_view name) {
  if (name == "spark") return PlotSize::kSpark;
  if (name == "full") return PlotSize::kFull;
  return std::nullopt;
}

PlotBox PlotBoxOf(PlotSize size) {
  return size == PlotSize::kSpark ? kSparkBox : kFullBox;
}

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out += byte < 0x20 || byte == 0x7F ? ' ' : static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence is copied whole when it is well formed (no overlong
    // form, no surrogate, nothing past U+10FFFF); anything else is U+FFFD.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    bool ok = length != 0 && byte <= 0xF4 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (ok && length >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      ok = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0) &&
           !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string LocalMinute(std::int64_t t) {
  const std::tm local = LocalTm(t);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string PeakAndAverage(const history::RangeData& data) {
  const history::RangeFigures figures = history::FiguresOf(data);
  if (!figures.peak || !figures.average) return "no answer in this range";
  return "peak " + std::to_string(figures.peak->players) + " (" + LocalMinute(figures.peak->t) +
         "), average " + Format("%.1f", *figures.average);
}

std::string HistorySvg(const history::RangeData& data, PlotSize size, std::string_view label) {
  const PlotBox box = PlotBoxOf(size);
  const bool full = size == PlotSize::kFull;
  const int left = full ? kFullLeft : 0;
  const int top = full ? kFullTop : 1;
  const int width = box.width - left - (full ? kFullRight : 0);
  const int height = box.height - top - (full ? kFullBottom : 1);
  const bool empty = data.raw.empty() && data.rollups.empty();
  const std::string range = std::string(history::RangeName(data.range));

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(box.width) + "\" height=\"" + std::to_string(box.height) +
                    "\" viewBox=\"0 0 " + std::to_string(box.width) + " " +
                    std::to_string(box.height) + "\" role=\"img\">";
  const std::string name = EscapeMarkup(label);
  svg += "<title>" + name + ", " + range + ": " +
         (empty ? std::string(kNoData) : EscapeMarkup(PeakAndAverage(data))) + "</title>";
  svg += "<desc>Players of " + name + " over " + range + ": " +
         (empty ? "no rounds recorded yet" : EscapeMarkup(PeakAndAverage(data))) +
         ". A dark red band is a stretch without an answer; an empty stretch had no rounds.</desc>";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(kBackground) + "\"/>";
  const std::string text_attributes = "font-family=\"" + std::string(kFont) + "\" font-size=\"" +
                                      std::to_string(kFontSize) + "\" fill=\"" +
                                      std::string(kLabelColour) + "\"";
  if (empty) {
    svg += "<text x=\"50%\" y=\"50%\" text-anchor=\"middle\" dominant-baseline=\"middle\" " +
           text_attributes + ">" + kNoData + "</text></svg>\n";
    return svg;
  }

  history::PlotOptions options;
  options.ping = false;
  options.tick_step = TickStep(data.range);
  const history::PlotModel model =
      history::LayOut(data, std::nullopt, {data.from, data.to, width}, options);
  const double scale = height / model.players_scale.top;

  // Silent stretches first, so the line drawn over them stays whole.
  for (const history::ColumnRun& run : model.silent) {
    svg += "<rect x=\"" + std::to_string(left + run.first) + "\" y=\"" + std::to_string(top) +
           "\" width=\"" + std::to_string(run.end - run.first) + "\" height=\"" +
           std::to_string(height) + "\" fill=\"" + kSilentColour + "\"/>";
  }
  if (full) {
    // The axes, the scale and the time ticks.
    svg += "<path d=\"M" + std::to_string(left) + " " + std::to_string(top) + "V" +
           std::to_string(top + height) + "H" + std::to_string(left + width) +
           "\" fill=\"none\" stroke=\"" + kAxisColour + "\" stroke-width=\"1\"/>";
    for (const history::ScaleStep& step : model.players_scale.steps) {
      // The top's label hangs under the top; 0 stands on the axis.
      const int y = step.value > 0 ? top + kFontSize : top + height;
      svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(y) +
             "\" text-anchor=\"end\" " + text_attributes + ">" + step.label + "</text>";
    }
    for (const history::PlotTick& tick : model.ticks) {
      const int x = left + tick.column;
      svg += "<path d=\"M" + std::to_string(x) + ".5 " + std::to_string(top + height) + "v4\" " +
             "stroke=\"" + kAxisColour + "\" stroke-width=\"1\"/><text x=\"" + std::to_string(x) +
             "\" y=\"" + std::to_string(box.height - 4) + "\" text-anchor=\"middle\" " +
             text_attributes + ">" + tick.label + "</text>";
    }
    // A map change is a mark under the axis; one a column at most, so a map
    // that flips at every round cannot grow the picture.
    std::string marks;
    for (const int column : model.map_marks) {
      marks +=
          "M" + std::to_string(left + column) + ".5 " + std::to_string(top + height - 5) + "v5";
    }
    if (!marks.empty()) {
      svg += "<path d=\"" + marks + "\" stroke=\"" + kMapMarkColour + "\" stroke-width=\"1\"/>";
    }
    const std::string limit_path = LinePath(model.limit, left, top, height, scale);
    if (!limit_path.empty()) {
      svg += "<path d=\"" + limit_path + "\" fill=\"none\" stroke=\"" + kLimitColour +
             "\" stroke-width=\"1\" stroke-dasharray=\"3 3\"/>";
    }
  }
  const std::string line = LinePath(model.players, left, top, height, scale);
  if (!line.empty()) {
    svg += "<path d=\"" + line + "\" fill=\"none\" stroke=\"" + kPlayersColour +
           "\" stroke-width=\"" + (full ? "1.5" : "1") + "\" stroke-linejoin=\"round\"/>";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace drelmar
