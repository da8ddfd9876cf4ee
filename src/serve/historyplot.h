// The players of one server over a range, drawn on the exporter as SVG for
// the status page: a picture of fixed pixel width drawn from the plot's
// layout (history/plotmodel.h), as the window's plot is, so that its bytes
// do not grow with the rounds kept.
// A silent stretch is a marked band, a gap is left empty, and neither is a
// line down to zero. The picture is loaded as an image under the page's
// security policy: it carries no script and no style sheet, only
// presentation attributes, and every server text in it is escaped.
#ifndef DRELMAR_SERVE_HISTORYPLOT_H_
#define DRELMAR_SERVE_HISTORYPLOT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/reader.h"

namespace drelmar {

// A sparkline for a row of the table, or a plot of its own page.
enum class PlotSize { kSpark, kFull };

// "spark" or "full"; none for any other text.
std::optional<PlotSize> ParsePlotSize(std::string_view name);

// The picture's pixels, fixed whatever the range holds.
struct PlotBox {
  int width = 0;
  int height = 0;
};
PlotBox PlotBoxOf(PlotSize size);

// The SVG document of `data` (players, with the player limit faint behind
// them), titled with `label` (the server's name as plain UTF-8, or its
// address) and described with the peak and the average. With no round in
// the range it is a "нет данных" picture of the same size.
std::string HistorySvg(const history::RangeData& data, PlotSize size, std::string_view label);

// `text` fit to stand in XML or HTML text and attribute values: markup
// characters as entities, control characters as spaces, and bytes that are
// no UTF-8 as U+FFFD.
std::string EscapeMarkup(std::string_view text);

// The peak and average line of a range under its plot: "peak 14
// (2026-12-15 21:00), average 6.3", times in the exporter's local time;
// "no answer in this range" when none was answered.
std::string PeakAndAverage(const history::RangeData& data);

// `t` as "2026-12-15 21:00" in the exporter's local time.
std::string LocalMinute(std::int64_t t);

}  // namespace drelmar

#endif  // DRELMAR_SERVE_HISTORYPLOT_H_
