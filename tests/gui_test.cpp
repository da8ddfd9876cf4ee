// The monitor's windows under the offscreen platform, with real sockets on
// 127.0.0.1 and the stand-in server: what a person sees in the drawn list,
// the dialogs and message boxes, and "gl.dat" on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QWheelEvent>
#include <QWindow>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "addressbook/addresslist.h"
#include "history/reader.h"
#include "history/store.h"
#include "history/writer.h"
#include "monitor/monitorsettings.h"
#include "monitor/serverhistory.h"
#include "monitor/traytext.h"
#include "platform/fakes.h"
#include "platform/resolver.h"
#include "polling/pollstate.h"
#include "support/gui_helpers.h"
#include "support/monitor_window.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/standard_error.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "text/plaintext.h"
#include "text/utf8.h"
#include "text/windows1251.h"
#include "ui/fonts.h"
#include "ui/forms.h"
#include "ui/historyplotpainter.h"
#include "ui/qtcanvas.h"
#include "ui/serverlistpainter.h"
#include "ui/text1251.h"
#include "ui/unit1.h"
#include "ui/unit2.h"
#include "ui/unit3.h"
#include "ui/unit4.h"
#include "ui/unit5.h"
#include "ui/unit6.h"
#include "ui/unit7.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using testing::CaughtStandardError;
using testing::Entry;
using testing::kLoopback;
using testing::ModalWatcher;
using testing::SeenBox;
using testing::StandIn;
using testing::UdpPeer;
using testing::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

const QColor kBlack(0, 0, 0), kDarkGreen(0, 68, 0), kDarkRed(136, 0, 0);
constexpr int kBlankX = 580;  // right of every column: only the stripe shows

Bytes ListFile(const std::vector<TServerAddress>& entries, bool end_record = true) {
  Bytes bytes = EncodeAddressList(entries);
  if (!end_record) bytes.resize(bytes.size() - kListRecordSize);
  return bytes;
}

// Whether any pixel of the rectangle has exactly `colour`.
bool HasPixel(const QImage& image, QRect area, const QColor& colour) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y) == colour) return true;
    }
  }
  return false;
}

// Fails the running test, and closes the window, when a modal window stays
// open longer than any test's own handling of it would take: a box nobody
// expected must not hold the test in its event loop until the run's time
// limit ends it.
class UnexpectedWindowGuard {
 public:
  explicit UnexpectedWindowGuard(int patience_ms = 3000) : patience_ms_(patience_ms) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start();
  }

 private:
  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    // A test that held the event loop itself (a long list typed into a
    // dialog, slower still under a sanitizer) left no window waiting on
    // nobody: its time does not count.
    const bool loop_was_held = checked_.isValid() && checked_.restart() > patience_ms_ / 2;
    if (!checked_.isValid()) checked_.start();
    if (modal != last_ || loop_was_held) {
      last_ = modal;
      since_.start();
      return;
    }
    if (!modal || since_.elapsed() < patience_ms_) return;
    const auto* box = qobject_cast<QMessageBox*>(modal);
    ADD_FAILURE() << "unexpected window \"" << modal->windowTitle().toStdString() << "\""
                  << (box ? ": " + box->text().toStdString() : std::string());
    modal->close();
    last_ = nullptr;
  }

  QTimer timer_;
  int patience_ms_;
  QWidget* last_ = nullptr;
  QElapsedTimer since_;
  QElapsedTimer checked_;  // since the last check
};

// Every test here runs under the guard, from the run's start to its end.
class GuardedRun final : public ::testing::Environment {
 public:
  void SetUp() override { guard_.emplace(); }
  void TearDown() override { guard_.reset(); }

 private:
  std::optional<UnexpectedWindowGuard> guard_;
};
[[maybe_unused]] ::testing::Environment* const kGuardedRun =
    ::testing::AddGlobalTestEnvironment(new GuardedRun);

class MonitorTest : public testing::MonitorWindowTest {
 protected:
  void WriteList(const Bytes& bytes) { dir.Write("gl.dat", bytes); }
  Bytes ReadList() const { return dir.Read("gl.dat"); }

  QImage List() const { return Form1->PaintBox1->grab().toImage(); }

  // What Больше Инфы shows: the five labels and the memo, read while the
  // dialog is open; nothing when no dialog opened.
  struct Details {
    QStringList labels;
    QString memo;
  };
  std::optional<Details> OpenDetails() {
    ModalWatcher watcher;
    std::optional<Details> seen;
    watcher.Then([&](QWidget* modal) {
      if (modal != Form3) return false;
      seen.emplace();
      for (QLabel* label :
           {Form3->Label1, Form3->Label2, Form3->Label3, Form3->Label4, Form3->Label5}) {
        seen->labels << label->text();
      }
      seen->memo = Form3->Memo1->toPlainText();
      Form3->Button1->click();
      return true;
    });
    Form1->Button3->click();
    return seen;
  }
};

TEST_F(MonitorTest, EmptyListShowsBareStripesBlackThenDarkGreen) {
  StartMonitor();
  const QImage list = List();
  ASSERT_EQ(list.size(), QSize(586, 249));
  for (int i = 0; i * kRowHeight < 249; ++i) {
    const QColor expected = i % 2 == 0 ? kBlack : kDarkGreen;
    EXPECT_EQ(list.pixelColor(kBlankX, i * kRowHeight), expected) << "stripe " << i;
    EXPECT_EQ(list.pixelColor(3, std::min(i * kRowHeight + 13, 248)), expected) << "stripe " << i;
  }
  EXPECT_FALSE(HasPixel(list, list.rect(), Qt::white)) << "no text without rows";

  Form1->Button1->click();  // a refresh of nothing draws the same
  EXPECT_EQ(List(), list);
}

TEST_F(MonitorTest, RowsShowTheirColumnsInTheirColours) {
  StandIn server({"--name", "^900Red", "--world", "^009blue", "--cnum", "3", "--cmax", "16",
                  "--ver", "^090v1"});
  WriteList(ListFile({{kLoopback, server.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 1; }));
  const QImage list = List();
  EXPECT_TRUE(HasPixel(list, {0, 0, 242, 13}, QColor(255, 0, 0))) << "name in pure red";
  EXPECT_FALSE(HasPixel(list, {0, 0, 242, 13}, Qt::white)) << "the code itself is not drawn";
  EXPECT_TRUE(HasPixel(list, {242, 0, 158, 13}, QColor(0, 0, 255))) << "world";
  EXPECT_TRUE(HasPixel(list, {400, 0, 75, 13}, Qt::white)) << "players";
  EXPECT_TRUE(HasPixel(list, {475, 0, 60, 13}, QColor(0, 255, 0))) << "version";
  EXPECT_TRUE(HasPixel(list, {535, 0, 40, 13}, Qt::white)) << "ping";
  EXPECT_FALSE(HasPixel(list, {0, 14, 586, 235}, Qt::white)) << "one row only";
}

TEST_F(MonitorTest, ClickSelectsARowInDarkRedAndBelowTheRowsClearsIt) {
  StandIn first({}), second({});
  WriteList(ListFile({{kLoopback, first.port}, {kLoopback, second.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 2; }));

  ClickList(kRowHeight + 3);
  EXPECT_EQ(Selected(), 1);
  QImage list = List();
  EXPECT_EQ(list.pixelColor(kBlankX, kRowHeight + 3), kDarkRed);
  EXPECT_EQ(list.pixelColor(kBlankX, 3), kBlack);

  ClickList(5 * kRowHeight);  // a stripe without a row
  EXPECT_EQ(Selected(), -1);
  list = List();
  EXPECT_EQ(list.pixelColor(kBlankX, kRowHeight + 3), kDarkGreen);
  EXPECT_FALSE(HasPixel(list, list.rect(), kDarkRed));

  // The release of any button selects, the right one's too; the line just
  // above the box counts as the first.
  QTest::mouseRelease(Form1->PaintBox1, Qt::RightButton, {}, QPoint(300, -5));
  EXPECT_EQ(List().pixelColor(kBlankX, 3), kDarkRed);
}

TEST_F(MonitorTest, RowsKeepArrivingWhileADialogIsOpen) {
  StandIn server({"--name", "^900Late", "--delay", "800"});
  WriteList(ListFile({{kLoopback, server.port}}));
  StartMonitor();
  ASSERT_EQ(state.rowCount(), 0);

  ModalWatcher watcher;
  bool drawn_behind = false;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form4 || state.rowCount() == 0) return false;
    drawn_behind = HasPixel(List(), {0, 0, 242, 13}, QColor(255, 0, 0));
    Form4->Button1->click();
    return true;
  });
  Form1->N3->trigger();
  EXPECT_TRUE(watcher.Done());
  EXPECT_FALSE(watcher.timedOut());
  EXPECT_TRUE(drawn_behind) << "the row was drawn while the about box was open";
}

// A ping is network time only, never the wait for the next poll: the test
// answers each query itself, at once or 40 ms later, notes the tick right
// after its answer left, and holds the poll off for 15 ms before the row is
// read. The query left after the tick noted before the click, so the ping
// may not exceed the time from that tick to the answer; counting the wait
// would put it some 15 ms above.
TEST_F(MonitorTest, PingLeavesOutTheWaitForTheTimer) {
  UdpPeer server;
  state.AddServerAddress({kLoopback, server.port()});
  StartMonitor();
  TickSource& ticks = SystemTickSource();
  const std::uint16_t port = state.connection.local.port;
  // The kernel turns receive times on a moment after a socket first asks;
  // until then a datagram carries the time of its read.
  bool stamping = false;
  for (int probe = 0; probe < 100 && !stamping; ++probe) {
    const std::uint64_t dropped = state.droppedDatagrams();
    server.SendTo(port, {1});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WaitUntil([&] { return state.droppedDatagrams() > dropped; }));
    stamping = state.connection.arrival && ticks.Now() - *state.connection.arrival >= 3;
  }
  ASSERT_TRUE(stamping) << "the kernel gives no receive times";

  for (const int delay : {0, 40}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE("delay " + std::to_string(delay) + ", round " + std::to_string(round));
      while (server.Receive(0)) {
      }  // queries of earlier rounds
      const std::uint32_t before = ticks.Now();
      Form1->Button1->click();
      const auto query = server.Receive();
      ASSERT_TRUE(query);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      server.SendTo(port, testing::MakeReplyTo(query->bytes, Entry("name", "x"), ""));
      const std::uint32_t answered = ticks.Now();
      std::this_thread::sleep_for(std::chrono::milliseconds(15));  // the poll waits
      ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 1; }));
      ASSERT_FALSE(state.rows[0].silent);
      const std::int32_t ping = state.rows[0].ping;
      EXPECT_GE(ping, delay);
      // The receive time comes from the real-time clock and is moved onto
      // the tick counter read a moment later, which may carry it into the
      // next millisecond.
      EXPECT_LE(ping, static_cast<std::int32_t>(answered - before) + 1);
    }
  }
}

TEST_F(MonitorTest, DetailsShowTheSelectedRow) {
  StandIn server(
      {"--world", "dm^r1", "--ver", "^g1.^9991", "--players", "^ralpha\\n\\nbeta\\nlast"});
  WriteList(ListFile({{kLoopback, server.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 1; }));

  // Without a selection. A dialog would open modally inside the click,
  // where the watcher would see it.
  EXPECT_FALSE(OpenDetails()) << "no dialog without a selection";

  ClickList(3);
  const auto details = OpenDetails();
  ASSERT_TRUE(details);
  const QStringList& labels = details->labels;
  ASSERT_EQ(labels.size(), 5);
  EXPECT_EQ(labels[0], QStringLiteral("IP: 127.0.0.1:%1").arg(server.port));
  EXPECT_EQ(labels[1], QStringLiteral("Пинг: %1").arg(state.rows[0].ping));
  EXPECT_EQ(labels[2], QStringLiteral("Карта: dm^r1")) << "the map keeps its codes";
  EXPECT_EQ(labels[3], QStringLiteral("Версия: 1.1"));
  EXPECT_EQ(labels[4], QStringLiteral("Игроки:"));
  EXPECT_EQ(details->memo, QStringLiteral("alpha\n\nbeta\nlast"))
      << "the last name has no line feed";
}

// What Qt shows of `text` handed to a widget in `format`, and whether it
// would draw any of it otherwise than as text (a picture, bold). Read as
// Qt reads it before anything is drawn: a picture the text names is loaded
// only when it is laid out, so a test that fails here loads nothing.
struct Shown {
  QString text;
  bool styled = false;
};
Shown AsShown(const QString& text, Qt::TextFormat format) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) {
    return {text, false};
  }
  QTextDocument document;
  document.setHtml(text);
  Shown shown{document.toPlainText(), false};
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat character = it.fragment().charFormat();
      shown.styled |= character.isImageFormat() || character.fontWeight() > QFont::Normal;
    }
  }
  return shown;
}

// A server may name itself, its map, its version and its players with
// markup; wherever the monitor shows those texts they read as they came,
// and no picture they name is loaded (/dev/zero would be read until memory
// runs out). Each place is read as Qt reads what it is given: a label's
// text and format, the tooltip as QToolTip takes it, a menu's entry as the
// menu shows it, the title as the window manager gets it.
TEST_F(MonitorTest, ServerTextsShowAsTheyCameWhereverTheyAreShown) {
  const std::string markup = "<b>&amp; & [*]<img src=\"/dev/zero\">";
  const QString literal = QString::fromStdString(markup);
  StandIn server({"--name", "N" + markup, "--world", "M" + markup, "--ver", "V" + markup,
                  "--players", "P" + markup + "\\n"});
  WriteList(ListFile({{kLoopback, server.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 1 && !state.RoundBusy(); }));
  ASSERT_EQ(state.rows[0].world, "M" + markup);
  ClickList(3);
  ASSERT_EQ(Selected(), 0);

  // The details' labels, as Больше Инфы fills them, before any is drawn.
  Form3->FillFromRow(state.rows[0]);
  for (const QLabel* label : {Form3->Label3, Form3->Label4}) {
    ASSERT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
  const auto details = OpenDetails();
  ASSERT_TRUE(details);

  QStringList found;
  ModalWatcher watcher;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form5) return false;
    Form5->Edit1->setText(QStringLiteral("P<b>"));
    for (int i = 0; i < Form5->ListBox1->count(); ++i) found << Form5->ListBox1->item(i)->text();
    QTest::keyClick(Form5->Edit1, Qt::Key_Escape);
    return true;
  });
  Form1->N8->trigger();
  ASSERT_TRUE(watcher.Done());

  Form1->N10->trigger();
  ASSERT_TRUE(Form7->isVisible());
  ASSERT_EQ(Form7->Label1->textFormat(), Qt::PlainText);
  const auto raw = [] { return Form7->Plot1->history().data.raw; };
  ASSERT_TRUE(WaitUntil([&] { return !raw().empty(); }, 10000)) << Form7->Plot1->history().error;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form7));
  // A column where the plot reads the round.
  int x = 0;
  const HistoryPlotPainter plot{Form7->Plot1->history(), std::nullopt};
  while (x < Form7->Plot1->width() &&
         !plot.ReadingAt(x, Form7->Plot1->size()).contains(QStringLiteral("карта"))) {
    ++x;
  }
  // Through the window, as the pointer comes: offscreen, a move given to
  // the widget only sets the cursor's place.
  QTest::mouseMove(Form7->windowHandle(),
                   Form7->Plot1->mapTo(Form7, QPoint(x, Form7->Plot1->height() / 2)));
  const QString reading = Form7->Plot1->Reading();
  ASSERT_TRUE(reading.endsWith(QStringLiteral("карта M") + literal)) << reading.toStdString();

  // A friend on this server, in the tray's menu as the window makes it.
  QMenu tray;
  const TrayModel model = TrayModelOf(state.rows, {{"Иван", state.rows[0].address()}});
  ASSERT_EQ(model.entries.at(3).action, TrayEntry::Action::kJoin);
  tray.addAction(TrayEntryText(model.entries[3]));
  QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(&tray)->child(0);
  ASSERT_TRUE(entry);

  const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port);
  const struct {
    const char* where;
    Shown shown;
    QString expected;
  } places[] = {
      {"details: map", AsShown(details->labels[2], Form3->Label3->textFormat()),
       "Карта: M" + literal},
      {"details: version", AsShown(details->labels[3], Form3->Label4->textFormat()),
       "Версия: V" + literal},
      {"details: players", {details->memo}, "P" + literal},  // a QPlainTextEdit
      {"find a player",
       {found.value(0)},  // a list's items are plain
       QStringLiteral("P%1 — N%1 (M%1)").arg(literal)},
      {"history: name", AsShown(Form7->Label1->text(), Form7->Label1->textFormat()),
       QStringLiteral("N%1 (%2)").arg(literal, address)},
      {"history: title", {Form7->windowHandle()->title()}, "История сервера — N" + literal},
      {"history: tooltip", AsShown(Form7->Plot1->toolTip(), Qt::AutoText), reading},
      {"tray menu", {entry->text(QAccessible::Name)}, "Иван — N" + literal},
  };
  for (const auto& [where, shown, expected] : places) {
    EXPECT_EQ(shown.text.toStdString(), expected.toStdString()) << where;
    EXPECT_FALSE(shown.styled) << where;
  }
}

// What the details memo shows, line by line, for a player list. (The lines
// as monitor/serverdetails.h makes them are held in dialogs_test.)
TEST(PlayerLinesTest, MemoSplitsOnlyAtLineFeedsAndKeepsTheLastName) {
  const struct {
    const char* players;
    QStringList shown;
  } cases[] = {
      {"alpha\nbeta\n", {"alpha", "beta"}},
      {"alpha\nbeta", {"alpha", "beta"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"^123^rbob\r\nann\r\n", {"bob", "ann"}},  // CR LF endings: no empty lines
      {"a\rb\n", {QStringLiteral("a␍b")}},       // a CR inside a name ends no line
      {"\r\n", {""}},
      {"\xC8\xE2\xE0\xED\n", {QStringLiteral("Иван")}},
  };
  TForm3 form(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.players);
    TServerInfo row;
    row.players = c.players;
    form.FillFromRow(row);
    const QTextDocument* memo = form.Memo1->document();
    QStringList blocks;
    for (QTextBlock b = memo->begin(); b.isValid(); b = b.next()) blocks << b.text();
    EXPECT_EQ(blocks, c.shown);
  }
}

TEST_F(MonitorTest, AddDialogRefusesBadAddressesAndAddsGoodOnes) {
  UdpPeer server;
  StartMonitor();
  EXPECT_EQ(Form2->Edit1->text(), QStringLiteral("127.0.0.1:11235"));

  const QString good = QStringLiteral("127.0.0.1:%1").arg(server.port());
  ModalWatcher watcher;
  SeenBox first, second;
  for (const char* refused : {"0.0.0.0:0", "10.0.0.1:-1"}) {
    watcher.Then([refused](QWidget* modal) {
      if (modal != Form2) return false;
      Form2->Edit1->setText(QString::fromLatin1(refused));
      QTimer::singleShot(0, Form2->Button1, &QPushButton::click);
      return true;
    });
    watcher.Then(ModalWatcher::AcceptBox(refused[0] == '0' ? &first : &second));
  }
  QString text_after_box;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form2) return false;
    text_after_box = Form2->Edit1->text();
    Form2->Edit1->setText(good);
    QTimer::singleShot(0, Form2->Button1, &QPushButton::click);
    return true;
  });
  Form1->Button2->click();
  ASSERT_TRUE(watcher.Done());
  EXPECT_FALSE(Form2->isVisible()) << "a good address closes the dialog";

  for (const SeenBox* box : {&first, &second}) {
    EXPECT_EQ(box->title, QStringLiteral("Мля"));
    EXPECT_EQ(box->text, QStringLiteral("Неверно введен адрес!\nНе надо использовать пробелы!"));
    EXPECT_EQ(box->icon, QMessageBox::NoIcon);
    EXPECT_EQ(box->buttons, 1);
    EXPECT_FALSE(box->hasParent);
  }
  EXPECT_EQ(text_after_box, QStringLiteral("10.0.0.1:-1")) << "the text stays after the box";
  EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{{kLoopback, server.port()}}));
  EXPECT_TRUE(server.Receive()) << "the refresh queried the new address";

  // Reopening shows the address just added.
  QString reopened;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form2) return false;
    reopened = Form2->Edit1->text();
    Form2->close();
    return true;
  });
  Form1->Button2->click();
  EXPECT_EQ(reopened, good);
  EXPECT_EQ(state.addressCount(), 1) << "closing by the close box adds nothing";
}

// The row is the server, so removing it removes every entry of its address.
// A name server that answers only when the test says so. It lives as long
// as the program, as the system resolver does, since a lookup that nobody
// waits for may still be in it when a test ends.
class StalledResolver final : public Resolver {
 public:
  std::optional<IPv4Address> Resolve(const std::string&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++asked_;
    wake_.wait(lock, [this] { return released_; });
    ++answered_;
    return IPv4Address{127, 0, 0, 1};
  }
  void Hold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = false;
  }
  void Release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
  }
  int asked() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  int answered() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  int asked_ = 0;
  int answered_ = 0;
};

// While a typed name is looked up, the monitor goes on polling and drawing,
// the dialog shows that it is looking, and closing the dialog or quitting
// waits for no answer; an answer that comes after adds nothing.
TEST_F(MonitorTest, NameLookupHoldsUpNothingAndALateAnswerAddsNothing) {
  static StalledResolver dns;
  resolver = &dns;
  StandIn server({"--name", "^900Late", "--delay", "300"});
  WriteList(ListFile({{kLoopback, server.port}}));
  StartMonitor();
  ASSERT_EQ(state.rowCount(), 0);

  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "dialog closed");
    dns.Hold();
    const int asked = dns.asked();
    // Types a name and adds it, then waits for the monitor to show a row
    // while the name is still being looked up, and leaves.
    bool looked = false, drawn = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (!Form2->isVisible()) return;
      if (!Form2->resolving() && dns.asked() == asked) {
        Form2->Edit1->setText(QStringLiteral("slow.example:27001"));
        Form2->Button1->click();
        looked = Form2->resolving() && !Form2->Button1->isEnabled() && Form2->Edit1->isReadOnly() &&
                 Form2->Button1->text() == QStringLiteral("Поиск…");
        if (quit) Form1->Button1->click();  // a fresh round, its row to come
        return;
      }
      if (state.rowCount() == 0) return;
      drawn = HasPixel(List(), {0, 0, 242, 13}, QColor(255, 0, 0));
      if (quit) {
        // What a quit signal does: close the dialog, then the window.
        Form2->reject();
        Form1->session().RequestQuit();
      } else {
        Form2->close();
      }
    });
    driver.start();
    if (!quit) {
      Form1->Button2->click();
    } else {
      QTimer::singleShot(0, Form1->Button2, &QPushButton::click);
      ASSERT_TRUE(WaitUntil([] { return !Form1->isVisible(); }, 10000));
    }
    EXPECT_TRUE(looked) << "the dialog shows that it is looking";
    EXPECT_TRUE(drawn) << "the row came and was drawn during the lookup";
    EXPECT_EQ(dns.answered(), asked) << "nobody waited for the answer";
    EXPECT_FALSE(Form2->isVisible());

    dns.Release();
    ASSERT_TRUE(WaitUntil([&] { return dns.answered() == dns.asked(); }));
    QTest::qWait(50);  // several looks for the answer, were anyone looking
    EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{{kLoopback, server.port}}))
        << "the late answer added nothing";
    if (!quit) Form1->Button1->click();  // the next round starts without a row
  }
}

// Удалить из Списка: without a selection the row stays drawn; with one,
// the list is drawn again without it, and gl.dat loses every entry of its
// server. Which entries go, and what is asked again, is the session's
// (monitorsession_test).
TEST_F(MonitorTest, RemoveDrawsTheListWithoutTheSelectedServer) {
  StandIn server({});
  UdpPeer other;
  WriteList(
      ListFile({{kLoopback, server.port}, {kLoopback, other.port()}, {kLoopback, server.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 1; }));

  Form1->Button4->click();  // nothing selected: nothing happens
  EXPECT_TRUE(HasPixel(List(), {0, 0, 586, 13}, Qt::white)) << "the row stays";

  ClickList(3);
  Form1->Button4->click();
  EXPECT_FALSE(HasPixel(List(), {0, 0, 586, 249}, Qt::white)) << "redrawn without rows";
  EXPECT_TRUE(Form1->close());
  EXPECT_EQ(ReadList(), ListFile({{kLoopback, other.port()}}));
}

// A listed server that never answers gets a grey row after the answered
// ones once its third attempt has gone unanswered: selectable, readable in
// the details, and removable, so gl.dat loses it.
TEST_F(MonitorTest, SilentServerGetsARowThatCanBeRemoved) {
  StandIn silent({"--silent", "--log"});
  StandIn server({"--name", "^900Red"});
  WriteList(ListFile({{kLoopback, silent.port}, {kLoopback, server.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 2; }, 10000));
  const QColor grey(160, 160, 160);
  QImage list = List();
  EXPECT_TRUE(HasPixel(list, {0, 0, 242, 13}, QColor(255, 0, 0))) << "the answered row first";
  EXPECT_TRUE(HasPixel(list, {0, 14, 242, 13}, grey)) << "the address, in grey";
  EXPECT_TRUE(HasPixel(list, {242, 14, 158, 13}, grey)) << "no answer, in grey";
  EXPECT_FALSE(HasPixel(list, {400, 14, 186, 13}, Qt::white)) << "no players, version or ping";
  EXPECT_FALSE(HasPixel(list, {0, 14, 586, 13}, Qt::white));

  ClickList(kRowHeight + 3);
  EXPECT_EQ(List().pixelColor(kBlankX, kRowHeight + 3), kDarkRed) << "it can be selected";
  const auto details = OpenDetails();
  ASSERT_TRUE(details);
  EXPECT_EQ(details->labels,
            (QStringList{QStringLiteral("IP: 127.0.0.1:%1").arg(silent.port),
                         QStringLiteral("Пинг: нет ответа"), QStringLiteral("Карта: "),
                         QStringLiteral("Версия: "), QStringLiteral("Игроки:")}));
  EXPECT_EQ(details->memo, QString());

  Form1->Button4->click();
  EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{{kLoopback, server.port}}));
  silent.process.Stop(SIGTERM);
  EXPECT_TRUE(silent.process.WaitForLine("queries: 3")) << "asked three times, no more";
  EXPECT_TRUE(Form1->close());
  EXPECT_EQ(ReadList(), ListFile({{kLoopback, server.port}}));
}

// One lost query costs a server nothing but a second: it is asked again
// and its answer to the retry makes its row.
TEST_F(MonitorTest, ServerWhoseFirstQueryIsLostGetsItsRowFromTheRetry) {
  StandIn server({"--drop-first", "1", "--name", "^900Red"});
  WriteList(ListFile({{kLoopback, server.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 1; }, 5000));
  EXPECT_FALSE(state.rows[0].silent);
  EXPECT_TRUE(HasPixel(List(), {0, 0, 242, 13}, QColor(255, 0, 0)));
  server.process.Stop(SIGTERM);
  EXPECT_TRUE(server.process.WaitForLine("queries: 2")) << "asked exactly twice";
}

TEST_F(MonitorTest, CloseWritesTheListFile) {
  WriteList(Bytes{'G', 'L', 'I', 'S', 'T', 1, 2, 3, 4, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 9, 9, 9});
  StartMonitor();
  state.AddServerAddress({{10, 0, 0, 1}, 11235});
  EXPECT_TRUE(Form1->close());
  EXPECT_EQ(ReadList(), ListFile({{{1, 2, 3, 4}, 10000}, {{10, 0, 0, 1}, 11235}}));
}

// A cut list is said in the standard box; what it does to the first refresh
// and the beat is the session's (monitorsession_test).
TEST_F(MonitorTest, CutListFileShowsTheErrorInTheStandardBox) {
  Bytes cut = ListFile({{kLoopback, 27960}}, false);
  cut.insert(cut.end(), {10, 0, 0});
  WriteList(cut);

  ModalWatcher watcher;
  SeenBox box;
  watcher.Then(ModalWatcher::AcceptBox(&box));
  StartMonitor();
  ASSERT_TRUE(watcher.Done());
  EXPECT_EQ(box.title, QStringLiteral("Drelmar Monitor"));
  EXPECT_EQ(box.text, QStringLiteral("Read beyond end of file."));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, 1);
  EXPECT_TRUE(Form1->isVisible());
}

// A gl.dat that is no list (a named pipe nobody writes, a file larger than
// any list) is refused at start with the standard box, the window opens at
// once, and the list made in the run goes to the recovery folder at close:
// the file itself is never written over.
TEST_F(MonitorTest, RefusedListFileIsSaidAtStartAndNeverWrittenOver) {
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir.File("state")));
  const fs::path kept_in = dir.path() / "state/drelmar-monitor";
  const Bytes large(kMaxListFileBytes + 1, 'x');
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "named pipe" : "too large");
    fs::remove_all(kept_in);
    fs::remove(list_file);
    if (pipe) {
      ASSERT_EQ(mkfifo(list_file.c_str(), 0600), 0);
    } else {
      WriteList(large);
    }
    ModalWatcher watcher;
    SeenBox refused, kept;
    watcher.Then(ModalWatcher::AcceptBox(&refused));
    StartMonitor();
    ASSERT_TRUE(watcher.Done());
    EXPECT_EQ(refused.text, pipe ? QStringLiteral("Not a regular file, but a named pipe.")
                                 : QStringLiteral("File too large for a list of servers (over "
                                                  "1048576 bytes)."));
    EXPECT_EQ(refused.icon, QMessageBox::Critical);

    state.AddServerAddress({{10, 0, 0, 1}, 11235});
    watcher.Then(ModalWatcher::AcceptBox(&kept));
    EXPECT_TRUE(Form1->close()) << "one close: the file is not going to be written";
    ASSERT_TRUE(fs::is_directory(kept_in));
    const auto recovery = fs::directory_iterator(kept_in)->path();
    EXPECT_EQ(testing::TempDir::ReadFile(recovery.string()), ListFile(state.addresses));
    EXPECT_TRUE(kept.text.endsWith(QString::fromStdString(recovery.string())))
        << kept.text.toStdString();
    if (pipe) {
      EXPECT_TRUE(fs::is_fifo(list_file));
    } else {
      EXPECT_EQ(ReadList(), large);
    }
    forms.reset();
  }
  qunsetenv("XDG_STATE_HOME");
}

TEST_F(MonitorTest, FailedSaveKeepsTheWindowOpenUntilAnotherCloseSucceeds) {
  StartMonitor();
  state.AddServerAddress({{10, 0, 0, 1}, 11235});
  fs::create_directory(list_file);  // the name is taken by a folder

  ModalWatcher watcher;
  SeenBox box;
  watcher.Then(ModalWatcher::AcceptBox(&box));
  EXPECT_FALSE(Form1->close());
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_EQ(box.text, QString::fromLocal8Bit(std::strerror(EISDIR)) + ".");
  EXPECT_EQ(box.icon, QMessageBox::Critical);

  fs::remove(list_file);
  EXPECT_TRUE(Form1->close());
  EXPECT_EQ(ReadList(), ListFile({{{10, 0, 0, 1}, 11235}}));
}

// The user is never locked in: a second failed close, or a quit request,
// ends the program, with the list kept in the state folder.
TEST_F(MonitorTest, ListThatCannotBeSavedIsKeptAndTheProgramEnds) {
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir.File("state")));
  const fs::path kept_in = dir.path() / "state/drelmar-monitor";
  for (const bool quit_signal : {false, true}) {
    SCOPED_TRACE(quit_signal ? "quit signal" : "second close");
    fs::remove_all(kept_in);
    StartMonitor();
    state.addresses = {{{10, 0, 0, 1}, 11235}, {{10, 0, 0, 2}, 80}};
    fs::create_directory(list_file);  // the name is taken by a folder

    ModalWatcher watcher;
    SeenBox first, second;
    if (quit_signal) {
      Form1->session().RequestQuit();
    } else {
      watcher.Then(ModalWatcher::AcceptBox(&first));
      watcher.Then(ModalWatcher::AcceptBox(&second));
      EXPECT_FALSE(Form1->close()) << "the first failed close keeps the window open";
      EXPECT_TRUE(Form1->close());
      EXPECT_TRUE(watcher.Done());
    }
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(watcher.modalsSeen(), quit_signal ? 0 : 2) << "a quit signal waits on no box";

    ASSERT_TRUE(fs::is_directory(kept_in));
    const auto kept = fs::directory_iterator(kept_in)->path();
    EXPECT_EQ(testing::TempDir::ReadFile(kept.string()), ListFile(state.addresses));
    if (!quit_signal) {
      EXPECT_EQ(first.text, QString::fromLocal8Bit(std::strerror(EISDIR)) + ".");
      EXPECT_EQ(second.text, QString::fromLocal8Bit(std::strerror(EISDIR)) +
                                 ".\nСписок серверов сохранён в " +
                                 QString::fromStdString(kept.string()));
    }
    fs::remove(list_file);
    forms.reset();
  }
  qunsetenv("XDG_STATE_HOME");
}

// A port held by another program (often a monitor already running) is said
// once at start; the window then runs without rows and still saves the list.
TEST_F(MonitorTest, TakenPortIsSaidOnceAndTheListIsStillSaved) {
  UdpPeer holder;
  WriteList(ListFile({{kLoopback, holder.port()}}));
  ModalWatcher watcher;
  SeenBox box;
  watcher.Then(ModalWatcher::AcceptBox(&box));
  StartMonitor(holder.port());
  EXPECT_TRUE(watcher.Done());
  EXPECT_EQ(box.title, QStringLiteral("Drelmar Monitor"));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.text, QStringLiteral("Порт UDP %1 занят другой программой — возможно, уже "
                                     "запущенным монитором. Пока порт не освободится, ни один "
                                     "сервер не сможет ответить.")
                          .arg(holder.port()));

  Form1->Button1->click();
  EXPECT_FALSE(HasPixel(List(), {0, 0, 586, 249}, Qt::white));
  EXPECT_EQ(watcher.modalsSeen(), 1) << "said once, not at every refresh";

  state.AddServerAddress({{10, 0, 0, 1}, 11235});
  EXPECT_TRUE(Form1->close());
  EXPECT_EQ(ReadList(), ListFile({{kLoopback, holder.port()}, {{10, 0, 0, 1}, 11235}}));
}

TEST(Windows1251Test, QtCodecAndTheCoreTableAgreeOnEveryByte) {
  QStringDecoder codec("windows-1251");
  ASSERT_TRUE(codec.isValid());
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const QString by_qt = codec.decode(QByteArrayView(text.data(), 1));
    // A byte the code page leaves undefined is the character of its number.
    const QString expected = by_qt == QChar(QChar::ReplacementCharacter)
                                 ? QString(QChar(static_cast<char16_t>(byte)))
                                 : by_qt;
    EXPECT_EQ(FromWindows1251(text), expected) << byte;
    EXPECT_EQ(QString::fromStdString(Windows1251ToUtf8(text)), expected) << byte;
    EXPECT_EQ(ToWindows1251(expected), text) << "back to its byte: " << byte;
  }
  EXPECT_EQ(ToWindows1251(QStringLiteral("Иван ё№")), "\xC8\xE2\xE0\xED \xB8\xB9");
  EXPECT_EQ(ToWindows1251(QStringLiteral("日")), "?");
}

// What the dialogs trim off a typed name or program is what Qt counted as
// white space when they trimmed with QString: every character, beyond the
// Basic Multilingual Plane too.
TEST(WhiteSpaceTest, TypedTextsAreTrimmedOfWhatQtCountsAsSpace) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (IsWhiteSpace(c) != QChar::isSpace(c)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    paints += event->type() == QEvent::Paint;
    return false;
  }
  int paints = 0;
};

TEST_F(MonitorTest, RedrawRepaintsForEveryVisibleChangeAndSkipsRowsBelowTheBox) {
  StartMonitor();
  PaintCounter counter;
  Form1->PaintBox1->installEventFilter(&counter);
  for (int j = 0; j < 20; ++j) {
    const int before = counter.paints;
    TServerInfo& row = state.rows.emplace_back();
    row.name = "row " + std::to_string(j);
    row.port = static_cast<std::uint16_t>(27000 + j);
    state.RedrawServerList();
    // Row 17 shows its top 11 pixels; row 18 starts below the box.
    EXPECT_EQ(counter.paints - before, j <= 17 ? 1 : 0) << "row " << j;
  }
  const int before = counter.paints;
  ClickList(3 * kRowHeight);
  EXPECT_EQ(counter.paints - before, 1);
  EXPECT_EQ(List().pixelColor(kBlankX, 3 * kRowHeight), kDarkRed);
}

// The arrows that say rows are out of sight.
const QColor kMoreRows(200, 200, 200);

void AddRows(PollState& state, int count) {
  for (int j = 0; j < count; ++j) {
    TServerInfo& row = state.rows.emplace_back();
    row.ip = {10, 0, 0, 1};
    row.port = static_cast<std::uint16_t>(27000 + state.rowCount());
    row.name = "^900row" + std::to_string(state.rowCount() - 1);
    row.world = "desert";
    row.cnum = 7;
    row.cmax = 16;
    row.ver = "^g1.0.4";
    row.ping = 11;
  }
  state.RedrawServerList();
}

void Wheel(QWidget* widget, int eighths) {
  QWheelEvent event(QPointF(300, 100), widget->mapToGlobal(QPointF(300, 100)), {}, {0, eighths},
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

TEST_F(MonitorTest, LongListScrollsByTheWheelAndShowsWhatIsOutOfSight) {
  StartMonitor();
  AddRows(state, 17);
  const QImage fits = List();
  EXPECT_FALSE(HasPixel(fits, fits.rect(), kMoreRows)) << "a list that fits looks as it did";
  Wheel(Form1->PaintBox1, -120);
  EXPECT_EQ(Top(), 0) << "nothing to scroll";

  AddRows(state, 13);  // 30 rows: 12 out of sight
  const QImage at_top = List();
  EXPECT_FALSE(HasPixel(at_top, {570, 0, 16, 14}, kMoreRows)) << "none above";
  EXPECT_TRUE(HasPixel(at_top, {570, 235, 16, 14}, kMoreRows)) << "more below";

  Wheel(Form1->PaintBox1, -120);  // one notch down: the desktop's three rows
  EXPECT_EQ(Top(), 3);
  Wheel(Form1->PaintBox1, -20);
  EXPECT_EQ(Top(), 3) << "half a row's turn: not yet a row";
  Wheel(Form1->PaintBox1, -20);
  EXPECT_EQ(Top(), 4) << "the parts add up to whole rows";
  Wheel(Form1->PaintBox1, -80);
  EXPECT_EQ(Top(), 6);

  const QImage scrolled = List();
  // Row 6 now stands at the top, in its own stripe colour and its red name.
  EXPECT_EQ(scrolled.pixelColor(kBlankX, 3), kBlack);
  EXPECT_EQ(scrolled.pixelColor(kBlankX, kRowHeight + 3), kDarkGreen);
  EXPECT_TRUE(HasPixel(scrolled, {0, 0, 242, 13}, QColor(255, 0, 0)));
  EXPECT_TRUE(HasPixel(scrolled, {570, 0, 16, 14}, kMoreRows)) << "more above";
  EXPECT_TRUE(HasPixel(scrolled, {570, 235, 16, 14}, kMoreRows)) << "more below";

  ClickList(kRowHeight + 3);
  EXPECT_EQ(Selected(), 7) << "a click counts from the first row shown";
  EXPECT_EQ(List().pixelColor(kBlankX, kRowHeight + 3), kDarkRed);

  Wheel(Form1->PaintBox1, -10 * 120);
  EXPECT_EQ(Top(), 13) << "the last row shows whole at the bottom";
  const QImage at_bottom = List();
  EXPECT_FALSE(HasPixel(at_bottom, {570, 235, 16, 14}, kMoreRows)) << "none below";
  EXPECT_TRUE(HasPixel(at_bottom, {0, 16 * kRowHeight, 242, 13}, QColor(255, 0, 0)))
      << "row 29 whole in the last line";

  Form1->Button1->click();
  EXPECT_EQ(Top(), 0) << "a refresh shows the list from the top";
}

TEST_F(MonitorTest, KeysMoveTheSelectionWithTheViewAndF5Refreshes) {
  StartMonitor();
  Form1->activateWindow();
  ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form1; }));
  AddRows(state, 30);
  QWidget* focus = Form1->Button2;  // whichever button has the focus
  focus->setFocus();
  Wheel(Form1->PaintBox1, -120);  // rows 3 to 19 in view, none selected
  ASSERT_EQ(Top(), 3);
  const struct {
    Qt::Key key;
    std::int32_t selected, top;
  } presses[] = {
      {Qt::Key_Up, 3 + 16, 3},  // without a selection: the last row in view
      {Qt::Key_Home, 0, 0},    {Qt::Key_Down, 1, 0}, {Qt::Key_PageDown, 18, 2},
      {Qt::Key_End, 29, 13},   {Qt::Key_Up, 28, 13}, {Qt::Key_PageUp, 11, 11},
      {Qt::Key_Home, 0, 0},    {Qt::Key_Up, 0, 0},
  };
  for (const auto& p : presses) {
    QTest::keyClick(focus, p.key);
    EXPECT_EQ(Selected(), p.selected) << QKeySequence(p.key).toString().toStdString();
    EXPECT_EQ(Top(), p.top) << QKeySequence(p.key).toString().toStdString();
  }
  EXPECT_EQ(Form1->PaintBox1->focusPolicy(), Qt::NoFocus) << "the list takes no focus";
  EXPECT_EQ(List().pixelColor(kBlankX, 3), kDarkRed);

  // Not while a dialog is open.
  ModalWatcher watcher;
  std::int32_t while_open = -2;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form4) return false;
    QTest::keyClick(modal, Qt::Key_Down);
    QTest::keyClick(modal, Qt::Key_F5);
    while_open = Selected();
    Form4->Button1->click();
    return true;
  });
  Form1->N3->trigger();
  ASSERT_TRUE(watcher.Done());
  EXPECT_EQ(while_open, 0);
  EXPECT_EQ(state.rowCount(), 30);
  Form1->activateWindow();  // a desktop gives the focus back when the box goes
  ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form1; }));

  QTest::keyClick(focus, Qt::Key_F5);
  EXPECT_EQ(state.rowCount(), 0) << "F5 refreshes";
  EXPECT_EQ(Selected(), -1);
  AddRows(state, 30);
  Wheel(Form1->PaintBox1, -240);
  QTest::keyClick(focus, Qt::Key_Down);
  EXPECT_EQ(Selected(), 6) << "Down without a selection: the first row in view";
}

TEST_F(MonitorTest, ScreenReadersReadTheListRowByRow) {
  StartMonitor();
  AddRows(state, 2);
  state.rows[1].name = "^1^rRed ^999Dragon \xC0";
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Form1->PaintBox1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Сервера"));
  ASSERT_EQ(list->childCount(), 2);
  QAccessibleInterface* row = list->child(1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role(), QAccessible::ListItem);
  EXPECT_EQ(row->text(QAccessible::Name),
            QStringLiteral("^1Red Dragon А, desert, 7/16, 1.0.4, 11 ms"));
  EXPECT_EQ(row->parent(), list);
  EXPECT_EQ(list->indexOfChild(row), 1);
  EXPECT_FALSE(row->state().selected);

  // What the offscreen platform lets a test see of the selection: its state
  // (the announcement itself goes only to a running accessibility bridge).
  ClickList(kRowHeight + 3);
  EXPECT_TRUE(list->child(1)->state().selected);
  EXPECT_FALSE(list->child(0)->state().selected);
  ClickList(10 * kRowHeight);
  EXPECT_FALSE(list->child(1)->state().selected);

  // Scrolled, the row that reads as selected is the one selected, not the
  // one at its place in the box.
  AddRows(state, 28);
  Wheel(Form1->PaintBox1, -120);
  ASSERT_EQ(Top(), 3);
  ClickList(kRowHeight + 3);
  ASSERT_EQ(Selected(), 4);
  for (int i = 0; i < list->childCount(); ++i) {
    EXPECT_EQ(list->child(i)->state().selected, i == 4) << i;
  }
  EXPECT_FALSE(list->child(4)->state().offscreen);
  EXPECT_TRUE(list->child(0)->state().offscreen);

  // A silent server reads as its address and "no answer".
  state.rows.push_back(SilentRow({kLoopback, 27001}));
  EXPECT_EQ(list->child(list->childCount() - 1)->text(QAccessible::Name),
            QStringLiteral("127.0.0.1:27001, нет ответа"));

  for (QPushButton* button : {Form1->Button1, Form1->Button2, Form1->Button3, Form1->Button4}) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
              button->text());
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Form3->Label5)->text(QAccessible::Name),
            QStringLiteral("Игроки:"));
}

// The texts of a menu's actions, and which one is checked.
std::pair<QStringList, QString> Choices(const QMenu* menu) {
  QStringList texts;
  QString checked;
  for (const QAction* action : menu->actions()) {
    texts << action->text();
    if (action->isChecked()) checked = action->text();
  }
  return {texts, checked};
}

QAction* Choice(const QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The new menus sit between Выход and Справка and start as the monitor always
// was: no refresh on its own, rows in the order they answer.
TEST_F(MonitorTest, ViewAndPlayerMenusStartWithTodaysBehaviour) {
  StartMonitor();
  QStringList bar;
  for (const QAction* entry : Form1->MainMenu1->actions()) bar << entry->text();
  EXPECT_EQ(bar, (QStringList{"Выход", "&Вид", "&Игроки", "Справка"}));
  EXPECT_EQ(Choices(Form1->N5),
            (std::pair<QStringList, QString>{{"Никогда", "5 с", "15 с", "30 с", "1 мин", "5 мин"},
                                             "Никогда"}));
  EXPECT_EQ(Choices(Form1->N6),
            (std::pair<QStringList, QString>{
                {"По ответу", "По имени", "По карте", "По игрокам", "По пингу"}, "По ответу"}));
  EXPECT_EQ(Form1->N8->text(), QStringLiteral("&Найти игрока…"));
  EXPECT_EQ(Form1->N8->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
  EXPECT_EQ(Form1->N9->text(), QStringLiteral("&Друзья…"));
  EXPECT_FALSE(Form1->Timer2->isActive());
  // Alt and a letter open them: a keyboard reaches them, and from them,
  // with the arrow keys, the rest of the bar.
  for (QMenu* menu : {Form1->N4, Form1->N7}) {
    const QKeySequence mnemonic = QKeySequence::mnemonic(menu->title());
    ASSERT_FALSE(mnemonic.isEmpty()) << menu->title().toStdString();
    // A Cyrillic key, which QTest::keyClick cannot name, with its text.
    const Qt::Key key = mnemonic[0].key();
    QTest::sendKeyEvent(QTest::Click, Form1, key, QString(QChar(key).toLower()),
                        mnemonic[0].keyboardModifiers());
    EXPECT_TRUE(WaitUntil([&] { return menu->isVisible(); })) << menu->title().toStdString();
    menu->hide();
  }
}

// A beat starts a round that keeps the list: each row changes where it
// stands, the selection and the scroll stay, and no redraw ever shows an
// empty list. Rows sort again at the round's end.
TEST_F(MonitorTest, BeatUpdatesRowsInPlaceAndKeepsSelectionAndScroll) {
  StandIn few({"--name", "^900Few", "--cnum", "%q"});  // its players: the queries it had
  StandIn many({"--name", "^009Many", "--cnum", "9"});
  WriteList(ListFile({{kLoopback, few.port}, {kLoopback, many.port}}));
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 2 && state.roundsEnded() == 1; }));
  Choice(Form1->N6, QStringLiteral("По игрокам"))->trigger();
  ASSERT_EQ(state.rows[0].port, many.port) << "9 players before 1";
  ClickList(kRowHeight + 3);  // Few, one player
  ASSERT_EQ(Selected(), 1);

  int empty = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { empty += state.rowCount() == 0; });
  watch.start(1);
  for (int beat = 2; beat <= 3; ++beat) {
    Form1->Timer2Timer();
    ASSERT_TRUE(WaitUntil([&] { return state.roundsEnded() == static_cast<std::uint64_t>(beat); }));
    EXPECT_EQ(state.rows[1].cnum, beat) << "Few changed where it stands";
    EXPECT_EQ(Selected(), 1) << "still selected";
    EXPECT_EQ(List().pixelColor(kBlankX, kRowHeight + 3), kDarkRed);
  }
  EXPECT_EQ(empty, 0) << "the list was never empty between two rounds";

  for (int beat = 4; beat <= 10; ++beat) {  // Few passes Many at 10 players
    Form1->Timer2Timer();
    ASSERT_TRUE(WaitUntil([&] { return state.roundsEnded() == static_cast<std::uint64_t>(beat); }));
  }
  EXPECT_EQ(state.rows[0].port, few.port) << "sorted again at the round's end";
  EXPECT_EQ(Selected(), 0) << "the selection went with its server";
}

// The sort order and the beat last from one run to the next, in the
// settings file; values it does not know read as the defaults.
TEST_F(MonitorTest, SortAndBeatAreKeptInTheSettingsFile) {
  StartMonitor();
  Choice(Form1->N6, QStringLiteral("По пингу"))->trigger();
  Choice(Form1->N5, QStringLiteral("30 с"))->trigger();
  EXPECT_EQ(Form1->Timer2->interval(), 30000);
  EXPECT_TRUE(Form1->Timer2->isActive());
  const std::string file = dir.File("config/drelmar-monitor/drelmar-monitor.conf");
  const auto bytes = testing::TempDir::ReadFile(file);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("refresh=30"), std::string::npos) << text;
  EXPECT_NE(text.find("sort=ping"), std::string::npos) << text;
  EXPECT_NE(text.find("friends=\n"), std::string::npos) << "no friends, no junk: " << text;
  forms.reset();

  StartMonitor();
  EXPECT_EQ(Choices(Form1->N6).second, QStringLiteral("По пингу"));
  EXPECT_EQ(Choices(Form1->N5).second, QStringLiteral("30 с"));
  EXPECT_EQ(state.sortOrder, SortOrder::kPing);
  forms.reset();

  std::ofstream(file, std::ios::trunc) << "[view]\nrefresh=7\nsort=size\n";
  StartMonitor();
  EXPECT_EQ(Choices(Form1->N6).second, QStringLiteral("По ответу"));
  EXPECT_EQ(Choices(Form1->N5).second, QStringLiteral("Никогда"));
  EXPECT_FALSE(Form1->Timer2->isActive());
}

// Find a player: the list narrows as the text is typed, its first match is
// current, and Enter selects that match's server and brings it into view.
TEST_F(MonitorTest, FindingAPlayerSelectsTheServerAndScrollsToIt) {
  StartMonitor();
  AddRows(state, 30);
  state.rows[3].players = "\xC8\xE2\xE0\xED\xEE\xE2\n";  // Иванов
  state.rows[25].players = "bob\n^r\xC8\xE2\xE0\xED\n";  // Иван, coloured
  ModalWatcher watcher;
  QStringList all, narrowed;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form5) return false;
    for (int i = 0; i < Form5->ListBox1->count(); ++i) all << Form5->ListBox1->item(i)->text();
    Form5->Edit1->insert(QStringLiteral("ИВАН"));  // as typed: the list narrows at each change
    for (int i = 0; i < Form5->ListBox1->count(); ++i) {
      narrowed << Form5->ListBox1->item(i)->text();
    }
    QTest::keyClick(Form5->Edit1, Qt::Key_Down);  // the second match
    QTest::keyClick(Form5->Edit1, Qt::Key_Return);
    return true;
  });
  QTest::keyClick(Form1, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(watcher.Done());
  EXPECT_EQ(all.size(), 3) << "every player before anything is typed";
  EXPECT_EQ(narrowed, (QStringList{"Иванов — row3 (desert)", "Иван — row25 (desert)"}));
  EXPECT_EQ(Selected(), 25);
  EXPECT_LE(Top(), 25);
  EXPECT_GT(Top() + kPageRows, 25) << "brought into view";
}

TEST_F(MonitorTest, FriendsAreEditedOneALineAndKept) {
  StartMonitor();
  ModalWatcher watcher;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form6) return false;
    Form6->Memo1->setPlainText(QStringLiteral("Иван\n\n  Petya \n"));
    Form6->Button1->click();
    return true;
  });
  Form1->N9->trigger();
  ASSERT_TRUE(watcher.Done());
  EXPECT_EQ(MonitorSettings::Load().friends, (std::vector<std::string>{"Иван", "Petya"}));
  const auto bytes =
      testing::TempDir::ReadFile(dir.File("config/drelmar-monitor/drelmar-monitor.conf"));
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("friends=Иван, Petya\n"),
            std::string::npos)
      << std::string(bytes.begin(), bytes.end());
}
// A real friends list grown past the bound (a line of megabytes, pasted or
// planted) is not read: the window opens with the defaults, says why on
// standard error, and a change of the beat, the order or the friends leaves
// the file as it was, byte for byte, so no save replaces the list with the
// defaults.
TEST_F(MonitorTest, SettingsFileOverItsBoundIsSaidAndNeverWrittenOver) {
  std::string text = "[view]\nrefresh=30\nsort=ping\n[players]\nfriends=Ivan";
  for (int i = 0; text.size() <= kMaxSettingsFileBytes; ++i) text += ", friend" + std::to_string(i);
  text += "\n";
  fs::create_directories(dir.path() / "config/drelmar-monitor");
  const std::string file = dir.File("config/drelmar-monitor/drelmar-monitor.conf");
  std::ofstream(file, std::ios::binary) << text;
  const Bytes before = testing::TempDir::ReadFile(file);
  ASSERT_EQ(before.size(), text.size());

  const CaughtStandardError errors;
  StartMonitor();
  EXPECT_EQ(Choices(Form1->N5).second, QStringLiteral("Никогда"));
  EXPECT_EQ(Choices(Form1->N6).second, QStringLiteral("По ответу"));
  EXPECT_NE(errors.Text().find("drelmar-monitor: " + file +
                               ": File too large (over 1048576 bytes); the defaults are used"),
            std::string::npos)
      << errors.Text();

  Choice(Form1->N5, QStringLiteral("5 с"))->trigger();
  EXPECT_TRUE(Form1->Timer2->isActive()) << "the beat holds for the run";
  EXPECT_EQ(Form1->Timer2->interval(), 5000);
  Choice(Form1->N6, QStringLiteral("По имени"))->trigger();
  EXPECT_EQ(state.sortOrder, SortOrder::kName);
  ModalWatcher watcher;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form6) return false;
    Form6->Memo1->setPlainText(QStringLiteral("Petya"));
    Form6->Button1->click();
    return true;
  });
  Form1->N9->trigger();
  ASSERT_TRUE(watcher.Done());
  EXPECT_TRUE(testing::TempDir::ReadFile(file) == before) << "the file was written over";
}

// The friends dialog keeps no list that the settings file could not hold:
// up to the bound exactly the names are kept and read back at the next
// start; a character more, or far more, and a box says why while the
// dialog stays open with the names, the file as it was.
TEST_F(MonitorTest, FriendsDialogRefusesAListTheSettingsFileCouldNotHold) {
  StartMonitor();
  const std::string file = dir.File("config/drelmar-monitor/drelmar-monitor.conf");
  auto file_size = [&] { return static_cast<std::size_t>(fs::file_size(file)); };
  // Names of letters and digits take their length and a separator (", ")
  // each in the file; the rest of it is measured. Long names keep the
  // dialog's lines few, so the test stays quick under a sanitizer too.
  constexpr int kWidth = 1000;
  constexpr int kNames = static_cast<int>(kMaxSettingsFileBytes * 8 / 10 / (kWidth + 2));
  auto name = [](int i, int width) {
    return QStringLiteral("friend%1").arg(i, width - 6, 10, QLatin1Char('0'));
  };
  // Types `names` into the dialog and presses Готово. Returns the box's
  // text, if one came, and then leaves the dialog by Отмена.
  auto edit = [&](const QStringList& names) -> std::optional<QString> {
    ModalWatcher watcher;
    std::optional<QString> refused;
    bool kept_open = false;
    watcher.Then([&](QWidget* modal) {
      if (modal != Form6) return false;
      Form6->Memo1->setPlainText(names.join(QLatin1Char('\n')));
      QTimer::singleShot(0, Form6->Button1, &QPushButton::click);
      return true;
    });
    watcher.Then([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return false;
      refused = box->text();
      box->buttons().front()->click();
      return true;
    });
    watcher.Then([&](QWidget* modal) {
      if (modal != Form6) return false;
      kept_open = Form6->friends() == testing::Utf8(names);
      Form6->Button2->click();
      return true;
    });
    Form1->N9->trigger();
    EXPECT_EQ(kept_open, refused.has_value()) << "a refused list stays in the open dialog";
    return refused;
  };

  QStringList names;
  for (int i = 0; i < kNames; ++i) names << name(i, kWidth);
  ASSERT_FALSE(edit(names));
  ASSERT_LT(file_size(), kMaxSettingsFileBytes);
  // Names to the bound exactly: whole ones, then one that takes what is left.
  const std::size_t left = kMaxSettingsFileBytes - file_size();
  const int whole = static_cast<int>(left / (kWidth + 2)) - 1;
  for (int i = 0; i < whole; ++i) names << name(kNames + i, kWidth);
  names << name(0, static_cast<int>(left - static_cast<std::size_t>(whole) * (kWidth + 2)) - 2);
  ASSERT_FALSE(edit(names)) << "a list that fills the file exactly";
  EXPECT_EQ(file_size(), kMaxSettingsFileBytes);
  EXPECT_EQ(MonitorSettings::Load().friends, testing::Utf8(names)) << "read back at the next start";
  const Bytes full = testing::TempDir::ReadFile(file);

  QStringList one_more = names;
  one_more.last() += QLatin1Char('x');
  QStringList far_more = names;
  for (int i = 0; i < kNames; ++i) far_more << name(i, kWidth);
  for (const QStringList* refused : {&one_more, &far_more}) {
    SCOPED_TRACE(refused == &one_more ? "a character more" : "far more");
    const auto said = edit(*refused);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->contains(QStringLiteral("больше 1048576 байт"))) << said->toStdString();
    EXPECT_TRUE(testing::TempDir::ReadFile(file) == full);
  }
}

// The fast glyph-run drawing must give exactly the pixels of drawing each
// character by itself, for every byte value and across colour changes.
TEST(GlyphRunCanvasTest, DrawsTheSamePixelsAsOneCharacterAtATime) {
  std::vector<TServerInfo> rows(19);
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::size_t from = (j * 37) % every_byte.size();
    std::string text = every_byte.substr(from) + every_byte.substr(0, from);
    rows[j].name = "^r" + text.substr(0, 40);
    rows[j].world = "^clan x^^123" + text.substr(40, 30);
    rows[j].ver = text.substr(70, 12) + "^g" + text.substr(82, 5);
    rows[j].cnum = static_cast<std::int32_t>(j);
    rows[j].cmax = 64;
    rows[j].ping = -static_cast<std::int32_t>(j) * 7;
  }
  rows[3].name = "ffffjjjjWWWW////\\\\\\\\TTTTyyyy";
  // The list's own font, and an antialiased one whose ink spills further.
  for (const QFont& font : {ListFont(), FormFont()}) {
    const GlyphCache glyphs(font);
    auto render = [&](bool fast) {
      QImage image(586, 249, QImage::Format_RGB32);
      QPainter painter(&image);
      std::unique_ptr<QtCanvas> canvas;
      if (fast) {
        canvas = std::make_unique<GlyphRunCanvas>(painter, glyphs);
      } else {
        canvas = std::make_unique<PlainQtCanvas>(painter, glyphs);
      }
      ServerListPainter{rows, 4}.paint(painter, *canvas, image.size());
      return image;
    };
    const QImage plain = render(false);
    const QImage fast = render(true);
    int differing = 0;
    for (int y = 0; y < plain.height(); ++y) {
      for (int x = 0; x < plain.width(); ++x) differing += plain.pixel(x, y) != fast.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << font.styleStrategy();
    EXPECT_TRUE(HasPixel(plain, plain.rect(), Qt::white)) << "the texts were drawn";
  }
}

}  // namespace
}  // namespace drelmar

namespace drelmar {
namespace {
namespace history_window {

using history::Round;
using history::Sample;

// 2026-05-15, a Friday, 21:00 UTC: the end of the day the rounds below
// tell, and the time it is for the window.
constexpr std::int64_t kFriday2100 = 1778803200 + 21 * history::kHourSeconds;
constexpr std::int64_t kHour = history::kHourSeconds;
constexpr std::int32_t kBeat = 60;
constexpr std::int64_t kStart = kFriday2100 - 10 * kHour;  // 11:00
constexpr std::int64_t kSilentFrom = kStart + 3 * kHour;   // 14:00, silent for an hour
constexpr std::int64_t kGapFrom = kStart + 4 * kHour;      // 15:00, nothing for two hours
constexpr std::int64_t kGapTo = kStart + 6 * kHour;        // 17:00
constexpr std::int64_t kMapChange = kStart + 90 * 60;      // 12:30, dm1 to dm2
constexpr std::int64_t kPeakAt = kFriday2100 - kHour;      // 20:00, 14 players

Sample Answered(const TServerAddress& server, std::int32_t players, std::int64_t t) {
  Sample sample;
  sample.address = server;
  sample.answered = true;
  sample.players = players;
  sample.max_players = 16;
  sample.ping_ms = 30;
  sample.name = "Scenario";
  sample.map = t < kMapChange ? "dm1" : "dm2";
  return sample;
}

// A day of one server at a minute's beat: 3 and 5 players in turn from
// 11:00, silent from 14:00, nothing recorded from 15:00 to 17:00, then 5
// players with one round of 14 at 20:00. 420 rounds answered, averaging
// 1929 / 420 = 4.59 players.
std::vector<Round> Scenario(const TServerAddress& server) {
  std::vector<Round> rounds;
  for (std::int64_t t = kStart; t < kFriday2100; t += kBeat) {
    if (t >= kGapFrom && t < kGapTo) continue;
    Round round{t, kBeat, {}};
    if (t >= kSilentFrom && t < kGapFrom) {
      Sample silent;
      silent.address = server;
      round.samples.push_back(silent);
    } else if (t < kSilentFrom) {
      round.samples.push_back(Answered(server, (t - kStart) / kBeat % 2 == 0 ? 3 : 5, t));
    } else {
      round.samples.push_back(Answered(server, t == kPeakAt ? 14 : 5, t));
    }
    rounds.push_back(std::move(round));
  }
  return rounds;
}
constexpr std::size_t kScenarioRounds = 3 * 60 + 60 + 4 * 60;

// Writes `rounds` to a history file at `path` as the monitor would have.
void Record(const std::string& path, const std::vector<Round>& rounds) {
  testing::FakeWallClock clock(rounds.front().t);
  history::OpenResult result;
  const auto store = history::Store::Open(path, clock, &result);
  ASSERT_TRUE(store) << result.message;
  for (const Round& round : rounds) {
    clock.Set(round.t);
    ASSERT_TRUE(store->Record(round)) << store->error();
  }
}

// The scenario's day as the window reads it at 21:00.
ServerHistory ReadScenario(const std::string& path, const TServerAddress& server) {
  std::string error;
  const auto reader = history::Reader::Open(path, &error);
  EXPECT_TRUE(reader) << error;
  ServerHistory history;
  if (reader) {
    EXPECT_TRUE(
        ReadServerHistory(*reader, {server, history::HistoryRange::k24h, kFriday2100}, &history))
        << history.error;
  }
  return history;
}

bool Pale(const QColor& colour) {
  constexpr int kPale = 225;  // white, and the grid's light grey
  return colour.red() >= kPale && colour.green() >= kPale && colour.blue() >= kPale;
}
bool Bluish(const QColor& colour) {
  return colour.blue() > colour.red() + 30;
}

TEST(HistoryPlotTest, SilenceIsABandAGapIsBlankAndThePeakIsLabelled) {
  const testing::TimeZone utc("UTC");
  testing::TempDir dir;
  const TServerAddress server{kLoopback, 27960};
  const std::string path = dir.File("history.sqlite");
  ASSERT_NO_FATAL_FAILURE(Record(path, Scenario(server)));
  const ServerHistory history = ReadScenario(path, server);
  ASSERT_EQ(history.data.raw.size(), kScenarioRounds);

  const QSize size(600, 300);
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  const HistoryPlotPainter plot{history, std::nullopt};
  plot.paint(painter, size);
  painter.end();
  const QRect players = HistoryPlotPainter::PlayersArea(size);
  const QRect ping = HistoryPlotPainter::PingArea(size);

  // The silent hour: a band across both plots, and no line in it.
  for (int x = plot.XOf(kSilentFrom, size) + 2; x < plot.XOf(kGapFrom, size) - 1; ++x) {
    for (const QRect& area : {players, ping}) {
      EXPECT_EQ(image.pixelColor(x, area.center().y()), HistoryPlotPainter::SilentBandColour())
          << "x " << x;
      for (int y = area.top() + 1; y < area.bottom(); ++y) {
        ASSERT_FALSE(Bluish(image.pixelColor(x, y)))
            << "a line in the silence at " << x << "," << y;
      }
    }
  }
  // The stretch with no rounds: nothing at all, neither band nor line, in
  // either plot.
  for (int x = plot.XOf(kGapFrom, size) + 2; x < plot.XOf(kGapTo, size) - 1; ++x) {
    for (const QRect& area : {players, ping}) {
      for (int y = area.top() + 1; y < area.bottom(); ++y) {
        ASSERT_TRUE(Pale(image.pixelColor(x, y))) << "drawn in the gap at " << x << "," << y << ": "
                                                  << image.pixelColor(x, y).name().toStdString();
      }
    }
  }
  // Where rounds were answered the line is drawn, never down to zero.
  const int answered_x = plot.XOf(kGapTo + kHour, size);
  const QRect answered_column(answered_x, players.top() + 1, 1, players.height() - 2);
  EXPECT_TRUE(HasPixel(image, answered_column, HistoryPlotPainter::PlayersColour()));
  for (int y = players.bottom() - 3; y < players.bottom(); ++y) {
    EXPECT_FALSE(Bluish(image.pixelColor(answered_x, y))) << "a line down to zero at " << y;
  }
  // The peak's count, in its colour, above the peak.
  const int peak_x = plot.XOf(kPeakAt, size);
  const int peak_y = players.bottom() - 14 * (players.height() - 1) / 16;
  EXPECT_TRUE(
      HasPixel(image, QRect(peak_x - 12, 0, 24, peak_y - 4), HistoryPlotPainter::PeakColour()))
      << "no peak label above the peak";
  EXPECT_FALSE(HasPixel(image, QRect(players.left(), 0, peak_x - 12 - players.left(), peak_y),
                        HistoryPlotPainter::PeakColour()))
      << "the peak label is elsewhere";

  // What the pointer reads there.
  EXPECT_EQ(plot.ReadingAt(peak_x, size).toStdString(),
            "пт 15.05 20:00 — игроков 14/16, пинг 30 мс, карта dm2");
  EXPECT_EQ(plot.ReadingAt(plot.XOf(kGapFrom + kHour, size), size).toStdString(),
            "пт 15.05 16:00 — нет данных");
  EXPECT_NE(plot.ReadingAt(plot.XOf(kSilentFrom + kHour / 2, size), size).indexOf("нет ответа"),
            -1);
}

}  // namespace history_window

// The history window on a day recorded before: its figures, its tables for
// screen readers (the plot's, and the busiest hours' over 30 days) and its
// CSV, as saved through the window's own dialog.
TEST_F(MonitorTest, HistoryWindowReadsTheDayAsTableAndFiguresAndSavesItsCsv) {
  using namespace history_window;
  const testing::TimeZone utc("UTC");
  const TServerAddress server{kLoopback, 27960};
  // Before the day, a round 2 hours inside the busiest hours' 30 days
  // (Wednesday 23:00) and one 2 hours before them (Wednesday 19:00).
  constexpr std::int64_t kInside = kFriday2100 - 30 * history::kDaySeconds + 2 * kHour;
  constexpr std::int64_t kOutside = kFriday2100 - 30 * history::kDaySeconds - 2 * kHour;
  std::vector<Round> rounds = {{kOutside, kBeat, {Answered(server, 12, kOutside)}},
                               {kInside, kBeat, {Answered(server, 8, kInside)}}};
  for (Round& round : Scenario(server)) rounds.push_back(std::move(round));
  ASSERT_NO_FATAL_FAILURE(Record(dir.File("data/drelmar-monitor/history.sqlite"), rounds));
  UseFakeClock(kFriday2100);
  StartMonitor();
  Form7->ShowServer(server, QStringLiteral("Scenario"));
  ASSERT_TRUE(WaitUntil([] { return Form7->readsShown() > 0; }));
  EXPECT_TRUE(Form7->isVisible());
  EXPECT_GE(Form7->width(), 600);
  EXPECT_EQ(Form7->minimumSize(), QSize(600, 400));

  EXPECT_EQ(Form7->Label2->text().toStdString(), "Пик: 14 (пт 15.05 20:00)");
  EXPECT_EQ(Form7->Label3->text().toStdString(), "В среднем: 4,6");
  QAccessibleInterface* peak = QAccessible::queryAccessibleInterface(Form7->Label2);
  ASSERT_TRUE(peak);
  EXPECT_EQ(peak->text(QAccessible::Name), Form7->Label2->text());

  QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(Form7->Plot1);
  ASSERT_TRUE(plot);
  EXPECT_EQ(plot->role(), QAccessible::Table);
  QAccessibleTableInterface* table = plot->tableInterface();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rowCount(), static_cast<int>(kScenarioRounds));
  ASSERT_EQ(table->columnCount(), 4);
  QStringList headings;
  for (int c = 0; c < 4; ++c) headings << table->columnDescription(c);
  EXPECT_EQ(headings, (QStringList{"время", "игроки", "пинг", "карта"}));
  const auto row = [&](int r) {
    QStringList cells;
    for (int c = 0; c < 4; ++c) cells << table->cellAt(r, c)->text(QAccessible::Name);
    return cells;
  };
  EXPECT_EQ(row(0), (QStringList{"пт 15.05 11:00", "3/16", "30 мс", "dm1"}));
  EXPECT_EQ(row(180), (QStringList{"пт 15.05 14:00", "нет ответа", "нет ответа", "dm2"}));
  EXPECT_EQ(row(240), (QStringList{"пт 15.05 17:00", "5/16", "30 мс", "dm2"}));

  // The busiest hours: a weekday a row, Monday first, and an hour a column,
  // each cell the average players then.
  QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(Form7->BusyHours1);
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->role(), QAccessible::Table);
  QAccessibleTableInterface* busy = strip->tableInterface();
  ASSERT_TRUE(busy);
  ASSERT_EQ(busy->rowCount(), 7);
  ASSERT_EQ(busy->columnCount(), 24);
  EXPECT_EQ(busy->rowDescription(0), QStringLiteral("пн"));
  EXPECT_EQ(busy->rowDescription(6), QStringLiteral("вс"));
  EXPECT_EQ(busy->columnDescription(23), QStringLiteral("23:00"));
  const auto busy_cell = [&](int day, int hour) {
    return busy->cellAt(day, hour)->text(QAccessible::Name).toStdString();
  };
  constexpr int kWednesday = 2, kFriday = 4;
  EXPECT_EQ(busy_cell(kFriday, 11), "4,0") << "3 and 5 players in turn";
  EXPECT_EQ(busy_cell(kFriday, 18), "5,0");
  EXPECT_EQ(busy_cell(kFriday, 15), "нет данных") << "no rounds then";
  EXPECT_EQ(busy_cell(kWednesday, 23), "8,0") << "inside the 30 days";
  EXPECT_EQ(busy_cell(kWednesday, 19), "нет данных") << "before the 30 days";

  // Сохранить CSV… offers the server's name for the file, and writes the
  // range's points there.
  ModalWatcher watcher;
  QString offered;
  const std::string saved = dir.File("saved.csv");
  watcher.Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
    // The path typed over the offered name, then Save, as a person does it.
    // (selectFile would leave the name alone once its edit has the focus,
    // and whether it has yet depends on when the dialog became active.)
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (!name || !buttons || !buttons->button(QDialogButtonBox::Save)) {
      ADD_FAILURE() << "no name edit or Save button in the dialog";
      dialog->reject();
      return true;
    }
    name->setText(QString::fromStdString(saved));
    buttons->button(QDialogButtonBox::Save)->click();
    return true;
  });
  Form7->Button4->click();
  ASSERT_TRUE(watcher.Done());
  EXPECT_EQ(offered.toStdString(), "127.0.0.1_27960-24h.csv");
  const std::vector<std::uint8_t> bytes = testing::TempDir::ReadFile(saved);
  const std::string csv(bytes.begin(), bytes.end());
  const std::vector<std::string> expected_lines = {
      "time,players,max_players,ping_ms,map\r\n",
      "2026-05-15T11:00:00Z,3,16,30,dm1\r\n2026-05-15T11:01:00Z,5,16,30,dm1\r\n",
      "2026-05-15T13:59:00Z,5,16,30,dm2\r\n2026-05-15T14:00:00Z,,,,\r\n",
      "2026-05-15T14:59:00Z,,,,\r\n2026-05-15T17:00:00Z,5,16,30,dm2\r\n",
      "2026-05-15T20:00:00Z,14,16,30,dm2\r\n",
  };
  EXPECT_EQ(csv.rfind(expected_lines[0], 0), 0u) << "the header first, and no byte order mark";
  for (const std::string& lines : expected_lines) {
    EXPECT_NE(csv.find(lines), std::string::npos) << lines;
  }
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(kScenarioRounds) + 1);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\r'), static_cast<long>(kScenarioRounds) + 1);
  EXPECT_TRUE(csv.ends_with("2026-05-15T20:59:00Z,5,16,30,dm2\r\n"));
}

// 7 дней is pressed while a read of the day is on its way: under the new
// button the window shows nothing of the day, neither what it showed before
// nor the day's answer when it comes, then the week's own.
TEST_F(MonitorTest, HistoryRangePressedDuringAReadShowsOnlyTheNewRange) {
  using namespace history_window;
  const testing::TimeZone utc("UTC");
  const TServerAddress server{kLoopback, 27960};
  ASSERT_NO_FATAL_FAILURE(
      Record(dir.File("data/drelmar-monitor/history.sqlite"), Scenario(server)));
  UseFakeClock(kFriday2100);
  StartMonitor();
  Form7->ShowServer(server, QStringLiteral("Scenario"));
  ASSERT_TRUE(WaitUntil([] { return Form7->readsShown() > 0; }));
  QAccessibleTableInterface* table =
      QAccessible::queryAccessibleInterface(Form7->Plot1)->tableInterface();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rowCount(), static_cast<int>(kScenarioRounds));

  // The answer reaching the window is held back while 7 дней is pressed,
  // and what the window shows is read before it and after it.
  class AnswerOnItsWay : public QObject {
   public:
    explicit AnswerOnItsWay(QAccessibleTableInterface* table) : table_(table) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (pressed || event->type() != QEvent::MetaCall) return false;
      pressed = true;
      Form7->Button2->click();
      rows_pressed = table_->rowCount();
      watched->event(event);
      rows_answered = table_->rowCount();
      peak_answered = Form7->Label2->text();
      return true;
    }
    bool pressed = false;
    int rows_pressed = -1;
    int rows_answered = -1;
    QString peak_answered;

   private:
    QAccessibleTableInterface* table_;
  } answer(table);
  Form7->installEventFilter(&answer);
  Form7->RoundRecorded();  // a round was kept: the day is read again
  ASSERT_TRUE(WaitUntil([&] { return answer.pressed; }));
  Form7->removeEventFilter(&answer);
  EXPECT_TRUE(Form7->Button2->isChecked());
  EXPECT_EQ(answer.rows_pressed, 0) << "the day's rows stayed under 7 дней";
  EXPECT_EQ(answer.rows_answered, 0) << "the day's answer was shown under 7 дней";
  EXPECT_EQ(answer.peak_answered.toStdString(), "");

  ASSERT_TRUE(WaitUntil(
      [] { return Form7->Plot1->history().request.range == history::HistoryRange::k7d; }));
  EXPECT_TRUE(Form7->Button2->isChecked());
  ASSERT_GT(table->rowCount(), 0);
  EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name).toStdString(), "3–5/16")
      << "the week, an hour a row";
  EXPECT_EQ(Form7->Label2->text().toStdString(), "Пик: 14 (пт 15.05 20:00)");
}

// Вид → История сервера… does nothing without a selected row; with one it
// opens on that row's server and follows each round recorded; asked again
// on another row, it points there.
TEST_F(MonitorTest, HistoryWindowOpensOnTheSelectedRowAndFollowsTheRounds) {
  StandIn first({"--name", "First", "--cnum", "3"});
  StandIn second({"--name", "Second", "--cnum", "5"});
  WriteList(ListFile({{kLoopback, first.port}, {kLoopback, second.port}}));
  testing::FakeWallClock& now = UseFakeClock(history_window::kFriday2100);
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return state.rowCount() == 2 && !state.RoundBusy(); }));
  EXPECT_EQ(Form1->N10->text(), QStringLiteral("&История сервера…"));
  EXPECT_EQ(Form1->N10->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));

  Form1->N10->trigger();
  EXPECT_FALSE(Form7->isVisible()) << "no row selected: nothing opens";
  EXPECT_FALSE(Form7->server());

  ClickList(5);
  ASSERT_EQ(Selected(), 0);
  const TServerAddress shown = state.rows[0].address();
  QTest::keyClick(Form1, Qt::Key_H, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([] { return Form7->isVisible(); }));
  ASSERT_TRUE(Form7->server());
  EXPECT_EQ(*Form7->server(), shown);
  const auto raw = [] { return Form7->Plot1->history().data.raw.size(); };
  // The round that ended at the start, kept once the file was open.
  ASSERT_TRUE(WaitUntil([&] { return raw() >= 1; }, 10000)) << Form7->Plot1->history().error;
  const std::size_t before = raw();
  now.Set(history_window::kFriday2100 + 60);
  Form1->Button1->click();
  ASSERT_TRUE(WaitUntil([&] { return raw() > before; }, 10000)) << "the window followed no round";
  EXPECT_EQ(Form7->Plot1->history().data.raw.back().answer->players,
            shown.port == first.port ? 3 : 5);

  ClickList(5 + kRowHeight);
  ASSERT_EQ(Selected(), 1);
  Form1->N10->trigger();
  ASSERT_TRUE(Form7->server());
  EXPECT_EQ(*Form7->server(), state.rows[1].address());
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Form7->Plot1->history().request.server == state.rows[1].address() && raw() >= 2;
      },
      10000));
}

// Another program holds the history file locked: the rounds go on, each
// refresh repaints the list while the lock is held, and the history takes
// up again once the lock is let go.
TEST_F(MonitorTest, LockedHistoryFileNeverStallsTheWindow) {
  DRELMAR_SKIP_UNLESS_INSTALLED(SQLITE3, "the sqlite3 program");
  StandIn server({"--name", "Locked", "--cnum", "2"});
  WriteList(ListFile({{kLoopback, server.port}}));
  StartMonitor();
  history::Writer* writer = Form1->session().historyWriter();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(WaitUntil([&] { return writer->stats().recorded >= 1; }, 10000));
  ClickList(5);
  Form1->N10->trigger();
  ASSERT_TRUE(WaitUntil([] { return Form7->readsShown() > 0; }));

  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::string path = dir.File("data/drelmar-monitor/history.sqlite");
  testing::ChildProcess sqlite({SQLITE3, path}, "", [&] { ::dup2(input[0], STDIN_FILENO); });
  ::close(input[0]);
  const auto send = [&](const std::string& text) {
    return ::write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  ASSERT_TRUE(send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("locked"));

  int paints = 0;
  class PaintCounter : public QObject {
   public:
    explicit PaintCounter(int& paints) : paints_(paints) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints_;
      return false;
    }

   private:
    int& paints_;
  } counter(paints);
  Form1->PaintBox1->installEventFilter(&counter);
  constexpr int kRefreshes = 3;
  for (int i = 0; i < kRefreshes; ++i) {
    const std::uint64_t ended = state.roundsEnded();
    const int painted = paints;
    Form1->Button1->click();
    ASSERT_TRUE(WaitUntil([&] { return state.roundsEnded() > ended && paints > painted; }))
        << "refresh " << i << " while the file is locked";
  }
  // The lock is still held: all of the above happened under it.
  ASSERT_TRUE(send("SELECT 'still locked';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("still locked"));
  Form1->PaintBox1->removeEventFilter(&counter);

  ASSERT_TRUE(send("COMMIT;\nSELECT 'free';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("free"));
  const std::uint64_t recorded = writer->stats().recorded;
  Form1->Button1->click();
  EXPECT_TRUE(WaitUntil([&] { return writer->stats().recorded > recorded; }, 10000))
      << "the history took up again";
  ::close(input[1]);
  sqlite.Wait();
}

}  // namespace
}  // namespace drelmar
