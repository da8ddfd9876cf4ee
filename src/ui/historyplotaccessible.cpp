/*
 * Exposes the history window's drawings to assistive technology as read-only tables. A registry
 * maps each drawing to a table source made of functions, and a factory installed on first use
 * builds a table interface for any registered widget. Cells are made lazily, registered with Qt
 * and deleted with their table. Every count and text is asked of the source at each query, so the
 * tables follow the history as it is read anew. A drawing must be registered before Qt builds its
 * interface, or the interface it already has is discarded.
 */
#include "ui/historyplotaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "history/plotmodel.h"
#include "text/plaintext.h"
#include "ui/historyplotpainter.h"

namespace drelmar {

namespace {

// Indexed by column number, in the order HistoryTableCell uses for its switch.
constexpr std::array<const char*, kHistoryTableColumns> kHeadings = {"время", "игроки", "пинг",
                                                                     "карта"};
// In the players and ping columns of an unanswered point; kNoData fills a busy-hours cell that has
// no value.
constexpr char kSilent[] = "нет ответа";
constexpr char kNoData[] = "нет данных";

// What a drawing reads as a table, asked anew each time: the data it is
// made from changes with each read of the history.
struct TableSource {
  // Fixed for a source; the row count is a function because it changes with each read.
  int columns = 0;
  std::function<int()> rows;
  std::function<QString(int)> columnHeading;
  // May be empty, as for the plot, in which case rowDescription gives an empty text.
  std::function<QString(int)> rowHeading;
  std::function<QString(int, int)> cell;
};

// Keyed by widget; sources are shared so tables and cells made earlier keep theirs after the entry
// is removed.
QHash<const QObject*, std::shared_ptr<const TableSource>>& Tables() {
  static QHash<const QObject*, std::shared_ptr<const TableSource>> tables;
  return tables;
}

class TableCellAccessible final : public QAccessibleInterface,
                                  public QAccessibleTableCellInterface {
 public:
  TableCellAccessible(QAccessibleInterface* table, std::shared_ptr<const TableSource> source,
                      int row, int column)
      : table_(table), source_(std::move(source)), row_(row), column_(column) {}

  // Once the rows fall to `row_` or below after a new read, the cell reports itself invalid.
  bool isValid() const override { return row_ < source_->rows(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return table_->window(); }
  QAccessibleInterface* parent() const override { return table_; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessible::Role role() const override { return QAccessible::Cell; }
  QAccessible::State state() const override { return {}; }
  QRect rect() const override { return {}; }
  void setText(QAccessible::Text, const QString&) override {}
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return {};
    return source_->cell(row_, column_);
  }
  // Only the table cell interface is offered; any other request gets null.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableCellInterface) {
      return static_cast<QAccessibleTableCellInterface*>(this);
    }
    return nullptr;
  }

  bool isSelected() const override { return false; }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return column_; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return table_; }

 private:
  QAccessibleInterface* table_;
  std::shared_ptr<const TableSource> source_;
  int row_;
  int column_;
};

class TableAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  TableAccessible(QWidget* drawing, std::shared_ptr<const TableSource> source)
      : QAccessibleWidget(drawing, QAccessible::Table), source_(std::move(source)) {}
  // Deletes every cell this table registered, since the registry holds them until told otherwise.
  ~TableAccessible() override {
    for (QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // Children are all the cells, row by row: with 4 columns, child 9 is row 2, column 1.
  int childCount() const override { return rowCount() * columnCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    return cellAt(index / columnCount(), index % columnCount());
  }
  // Finds only cells already made; the hash key is the same row-major index that child() takes.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (auto it = cells_.begin(); it != cells_.end(); ++it) {
      if (QAccessible::accessibleInterface(*it) == child) return it.key();
    }
    return -1;
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  // Bounds are read from the source each call, so a shrunk history gives null rather than a stale
  // cell.
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    // Row-major: row 3, column 2 of 4 columns gives index 14.
    const int index = row * columnCount() + column;
    auto it = cells_.find(index);
    if (it == cells_.end()) {
      // Registered, so the cell outlives this call and goes with the table.
      auto* cell =
          new TableCellAccessible(const_cast<TableAccessible*>(this), source_, row, column);
      it = cells_.insert(index, QAccessible::registerAccessibleInterface(cell));
    }
    return QAccessible::accessibleInterface(*it);
  }
  int selectedCellCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  QString columnDescription(int column) const override { return source_->columnHeading(column); }
  QString rowDescription(int row) const override {
    return source_->rowHeading ? source_->rowHeading(row) : QString();
  }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  int columnCount() const override { return source_->columns; }
  int rowCount() const override { return source_->rows(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  std::shared_ptr<const TableSource> source_;
  // Mutable so the const cellAt can fill it; maps row-major index to registered cell id.
  mutable QHash<int, QAccessible::Id> cells_;
};

// Qt calls this for objects it builds interfaces for; null for an unregistered object lets other
// factories answer. Only MakeTableAccessible registers, always with a QWidget, which the cast
// relies on.
QAccessibleInterface* TableFactory(const QString&, QObject* object) {
  const auto it = Tables().constFind(object);
  if (it == Tables().constEnd()) return nullptr;
  return new TableAccessible(static_cast<QWidget*>(object), *it);
}

// Makes `drawing` answer as the table `source` reads.
void MakeTableAccessible(QWidget* drawing, TableSource source) {
  // The factory is installed once, on the first drawing made accessible.
  static const bool installed = [] {
    QAccessible::installFactory(TableFactory);
    return true;
  }();
  (void)installed;
  Tables().insert(drawing, std::make_shared<const TableSource>(std::move(source)));
  // Drops the entry with the widget, so a later object at the same address is not taken for this
  // table.
  QObject::connect(drawing, &QObject::destroyed, [drawing] { Tables().remove(drawing); });
  // An interface made before the drawing was registered is not a table; deleting it makes the next
  // query go through the factory. One made just now by the factory is kept.
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(drawing);
  if (made && made->role() != QAccessible::Table) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

}  // namespace

// One row per point of the history's data.
int HistoryTableRows(const ServerHistory& history) {
  return static_cast<int>(history::PointCount(history.data));
}

QString HistoryTableHeading(int column) {
  if (column < 0 || column >= kHistoryTableColumns) return {};
  return QString::fromUtf8(kHeadings[static_cast<std::size_t>(column)]);
}

// The point's time feeds both the time column and the map lookup.
QString HistoryTableCell(const ServerHistory& history, int row, int column) {
  if (row < 0 || row >= HistoryTableRows(history)) return {};
  const auto index = static_cast<std::size_t>(row);
  const std::int64_t t = history::PointTime(history.data, index);
  switch (column) {
    case 0:
      return QString::fromStdString(LocalTimeText(t));
    case 1:
    case 2: {
      const history::PointTexts texts = history::PointTextsAt(history.data, index);
      if (!texts.answered) return QString::fromUtf8(kSilent);
      // The players column joins players and limit, so "7" and "16" read "7/16"; the ping text is
      // used as given.
      return QString::fromStdString(column == 1 ? texts.players + "/" + texts.limit : texts.ping);
    }
    case 3:
      // The map in effect at the point's time, passed through PlainText.
      return QString::fromStdString(PlainText(history::TextAt(history.data.maps, t)));
    default:
      return {};
  }
}

QString BusyHoursHeading(int hour) {
  if (hour < 0 || hour >= kBusyHoursColumns) return {};
  // Hour 21 reads "21:00".
  return QStringLiteral("%1:00").arg(hour);
}

QString BusyHoursCell(const history::BusyHours& busy, int day, int hour) {
  if (day < 0 || day >= kBusyHoursRows || hour < 0 || hour >= kBusyHoursColumns) return {};
  // Empty where no answered round fell in that day and hour.
  const std::optional<double>& players =
      busy.cells[static_cast<std::size_t>(day)][static_cast<std::size_t>(hour)];
  return players ? QString::fromStdString(history::DecimalText(*players))
                 : QString::fromUtf8(kNoData);
}

// The lambdas hold `history` by reference and read it at each query, which is why it must outlive
// the plot.
void MakeHistoryPlotAccessible(QWidget* plot, const ServerHistory& history) {
  MakeTableAccessible(
      plot, {kHistoryTableColumns,
             [&history] { return HistoryTableRows(history); },
             HistoryTableHeading,
             {},
             [&history](int row, int column) { return HistoryTableCell(history, row, column); }});
}

// Always seven rows, each described by the painter's weekday label, as on the drawing.
void MakeBusyHoursAccessible(QWidget* strip, const history::BusyHours& busy) {
  MakeTableAccessible(strip,
                      {kBusyHoursColumns, [] { return kBusyHoursRows; }, BusyHoursHeading,
                       [](int day) { return BusyHoursPainter::DayLabel(day); },
                       [&busy](int day, int hour) { return BusyHoursCell(busy, day, hour); }});
}

// Skipped when no assistive client listens; a model reset tells clients to read the whole table
// again, its rows may all have changed.
void AnnounceHistoryChanged(QWidget* drawing) {
  if (!QAccessible::isActive()) return;
  QAccessibleTableModelChangeEvent event(drawing, QAccessibleTableModelChangeEvent::ModelReset);
  QAccessible::updateAccessibility(&event);
}

}  // namespace drelmar
