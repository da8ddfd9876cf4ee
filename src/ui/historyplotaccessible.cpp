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

#include "text/plaintext.h"
#include "ui/historyplotpainter.h"

namespace drelmar {

namespace {

constexpr std::array<const char*, kHistoryTableColumns> kHeadings = {"время", "игроки", "пинг",
                                                                     "карта"};
constexpr char kSilent[] = "нет ответа";
constexpr char kNoData[] = "нет данных";

QString Decimal(double value) {
  return QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

// What a drawing reads as a table, asked anew each time: the data it is
// made from changes with each read of the history.
struct TableSource {
  int columns = 0;
  std::function<int()> rows;
  std::function<QString(int)> columnHeading;
  std::function<QString(int)> rowHeading;
  std::function<QString(int, int)> cell;
};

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
  ~TableAccessible() override {
    for (QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  int childCount() const override { return rowCount() * columnCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    return cellAt(index / columnCount(), index % columnCount());
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (auto it = cells_.begin(); it != cells_.end(); ++it) {
      if (QAccessible::accessibleInterface(*it) == child) return it.key();
    }
    return -1;
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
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
  mutable QHash<int, QAccessible::Id> cells_;
};

QAccessibleInterface* TableFactory(const QString&, QObject* object) {
  const auto it = Tables().constFind(object);
  if (it == Tables().constEnd()) return nullptr;
  return new TableAccessible(static_cast<QWidget*>(object), *it);
}

// Makes `drawing` answer as the table `source` reads.
void MakeTableAccessible(QWidget* drawing, TableSource source) {
  static const bool installed = [] {
    QAccessible::installFactory(TableFactory);
    return true;
  }();
  (void)installed;
  Tables().insert(drawing, std::make_shared<const TableSource>(std::move(source)));
  QObject::connect(drawing, &QObject::destroyed, [drawing] { Tables().remove(drawing); });
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(drawing);
  if (made && made->role() != QAccessible::Table) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

}  // namespace

int HistoryTableRows(const ServerHistory& history) {
  return static_cast<int>(history.data.resolution == history::Resolution::kRaw
                              ? history.data.raw.size()
                              : history.data.rollups.size());
}

QString HistoryTableHeading(int column) {
  if (column < 0 || column >= kHistoryTableColumns) return {};
  return QString::fromUtf8(kHeadings[static_cast<std::size_t>(column)]);
}

QString HistoryTableCell(const ServerHistory& history, int row, int column) {
  if (row < 0 || row >= HistoryTableRows(history)) return {};
  const auto index = static_cast<std::size_t>(row);
  const bool raw = history.data.resolution == history::Resolution::kRaw;
  const std::int64_t t = raw ? history.data.raw[index].t : history.data.rollups[index].t;
  switch (column) {
    case 0:
      return QString::fromStdString(LocalTimeText(t));
    case 1:
    case 2: {
      if (raw) {
        const auto& answer = history.data.raw[index].answer;
        if (!answer) return QString::fromUtf8(kSilent);
        return column == 1 ? QStringLiteral("%1/%2").arg(answer->players).arg(answer->max_players)
                           : QStringLiteral("%1 мс").arg(answer->ping_ms);
      }
      const history::Rollup& rollup = history.data.rollups[index];
      if (rollup.answered == 0) return QString::fromUtf8(kSilent);
      if (column == 2) return QStringLiteral("%1 мс").arg(Decimal(*rollup.ping_average()));
      // Every count of the bucket may have been left out as out of bounds.
      if (rollup.players_counted() == 0) return QStringLiteral("—/%1").arg(rollup.max_players);
      return QStringLiteral("%1–%2/%3")
          .arg(rollup.players_min)
          .arg(rollup.players_max)
          .arg(rollup.max_players);
    }
    case 3:
      return QString::fromStdString(PlainText(history::TextAt(history.data.maps, t)));
    default:
      return {};
  }
}

QString BusyHoursHeading(int hour) {
  if (hour < 0 || hour >= kBusyHoursColumns) return {};
  return QStringLiteral("%1:00").arg(hour);
}

QString BusyHoursCell(const history::BusyHours& busy, int day, int hour) {
  if (day < 0 || day >= kBusyHoursRows || hour < 0 || hour >= kBusyHoursColumns) return {};
  const std::optional<double>& players =
      busy.cells[static_cast<std::size_t>(day)][static_cast<std::size_t>(hour)];
  return players ? Decimal(*players) : QString::fromUtf8(kNoData);
}

void MakeHistoryPlotAccessible(QWidget* plot, const ServerHistory& history) {
  MakeTableAccessible(
      plot, {kHistoryTableColumns,
             [&history] { return HistoryTableRows(history); },
             HistoryTableHeading,
             {},
             [&history](int row, int column) { return HistoryTableCell(history, row, column); }});
}

void MakeBusyHoursAccessible(QWidget* strip, const history::BusyHours& busy) {
  MakeTableAccessible(strip,
                      {kBusyHoursColumns, [] { return kBusyHoursRows; }, BusyHoursHeading,
                       [](int day) { return BusyHoursPainter::DayLabel(day); },
                       [&busy](int day, int hour) { return BusyHoursCell(busy, day, hour); }});
}

void AnnounceHistoryChanged(QWidget* drawing) {
  if (!QAccessible::isActive()) return;
  QAccessibleTableModelChangeEvent event(drawing, QAccessibleTableModelChangeEvent::ModelReset);
  QAccessible::updateAccessibility(&event);
}

}  // namespace drelmar
