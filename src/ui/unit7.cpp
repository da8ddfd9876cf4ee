/*
 * Shows one server's recorded history in a window of its own: a plot of players and ping, the peak
 * and average figures, a busy-hours strip, range buttons and a CSV export. ShowServer and SetRange
 * clear what is shown and call Fetch. Fetch asks the view for a request at the clock's current
 * time and passes it to a HistoryFetcher, which answers on its own thread. The answer is queued
 * back to the window's thread and shown only if the view still counts it as current. With an empty
 * path there is no fetcher, and NoHistoryKept answers at once.
 */
#include "ui/unit7.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <array>
#include <optional>
#include <utility>

#include "platform/wallclock.h"
#include "ui/fonts.h"
#include "ui/historyplotaccessible.h"
#include "ui/historyplotpainter.h"
#include "ui/literaltext.h"

namespace drelmar {

TForm7* Form7 = nullptr;

namespace {

// The window's minimum and first sizes, the plot's own minimum, and the gap between rows; the
// figures row puts four gaps between its two labels.
constexpr QSize kMinimumSize(600, 400);
constexpr QSize kFirstSize(720, 480);
constexpr QSize kPlotMinimum(400, 160);
constexpr int kSpacing = 6;

}  // namespace

THistoryPlot::THistoryPlot(QWidget* parent) : QWidget(parent) {
  // Tracking makes moves arrive with no button held, so the reading follows the pointer.
  setMouseTracking(true);
  setMinimumSize(kPlotMinimum);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName(QStringLiteral("График игроков и пинга"));
  MakeHistoryPlotAccessible(this, history_);
}

void THistoryPlot::SetHistory(ServerHistory history) {
  history_ = std::move(history);
  // The accessibility side is told that the data changed, then a repaint is queued.
  AnnounceHistoryChanged(this);
  update();
}

QString THistoryPlot::Reading() const {
  // There is no reading while the pointer is outside the plot, since leaveEvent clears pointer_x_.
  if (!pointer_x_) return {};
  // Built from the same history and pointer as paintEvent, so the reading agrees with what is
  // drawn at that x for the current size.
  return HistoryPlotPainter{history_, pointer_x_}.ReadingAt(*pointer_x_, size());
}

void THistoryPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  HistoryPlotPainter{history_, pointer_x_}.paint(painter, size());
}

// Each move stores the pointer, refreshes the tooltip and repaints, because the painter is given
// the pointer position.
void THistoryPlot::mouseMoveEvent(QMouseEvent* event) {
  pointer_x_ = event->position().toPoint().x();
  // The reading names the map, which the server chose.
  setToolTip(LiteralToolTip(Reading()));
  update();
}

void THistoryPlot::leaveEvent(QEvent*) {
  // With no pointer, the next paint has none to draw, and Reading returns empty.
  pointer_x_.reset();
  update();
}

TBusyHours::TBusyHours(QWidget* parent) : QWidget(parent) {
  // The height is the painter's fixed one; the width follows the window.
  setFixedHeight(BusyHoursPainter::Height());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Часы наибольшей загрузки"));
  MakeBusyHoursAccessible(this, busy_);
}

void TBusyHours::SetBusyHours(const history::BusyHours& busy) {
  // Copied, since the argument may be a temporary such as the {} passed by ShowServer.
  busy_ = busy;
  AnnounceHistoryChanged(this);
  update();
}

void TBusyHours::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  BusyHoursPainter{busy_}.paint(painter, size());
}

TForm7::TForm7(std::string path, WallClock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(std::move(path)), clock_(clock) {
  setWindowTitle(QString::fromStdString(view_.Title()));
  setFont(FormFont());
  setMinimumSize(kMinimumSize);
  resize(kFirstSize);

  Label1 = new QLabel(this);
  Label1->setTextFormat(Qt::PlainText);
  auto* ranges = new QButtonGroup(this);
  // There is one checkable button per entry of kHistoryRangeButtons, in an exclusive group, and
  // each click passes its range to SetRange. Button1 to Button3 take the first three, and SetRange
  // picks them by the table's positions, so the code relies on the table holding three entries.
  std::array<QPushButton*, kHistoryRangeButtons.size()> buttons{};
  for (std::size_t i = 0; i < kHistoryRangeButtons.size(); ++i) {
    buttons[i] = new QPushButton(QString::fromUtf8(kHistoryRangeButtons[i].text), this);
    buttons[i]->setCheckable(true);
    buttons[i]->setAutoDefault(false);
    ranges->addButton(buttons[i]);
    const history::HistoryRange range = kHistoryRangeButtons[i].range;
    connect(buttons[i], &QPushButton::clicked, this, [this, range] { SetRange(range); });
  }
  Button1 = buttons[0];
  Button2 = buttons[1];
  Button3 = buttons[2];
  Button1->setChecked(true);
  Button4 = new QPushButton(QStringLiteral("Сохранить CSV…"), this);
  Button4->setAutoDefault(false);
  connect(Button4, &QPushButton::clicked, this, &TForm7::Button4Click);
  Plot1 = new THistoryPlot(this);
  Label2 = new QLabel(this);
  Label2->setTextFormat(Qt::PlainText);
  Label3 = new QLabel(this);
  Label3->setTextFormat(Qt::PlainText);
  auto* busy_caption = new QLabel(QStringLiteral("Когда больше всего игроков (30 дней):"), this);
  BusyHours1 = new TBusyHours(this);

  // The server label takes the top row's spare width, and the plot takes the height that the fixed
  // rows leave.
  auto* top = new QHBoxLayout;
  top->addWidget(Label1, 1);
  for (QPushButton* button : buttons) top->addWidget(button);
  top->addSpacing(kSpacing);
  top->addWidget(Button4);
  auto* figures = new QHBoxLayout;
  figures->addWidget(Label2);
  figures->addSpacing(4 * kSpacing);
  figures->addWidget(Label3);
  figures->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(kSpacing);
  layout->addLayout(top);
  layout->addWidget(Plot1, 1);
  layout->addLayout(figures);
  layout->addWidget(busy_caption);
  layout->addWidget(BusyHours1);

  // An empty path means no fetcher; Fetch then answers with NoHistoryKept on this thread.
  if (!path_.empty()) {
    // Queued with the window as context, so Show runs on the window's thread, where its widgets
    // may be touched.
    fetcher_ = std::make_unique<HistoryFetcher>(path_, [this](ServerHistory history) {
      // From the fetcher's thread; a result still on its way when the
      // window goes is dropped with it.
      QMetaObject::invokeMethod(
          this, [this, history = std::move(history)]() mutable { Show(std::move(history)); },
          Qt::QueuedConnection);
    });
  }
}

TForm7::~TForm7() {
  // The fetcher is ended in the destructor's body, before any member or child widget is destroyed.
  fetcher_.reset();
}

void TForm7::ShowServer(const TServerAddress& server, const QString& name) {
  view_.ShowServer(server, name.toStdString());
  Label1->setText(QString::fromStdString(view_.Label()));
  setWindowTitle(LiteralWindowTitle(QString::fromStdString(view_.Title())));
  // What the last server showed must not pass for this one's.
  Plot1->SetHistory(ServerHistory{});
  Label2->clear();
  Label3->clear();
  BusyHours1->SetBusyHours({});
  // Brings the window forward even when it is already open for another server.
  show();
  raise();
  activateWindow();
  Fetch();
}

void TForm7::RoundRecorded() {
  // A hidden window skips the fetch; ShowServer fetches afresh when it opens again.
  if (isVisible()) Fetch();
}

void TForm7::SetRange(history::HistoryRange range) {
  view_.SetRange(range);
  for (std::size_t i = 0; i < kHistoryRangeButtons.size(); ++i) {
    QPushButton* button = std::array{Button1, Button2, Button3}[i];
    button->setChecked(kHistoryRangeButtons[i].range == range);
  }
  // What the last range showed must not pass for this one's while it is
  // read; the busiest hours cover the same days whatever the range.
  Plot1->SetHistory(ServerHistory{});
  Label2->clear();
  Label3->clear();
  Fetch();
}

void TForm7::Fetch() {
  // The request depends on the current time, so each fetch covers its range up to now. With no
  // request, what is shown stays as it was.
  const std::optional<HistoryRequest> request = view_.RequestAt(clock_.Now());
  if (!request) return;
  if (!fetcher_) {
    // This answer comes on this thread directly, and Show still checks that it is current.
    Show(NoHistoryKept(*request));
    return;
  }
  fetcher_->Fetch(*request);
}

void TForm7::Show(ServerHistory history) {
  // An answer to an earlier question: another is on its way.
  if (!view_.IsCurrent(history)) return;
  // The figures and busy hours are set before the history is moved into the plot; after the move
  // it can no longer be read.
  Label2->setText(QString::fromStdString(PeakText(history.peak)));
  Label3->setText(QString::fromStdString(AverageText(history.average)));
  BusyHours1->SetBusyHours(history.busy);
  Plot1->SetHistory(std::move(history));
  // Counts each answer that reached the screen.
  ++reads_shown_;
}

QString TForm7::SaveCsv(const QString& path) const {
  // Exports what the plot holds now, so an answer still being fetched is not in the file.
  const std::string csv = CsvOfShown(Plot1->history());
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves any old file whole.
  QSaveFile file(path);
  // A short write also counts as a failure. The error text is returned, and an empty one means the
  // file was saved.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
      !file.commit()) {
    return file.errorString();
  }
  return {};
}

void TForm7::Button4Click() {
  // With no server shown there is nothing to export.
  if (!view_.server()) return;
  QFileDialog dialog(this, QStringLiteral("Сохранить CSV"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(QStringLiteral("CSV (*.csv)"));
  dialog.selectFile(QString::fromStdString(view_.CsvFileName()));
  // If the dialog is cancelled or no file is picked, it returns without saving and says nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().front();
  if (const QString error = SaveCsv(path); !error.isEmpty()) {
    QMessageBox box(
        QMessageBox::Critical, windowTitle(),
        QString::fromStdString(CsvNotSavedText(path.toStdString(), error.toStdString())),
        QMessageBox::Ok, this);
    // Plain text, since the path and the error text may contain characters that would read as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
}

}  // namespace drelmar
