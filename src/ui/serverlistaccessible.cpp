/*
 * Gives the painted server list a screen-reader model: a list whose children are its server rows.
 * The registry in Lists() maps each list widget to the PollState and ServerListView it draws, and
 * Qt's factory uses it to build a ServerListAccessible for exactly those widgets. That list makes
 * one ServerRowAccessible per row index the first time it is asked for. Each row reads its text,
 * selection, visibility and box live from the state and the view at every query, so nothing has to
 * be refreshed when rows change.
 */
#include "ui/serverlistaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

#include "monitor/serverlistview.h"
#include "polling/pollstate.h"

namespace drelmar {

namespace {

// What one accessible list shows: the rows, and which of them the view
// shows and selects.
struct ListSource {
  // Pointers, not references, so ListSource can sit in a QHash by value; both must outlive the
  // widget they are registered with.
  const PollState* state;
  const ServerListView* view;
};

// The list widgets made accessible, with what each one draws.
QHash<const QObject*, ListSource>& Lists() {
  // Function-local static, so the registry exists before MakeServerListAccessible or the factory
  // first touches it.
  static QHash<const QObject*, ListSource> lists;
  return lists;
}

// A row has no QObject of its own and no children; everything it reports comes from `state_` and
// `view_` when it is asked.
class ServerRowAccessible final : public QAccessibleInterface {
 public:
  ServerRowAccessible(QAccessibleInterface* list, ListSource source, int index)
      : list_(list), state_(*source.state), view_(*source.view), index_(index) {}

  // A row made earlier turns invalid once the list shrinks below its index, and then reads as
  // empty text.
  bool isValid() const override { return index_ < state_.rowCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_->window(); }
  QAccessibleInterface* parent() const override { return list_; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  void setText(QAccessible::Text, const QString&) override {}

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid()) return {};
    return QString::fromStdString(AccessibleRowText(state_.rows[static_cast<std::size_t>(index_)]));
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    s.selectable = true;
    // For example, with the selection at row 4, only the interface with `index_` 4 reports itself
    // selected.
    s.selected = view_.SelectedIndex(state_.rows) == index_;
    // Rows scrolled out of the box stay children but are flagged both invisible and offscreen.
    const bool shown = view_.ShowsRow(index_);
    s.invisible = !shown;
    s.offscreen = !shown;
    return s;
  }

  QRect rect() const override {
    const QRect box = list_->rect();
    // For example, with top at 3, row 5 lies two row heights below the box's top edge; rows above
    // top get a negative offset.
    return {box.left(), box.top() + (index_ - view_.top()) * kRowHeight, box.width(), kRowHeight};
  }

 private:
  QAccessibleInterface* list_;
  const PollState& state_;
  const ServerListView& view_;
  int index_;
};

// Stays in step with the list widget; `rows_` remembers the id registered for each row index, so
// repeat queries return the same row object.
class ServerListAccessible final : public QAccessibleWidget {
 public:
  ServerListAccessible(QWidget* list, ListSource source)
      : QAccessibleWidget(list, QAccessible::List), source_(source), state_(*source.state) {}
  ~ServerListAccessible() override {
    // Registered rows are dropped together with the list, so none keeps references into a list
    // that is gone.
    for (QAccessible::Id id : std::as_const(rows_)) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return state_.rowCount(); }

  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= state_.rowCount()) return nullptr;
    auto it = rows_.find(index);
    if (it == rows_.end()) {
      // Registered, so the interface outlives this call and is deleted by
      // the accessibility cache with the list's.
      auto* row = new ServerRowAccessible(const_cast<ServerListAccessible*>(this), source_, index);
      // Created lazily: a 500-row list only builds interfaces for the rows a client actually asks
      // about.
      it = rows_.insert(index, QAccessible::registerAccessibleInterface(row));
    }
    return QAccessible::accessibleInterface(*it);
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    // Linear search over the rows made so far; a row never asked for through child() is not found
    // and gives -1.
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
      if (QAccessible::accessibleInterface(*it) == child) return it.key();
    }
    return -1;
  }

  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    if (!widget()->rect().contains(local)) return nullptr;
    // For example, with top at 4 and a point a little less than two row heights below the box's
    // top, the division gives 1, so row 5 is returned; child() returns null past the last row.
    return child(source_.view->top() + local.y() / kRowHeight);
  }

 private:
  ListSource source_;
  const PollState& state_;
  mutable QHash<int, QAccessible::Id> rows_;
};

QAccessibleInterface* ServerListFactory(const QString&, QObject* object) {
  // Only widgets registered by MakeServerListAccessible get this interface; returning null lets Qt
  // build its default one for everything else.
  const auto it = Lists().constFind(object);
  if (it == Lists().constEnd()) return nullptr;
  return new ServerListAccessible(static_cast<QWidget*>(object), *it);
}

}  // namespace

void MakeServerListAccessible(QWidget* list, const PollState& state, const ServerListView& view) {
  // The static initializer installs the factory once per process, however many lists are
  // registered.
  static const bool installed = [] {
    QAccessible::installFactory(ServerListFactory);
    return true;
  }();
  (void)installed;
  Lists().insert(list, {&state, &view});
  // Unregisters on destruction, so the factory never builds an interface over a deleted widget.
  QObject::connect(list, &QObject::destroyed, [list] { Lists().remove(list); });
  // Any change to a widget asks for its interface, so a plain one may have
  // been made for the list already; drop it, so the next one is the list's.
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(list);
  // An interface that is already a List is kept rather than deleted.
  if (made && made->role() != QAccessible::List) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

void AnnounceSelection(QWidget* list, std::int32_t selected) {
  QAccessibleEvent event(list, QAccessible::Selection);
  // The child is the row index; the header uses -1 for no selection.
  event.setChild(selected);
  QAccessible::updateAccessibility(&event);
}

}  // namespace drelmar
