// The history plot for assistive technology: a table with a row for each
// point of the range (a round, or an hour's or a day's rollup) and the
// columns time, players, ping and map, as a person reads the plot.
#ifndef DRELMAR_UI_HISTORYPLOTACCESSIBLE_H_
#define DRELMAR_UI_HISTORYPLOTACCESSIBLE_H_

#include <QString>

#include "monitor/serverhistory.h"

class QWidget;

namespace drelmar {

// The table's columns.
inline constexpr int kHistoryTableColumns = 4;

// The table's rows: one a point of `history`'s range.
int HistoryTableRows(const ServerHistory& history);
// The heading of `column`: "время", "игроки", "пинг", "карта".
QString HistoryTableHeading(int column);
// What cell (`row`, `column`) reads, as "пт 12.05 21:00", "7/16" (a
// rollup's "3–9/16"), "34 мс" and the plain map; "нет ответа" in the
// players and ping of a silent point. Empty outside the table.
QString HistoryTableCell(const ServerHistory& history, int row, int column);

// Makes `plot`, which draws `history`, answer as that table. Call once
// before the plot is first asked for; `history` must outlive `plot`.
void MakeHistoryPlotAccessible(QWidget* plot, const ServerHistory& history);

// Tells assistive technology that the plot's table was read anew.
void AnnounceHistoryChanged(QWidget* plot);

}  // namespace drelmar

#endif  // DRELMAR_UI_HISTORYPLOTACCESSIBLE_H_
