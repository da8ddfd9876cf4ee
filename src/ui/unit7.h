// The history window: one server's players and ping over a day, a week or
// a month, its peak and average, and its busiest hours of the week. It is
// modeless and resizable; it reads the file on a thread of its own, so a
// slow or locked file never holds the main window up, and follows each
// round the monitor records. What it shows and asks is
// monitor/historyview.h's.
#ifndef DRELMAR_UI_UNIT7_H_
#define DRELMAR_UI_UNIT7_H_

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/historyview.h"
#include "monitor/serverhistory.h"

class QLabel;
class QPushButton;

namespace drelmar {

class WallClock;

// The plot: hands over to HistoryPlotPainter, and reads the time, players,
// ping and map under the pointer.
class THistoryPlot : public QWidget {
  Q_OBJECT

 public:
  explicit THistoryPlot(QWidget* parent);
  Q_DISABLE_COPY_MOVE(THistoryPlot)

  void SetHistory(ServerHistory history);
  const ServerHistory& history() const { return history_; }
  // What the pointer reads now; empty while it is away.
  QString Reading() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ServerHistory history_;
  std::optional<int> pointer_x_;
};

// The busiest hours: hands over to BusyHoursPainter, and reads as a table
// of 7 weekdays by 24 hours.
class TBusyHours : public QWidget {
  Q_OBJECT

 public:
  explicit TBusyHours(QWidget* parent);
  Q_DISABLE_COPY_MOVE(TBusyHours)

  void SetBusyHours(const history::BusyHours& busy);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  history::BusyHours busy_;
};

// "История сервера": the history of one server.
class TForm7 : public QWidget {
  Q_OBJECT

 public:
  // Reads the history file at `path` (none kept when empty); `clock` says
  // what "now" is for the ranges and must outlive the window.
  TForm7(std::string path, WallClock& clock, QWidget* parent);
  ~TForm7() override;
  Q_DISABLE_COPY_MOVE(TForm7)

  QLabel* Label1;        // the server's name and address
  QPushButton* Button1;  // 24 ч
  QPushButton* Button2;  // 7 дней
  QPushButton* Button3;  // 30 дней
  QPushButton* Button4;  // Сохранить CSV…
  THistoryPlot* Plot1;
  QLabel* Label2;  // Пик: …
  QLabel* Label3;  // В среднем: …
  TBusyHours* BusyHours1;

  // Points the window at `server`, named `name`, shows it and reads its
  // history.
  void ShowServer(const TServerAddress& server, const QString& name);
  // A round was recorded: reads the history again while the window shows.
  void RoundRecorded();
  // Shows `range` of the server: nothing of the range shown before, then
  // what its read brings; an answer still on its way for another range is
  // never shown.
  void SetRange(history::HistoryRange range);

  const std::optional<TServerAddress>& server() const { return view_.server(); }
  history::HistoryRange range() const { return view_.range(); }
  // How many reads have come back and been shown.
  std::uint64_t readsShown() const { return reads_shown_; }

  // Writes the shown range's points to `path` as CSV. Returns the error,
  // empty on success.
  QString SaveCsv(const QString& path) const;

 private:
  void Fetch();
  void Show(ServerHistory history);
  // Сохранить CSV…: asks where, offering history::CsvFileName.
  void Button4Click();

  const std::string path_;
  WallClock& clock_;
  std::unique_ptr<HistoryFetcher> fetcher_;
  HistoryView view_;
  std::uint64_t reads_shown_ = 0;
};

extern TForm7* Form7;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT7_H_
