// The history window's drawings for assistive technology, each as a table
// that reads as a person reads the drawing: the plot with a row for each
// point of the range (a round, or an hour's or a day's rollup) and the
// columns time, players, ping and map; the busiest hours with a row for
// each weekday, Monday first, and a column for each hour of the day.
#ifndef DRELMAR_UI_HISTORYPLOTACCESSIBLE_H_
#define DRELMAR_UI_HISTORYPLOTACCESSIBLE_H_

#include <QString>

#include "history/summary.h"
#include "monitor/serverhistory.h"

class QWidget;

namespace drelmar {

// The plot's columns.
inline constexpr int kHistoryTableColumns = 4;

// The plot's rows: one a point of `history`'s range.
int HistoryTableRows(const ServerHistory& history);
// The heading of `column`: "время", "игроки", "пинг", "карта".
QString HistoryTableHeading(int column);
// What cell (`row`, `column`) reads, as "пт 12.05 21:00", "7/16" (a
// rollup's "3–9/16"), "34 мс" and the plain map; "нет ответа" in the
// players and ping of a silent point. Empty outside the table.
QString HistoryTableCell(const ServerHistory& history, int row, int column);

// The busiest hours' table: 7 weekdays by 24 hours.
inline constexpr int kBusyHoursRows = 7;
inline constexpr int kBusyHoursColumns = 24;
// The heading of hour `hour` of the day: "0:00" to "23:00".
QString BusyHoursHeading(int hour);
// What the cell of weekday `day` (0 Monday) and `hour` reads: the average
// players then, as "4,6"; "нет данных" where no round of that hour was
// answered. Empty outside the table.
QString BusyHoursCell(const history::BusyHours& busy, int day, int hour);

// Makes `plot`, which draws `history`, answer as the plot's table. Call
// once before the plot is first asked for; `history` must outlive `plot`.
void MakeHistoryPlotAccessible(QWidget* plot, const ServerHistory& history);
// Makes `strip`, which draws `busy`, answer as the busiest hours' table,
// each row described by its weekday ("пн"). The same conditions.
void MakeBusyHoursAccessible(QWidget* strip, const history::BusyHours& busy);

// Tells assistive technology that the table of `drawing` (a plot or a
// strip made accessible above) was read anew.
void AnnounceHistoryChanged(QWidget* drawing);

}  // namespace drelmar

#endif  // DRELMAR_UI_HISTORYPLOTACCESSIBLE_H_
