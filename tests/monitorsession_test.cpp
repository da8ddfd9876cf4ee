// The window's rules without a window: the session driven as a front end
// drives it, through a view that writes down what it was asked, with real
// sockets on 127.0.0.1, the stand-in server, the stand-in game, and gl.dat
// and the history on disk. No Qt is linked here.
#include "monitor/monitorsession.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "addressbook/addresslist.h"
#include "history/reader.h"
#include "history/writer.h"
#include "monitor/monitorsettings.h"
#include "platform/fakes.h"
#include "polling/pollstate.h"
#include "support/held_file.h"
#include "support/net_helpers.h"
#include "support/rows.h"
#include "support/skip.h"
#include "support/standin_game.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using testing::GameRecord;
using testing::HeldFile;
using testing::kLoopback;
using testing::StandIn;
using testing::UdpPeer;
using Bytes = std::vector<std::uint8_t>;

// A view that does what a window would, as far as the session can tell,
// and writes down what it was asked. The dialogs answer as the test sets
// them to.
class RecordingView final : public MonitorView {
 public:
  struct Notice {
    std::string summary, body;
    std::optional<TServerAddress> join;
    friend bool operator==(const Notice&, const Notice&) = default;
  };

  // Set before the session starts.
  MonitorSession* session = nullptr;
  bool hasTray = false;

  // What it was asked.
  int redraws = 0;
  std::vector<std::int32_t> announced;
  std::vector<std::string> boxes;
  std::vector<std::string> said;
  std::vector<Notice> notices;
  std::optional<std::string> clipboard;
  bool pollTimer = false;
  int beatSeconds = 0;
  const netconnection_t* watched = nullptr;
  bool shown = true;
  bool closed = false;
  int dialogsMade = 0;
  int traysMade = 0;
  int secondStartsAnswered = 0;
  std::vector<TrayModel> trays;
  std::vector<std::string> opened;  // the dialogs, in the order they opened
  std::optional<TServerInfo> details;
  std::vector<TServerInfo> findRows;
  std::optional<MonitorSettings> friendsGiven;
  std::optional<std::optional<TServerAddress>> gameSelected;
  std::vector<std::pair<TServerAddress, std::string>> histories;
  int historiesRecorded = 0;

  // What the dialogs answer, and what happens while a box is open.
  std::optional<TServerAddress> findAnswer;
  std::optional<std::vector<std::string>> friendsAnswer;
  std::optional<GameCommand> gameAnswer;
  std::function<void()> whileBoxOpen;

  void RedrawServerList() override { ++redraws; }
  void AnnounceSelection(std::int32_t row) override { announced.push_back(row); }
  void ShowErrorBox(const std::string& text) override {
    boxes.push_back(text);
    if (whileBoxOpen) std::exchange(whileBoxOpen, nullptr)();
  }
  void SayOnStandardError(const std::string& line) override { said.push_back(line); }
  void Notify(const std::string& summary, const std::string& body,
              const std::optional<TServerAddress>& join) override {
    notices.push_back({summary, body, join});
  }
  void SetClipboardText(const std::string& text) override { clipboard = text; }
  void SetPollTimer(bool running) override { pollTimer = running; }
  void SetBeatTimer(int seconds) override { beatSeconds = seconds; }
  void WatchSocket(const netconnection_t& endpoint) override { watched = &endpoint; }
  void StopWatchingSocket() override { watched = nullptr; }
  void Post(std::function<void()> task) override {
    const std::lock_guard lock(posted_->mutex);
    posted_->tasks.push_back(std::move(task));
    posted_->changed.notify_all();
  }
  void CloseWindow() override {
    if (session->Close()) closed = true;
  }
  void HideWindow() override { shown = false; }
  void ShowWindow() override { shown = true; }
  void MakeDialogs() override { ++dialogsMade; }
  bool MakeTray() override {
    traysMade += hasTray;
    return hasTray;
  }
  void AnswerSecondStarts() override { ++secondStartsAnswered; }
  void UpdateTray(const TrayModel& tray) override { trays.push_back(tray); }
  void OpenAddAddress() override { opened.push_back("add"); }
  void OpenDetails(const TServerInfo& row) override {
    opened.push_back("details");
    details = row;
  }
  void OpenAbout() override { opened.push_back("about"); }
  std::optional<TServerAddress> OpenFindPlayer(const std::vector<TServerInfo>& rows) override {
    opened.push_back("find");
    findRows = rows;
    return findAnswer;
  }
  std::optional<std::vector<std::string>> OpenFriends(const MonitorSettings& settings) override {
    opened.push_back("friends");
    friendsGiven = settings;
    return friendsAnswer;
  }
  std::optional<GameCommand> OpenGameCommand(
      const MonitorSettings&, const std::optional<TServerAddress>& selected) override {
    opened.push_back("game");
    gameSelected = selected;
    return gameAnswer;
  }
  void OpenServerHistory(const TServerAddress& server, const std::string& name) override {
    opened.push_back("history");
    histories.emplace_back(server, name);
  }
  void HistoryRecorded() override { ++historiesRecorded; }

  // Waits up to `timeout_ms` for something posted from a worker thread,
  // then runs all that was, on this thread, as the window's loop would.
  // Returns how many ran.
  int RunPosted(int timeout_ms = 10000) {
    std::vector<std::function<void()>> tasks;
    {
      std::unique_lock lock(posted_->mutex);
      posted_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [this] { return !posted_->tasks.empty(); });
      tasks.swap(posted_->tasks);
    }
    for (const auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }

 private:
  // What worker threads posted; a view made afresh has a queue of its own.
  struct Posted {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> tasks;
  };
  std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
};

class MonitorSessionTest : public ::testing::Test {
 protected:
  // The settings file and the recovery folder are the test's own.
  void SetUp() override {
    testing::SetEnvironment("XDG_CONFIG_HOME", dir.File("config"));
    testing::SetEnvironment("XDG_STATE_HOME", dir.File("state"));
  }
  void TearDown() override {
    session.reset();
    testing::UnsetEnvironment("XDG_CONFIG_HOME");
    testing::UnsetEnvironment("XDG_STATE_HOME");
  }

  // Starts the session as a window's creation does, with `kept` in the
  // settings file.
  void Start() {
    kept.Save();
    session.emplace(state, view, options);
    view.session = &*session;
    session->Start();
  }

  // Poll passes until `done` holds or `timeout_ms` passes, each after the
  // socket became readable or a poll interval went by, as the window's
  // socket watch and timer make them.
  bool PassUntil(const std::function<bool()>& done, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      testing::WaitReadable(state.connection.handle, kPollIntervalMs);
      session->PollPass();
    }
    return true;
  }

  // What the settings file holds now.
  static MonitorSettings Saved() { return MonitorSettings::Load(); }

  std::int32_t Selected() const { return session->listView().SelectedIndex(state.rows); }
  std::int32_t Top() const { return session->listView().top(); }

  void WriteList(const std::vector<TServerAddress>& entries) {
    dir.Write("gl.dat", EncodeAddressList(entries));
  }
  Bytes ReadList() const { return dir.Read("gl.dat"); }
  // The one list kept in the recovery folder.
  std::optional<Bytes> Recovered() const {
    const fs::path folder = dir.path() / "state/drelmar-monitor";
    if (!fs::is_directory(folder)) return std::nullopt;
    return testing::TempDir::ReadFile(fs::directory_iterator(folder)->path().string());
  }

  testing::TempDir dir;
  PollState state;
  RecordingView view;
  MonitorSettings kept;
  MonitorSession::Options options{0, dir.File("gl.dat"), ""};
  std::optional<MonitorSession> session;
};

// --- The start ---

TEST(MonitorSessionTextTest, PortThatCannotBeOpenedSaysWhy) {
  EXPECT_EQ(PortErrorText(3122, EADDRINUSE),
            "Порт UDP 3122 занят другой программой — возможно, уже запущенным монитором. Пока "
            "порт не освободится, ни один сервер не сможет ответить.");
  EXPECT_EQ(PortErrorText(80, EACCES),
            "Не удалось открыть порт UDP 80: " + std::string(std::strerror(EACCES)) +
                ". Ни один сервер не сможет ответить.");
  EXPECT_EQ(ErrorBoxText(EInOutError::ReadBeyondEndOfFile()), "Read beyond end of file.");
}

// Moved from the window's tests: a port held by another program is said
// once, at the start, and on standard error too; no query leaves, no row
// comes, and the list is still saved at the close.
TEST_F(MonitorSessionTest, TakenPortIsSaidOnceAndTheListIsStillSaved) {
  UdpPeer holder;
  WriteList({{kLoopback, holder.port()}});
  options.localPort = holder.port();
  Start();
  const std::string said = PortErrorText(holder.port(), EADDRINUSE);
  EXPECT_EQ(view.boxes, std::vector<std::string>{said});
  EXPECT_EQ(view.said, std::vector<std::string>{said});
  EXPECT_EQ(view.watched, nullptr) << "no socket to watch";

  session->Refresh();
  EXPECT_FALSE(holder.Receive(100)) << "no query can leave";
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(view.boxes.size(), 1u) << "said once, not at every refresh";

  state.AddServerAddress({{10, 0, 0, 1}, 11235});
  view.CloseWindow();
  EXPECT_TRUE(view.closed);
  EXPECT_EQ(ReadList(), EncodeAddressList({{kLoopback, holder.port()}, {{10, 0, 0, 1}, 11235}}));
}

// Moved from the window's tests: a list cut short is said; the entries
// before the cut are kept, and neither the start nor the beat asks them
// until the user's first refresh.
TEST_F(MonitorSessionTest, ListThatCannotBeReadWaitsForTheUsersFirstRefresh) {
  UdpPeer server;
  Bytes cut = EncodeAddressList({{kLoopback, server.port()}});
  cut.resize(cut.size() - kListRecordSize);  // no end record
  cut.insert(cut.end(), {10, 0, 0});
  dir.Write("gl.dat", cut);
  kept.refreshSeconds = 5;
  Start();
  EXPECT_EQ(view.boxes, std::vector<std::string>{"Read beyond end of file."});
  EXPECT_EQ(view.beatSeconds, 5) << "the beat is set all the same";
  EXPECT_EQ(state.addressCount(), 1) << "entries before the cut are kept";
  session->Beat();
  EXPECT_FALSE(server.Receive(200)) << "no start-up query, and none on the beat";

  session->Refresh();
  EXPECT_TRUE(server.Receive()) << "the refresh still works";
  session->Beat();
  EXPECT_TRUE(server.Receive()) << "and the beat asks from then on";
}

// The poll timer runs while a round needs passes, and the socket is
// watched from the start to the close.
TEST_F(MonitorSessionTest, PollTimerRunsOnlyWhileARoundNeedsItsPasses) {
  StandIn server({});
  WriteList({{kLoopback, server.port}});
  kept.refreshSeconds = 15;
  Start();
  EXPECT_EQ(view.watched, &state.connection);
  EXPECT_EQ(view.beatSeconds, 15);
  EXPECT_TRUE(view.pollTimer) << "the first round";
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 1; }));
  EXPECT_FALSE(view.pollTimer) << "an idle window waits on its socket";

  session->Refresh();
  EXPECT_TRUE(view.pollTimer) << "a refresh's round";
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 2; }));
  EXPECT_FALSE(view.pollTimer);
  session->Beat();
  EXPECT_TRUE(view.pollTimer) << "a beat's round";

  view.CloseWindow();
  EXPECT_TRUE(view.closed);
  EXPECT_EQ(view.watched, nullptr) << "the socket goes with the network";
  EXPECT_EQ(view.beatSeconds, 0);
}

// --- A round's end ---

// A round that ends before the first paint waits for the history to open
// with it, and is written then; each round written is said to the history
// window, through the window's thread.
TEST_F(MonitorSessionTest, RoundsGoToTheHistoryOnceItIsOpenAndTheFirstWaitsForIt) {
  StandIn server({"--name", "First", "--cnum", "3", "--cmax", "16"});
  WriteList({{kLoopback, server.port}});
  testing::FakeWallClock clock(1778878800);
  options.clock = &clock;
  options.historyFile = dir.File("history.sqlite");
  Start();
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 1; }));
  EXPECT_EQ(session->historyWriter(), nullptr) << "the history waits for the first paint";
  EXPECT_FALSE(fs::exists(options.historyFile));

  session->AfterFirstPaint();
  history::Writer* writer = session->historyWriter();
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(writer->stats().recorded, 1u) << "the round that waited";
  ASSERT_GE(view.RunPosted(), 1);
  EXPECT_EQ(view.historiesRecorded, 1);

  clock.Set(1778878800 + 60);
  session->Refresh();
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 2; }));
  ASSERT_TRUE(writer->WaitIdle(std::chrono::seconds(10)));
  ASSERT_GE(view.RunPosted(), 1);
  EXPECT_EQ(view.historiesRecorded, 2);

  std::string error;
  const std::unique_ptr<history::Reader> reader =
      history::Reader::Open(options.historyFile, &error);
  ASSERT_TRUE(reader) << error;
  std::vector<history::RawRound> raw;
  ASSERT_TRUE(reader->Raw({kLoopback, server.port}, 0, 1778878800 + 61, &raw)) << reader->error();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].t, 1778878800);
  EXPECT_EQ(raw[1].t, 1778878800 + 60);
  EXPECT_EQ(raw[0].answer, (history::Answer{3, 16, raw[0].answer ? raw[0].answer->ping_ms : 0}));
}

// At a round's end the friends on are said on the desktop, with their
// server to join, and the tray says who is where, ten friends and then how
// many more.
TEST_F(MonitorSessionTest, RoundsEndWithTheFriendsNewsAndTheTray) {
  StandIn ivan(
      {"--name", "^rRed", "--cnum", "2", "--players", "bob\\n^r\\xC8\\xE2\\xE0\\xED\\n"});  // Иван
  WriteList({{kLoopback, ivan.port}});
  kept.friends = {"Иван"};
  view.hasTray = true;
  Start();
  session->AfterFirstPaint();
  ASSERT_EQ(view.trays.size(), 1u) << "the tray's first entries, before any round";
  EXPECT_EQ(view.trays[0].tooltip, "0 серверов · 0 игроков");
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 1; }));

  const TServerAddress server{kLoopback, ivan.port};
  const std::vector<RecordingView::Notice> news = {{"Друзья в игре", "Иван — Red", server}};
  EXPECT_EQ(view.notices, news);
  ASSERT_EQ(view.trays.size(), 2u);
  EXPECT_EQ(view.trays[1].tooltip, "1 сервер · 2 игрока · друзья: Иван");
  const TrayEntry& entry = view.trays[1].entries.at(3);
  EXPECT_EQ(entry.text, "Иван — Red");
  session->TrayChose(entry);
  EXPECT_EQ(view.opened, std::vector<std::string>{"game"}) << "joining asks for a command";

  session->Refresh();
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 2; }));
  EXPECT_EQ(view.notices.size(), 1u) << "nobody new";
}

// --- The selection ---

// Moved from the window's tests: where a release lands, in pixels from the
// top of the box. The line is the quotient truncated toward zero, so the
// partial line just above the box counts as the first row shown; lines
// without a row select nothing, and hold no server.
TEST_F(MonitorSessionTest, SelectAtTakesTheRowUnderThePointOrNone) {
  Start();
  const struct {
    int rows, y, selected;
  } cases[] = {{3, 0, 0},  {3, 13, 0},  {3, 14, 1},   {3, 41, 2}, {3, 42, -1},
               {3, -5, 0}, {3, -13, 0}, {3, -14, -1}, {0, 0, -1}, {0, -5, -1}};
  for (const auto& c : cases) {
    state.rows.clear();
    testing::AddRows(state, c.rows);
    session->SelectAt(c.rows > 0 ? 0 : 100);  // something else selected first, where there is a row
    session->SelectAt(c.y);
    EXPECT_EQ(Selected(), c.selected) << c.rows << " rows, y = " << c.y;
    EXPECT_EQ(session->listView().selectedServer().has_value(), c.selected >= 0)
        << "no server is held for a line without a row: " << c.rows << " rows, y = " << c.y;
  }
}

// Moved from the window's tests: the list's keys move the selection and
// the view with it; without a selection, up takes the last row in view and
// down the first.
TEST_F(MonitorSessionTest, KeysMoveTheSelectionWithTheView) {
  Start();
  testing::AddRows(state, 30);
  session->Scroll(-3);  // rows 3 to 19 in view, none selected
  ASSERT_EQ(Top(), 3);
  const struct {
    const char* key;
    std::function<void()> press;
    std::int32_t selected, top;
  } presses[] = {
      {"Up", [&] { session->MoveSelection(-1); }, 3 + 16, 3},  // the last row in view
      {"Home", [&] { session->Home(); }, 0, 0},
      {"Down", [&] { session->MoveSelection(1); }, 1, 0},
      {"Page Down", [&] { session->PageDown(); }, 18, 2},
      {"End", [&] { session->End(); }, 29, 13},
      {"Up", [&] { session->MoveSelection(-1); }, 28, 13},
      {"Page Up", [&] { session->PageUp(); }, 11, 11},
      {"Home", [&] { session->Home(); }, 0, 0},
      {"Up", [&] { session->MoveSelection(-1); }, 0, 0},
  };
  for (const auto& p : presses) {
    p.press();
    EXPECT_EQ(Selected(), p.selected) << p.key;
    EXPECT_EQ(Top(), p.top) << p.key;
  }
  EXPECT_EQ(view.announced.back(), 0);

  session->Refresh();
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(Selected(), -1);
  testing::AddRows(state, 30);
  session->Scroll(-6);
  session->MoveSelection(1);
  EXPECT_EQ(Selected(), 6) << "down without a selection: the first row in view";
}

// The selection is a server: a beat's round keeps it where its row goes,
// a refresh begins the list anew, and each change is announced once.
TEST_F(MonitorSessionTest, SelectionStaysWithItsServerUntilARefresh) {
  StandIn few({"--name", "Few", "--cnum", "%q"});  // its players: the queries it had
  StandIn many({"--name", "Many", "--cnum", "9"});
  WriteList({{kLoopback, few.port}, {kLoopback, many.port}});
  Start();
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 1 && state.rowCount() == 2; }));
  session->SetSortOrder(SortOrder::kPlayers);
  ASSERT_EQ(state.rows[1].port, few.port);
  session->SelectAt(kRowHeight + 3);
  ASSERT_EQ(Selected(), 1);
  EXPECT_EQ(view.announced, std::vector<std::int32_t>{1});

  for (std::uint64_t beat = 2; beat <= 10; ++beat) {  // Few passes Many at 10 players
    session->Beat();
    ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == beat; }));
  }
  EXPECT_EQ(state.rows[0].port, few.port) << "sorted again at the round's end";
  EXPECT_EQ(Selected(), 0) << "the selection went with its server";
  session->Redraw();
  EXPECT_EQ(view.announced, (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(Saved().sortOrder, SortOrder::kPlayers) << "the order is kept";

  session->Refresh();
  EXPECT_EQ(Selected(), -1);
  EXPECT_FALSE(session->SelectedServer());
  EXPECT_EQ(view.announced, (std::vector<std::int32_t>{1, 0, -1}));
}

// Moved from the window's tests: the row is the server, so removing it
// removes every entry of its address, refreshes and asks the rest again;
// without a selection nothing happens.
TEST_F(MonitorSessionTest, RemoveDropsEveryEntryOfTheSelectedServerAndRefreshes) {
  StandIn server({});
  UdpPeer other;
  WriteList({{kLoopback, server.port}, {kLoopback, other.port()}, {kLoopback, server.port}});
  Start();
  ASSERT_TRUE(PassUntil([&] { return state.rowCount() == 1; }));
  ASSERT_TRUE(other.Receive());

  session->RemoveSelectedServer();  // nothing selected: nothing happens
  EXPECT_EQ(state.addressCount(), 3);
  EXPECT_EQ(state.rowCount(), 1);

  session->SelectAt(3);
  const int redraws = view.redraws;
  session->RemoveSelectedServer();
  EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{{kLoopback, other.port()}}));
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_GT(view.redraws, redraws) << "drawn without rows";
  EXPECT_TRUE(other.Receive()) << "the remaining address is asked again";
}

// The selected server for the commands that act on it, and nothing without
// one; the context menu's row brought into view.
TEST_F(MonitorSessionTest, CommandsActOnTheSelectedServerAndDoNothingWithoutOne) {
  Start();
  testing::AddRows(state, 30);
  session->CopySelectedAddress();
  session->ShowDetails();
  session->ShowServerHistory();
  session->JoinSelected();
  EXPECT_FALSE(view.clipboard);
  EXPECT_EQ(view.opened, std::vector<std::string>{}) << "no dialog, not even for a command";
  EXPECT_FALSE(session->BringSelectionIntoView());

  session->SelectAt(kRowHeight + 3);
  session->CopySelectedAddress();
  EXPECT_EQ(view.clipboard, "10.0.0.5:27016");
  session->ShowDetails();
  ASSERT_TRUE(view.details);
  EXPECT_EQ(view.details->address(), (TServerAddress{{10, 0, 0, 5}, 27016}));
  session->ShowServerHistory();
  EXPECT_EQ(
      view.histories,
      (std::vector<std::pair<TServerAddress, std::string>>{{{{10, 0, 0, 5}, 27016}, "row1"}}));
  state.rows[1].silent = true;  // gone silent in a beat's round, its old name still in the row
  session->ShowServerHistory();
  EXPECT_EQ(view.histories.back().second, "") << "a silent row is named by no answer of its own";
  EXPECT_EQ(view.opened, (std::vector<std::string>{"details", "history", "history"}));

  session->Scroll(-20);
  EXPECT_EQ(session->BringSelectionIntoView(), 0) << "scrolled back to the selected row";
  EXPECT_EQ(Top(), 1);
  session->End();
  EXPECT_EQ(session->BringSelectionIntoView(), kPageRows - 1);
}

// Найти игрока… selects the chosen match's server and brings it into
// view; a dialog left without a choice changes nothing.
TEST_F(MonitorSessionTest, FindingAPlayerSelectsTheServerAndScrollsToIt) {
  Start();
  testing::AddRows(state, 30);
  session->FindPlayer();
  EXPECT_EQ(view.findRows.size(), 30u);
  EXPECT_EQ(Selected(), -1);
  view.findAnswer = state.rows[25].address();
  session->FindPlayer();
  EXPECT_EQ(Selected(), 25);
  EXPECT_LE(Top(), 25);
  EXPECT_GT(Top() + kPageRows, 25) << "brought into view";
}

// --- The dialogs and the first paint ---

// What waits for the first paint is done once, whichever comes first: the
// paint, or a command that opens a dialog, which then finds them made.
TEST_F(MonitorSessionTest, AfterFirstPaintRunsOnceAndBeforeAnyDialog) {
  view.hasTray = true;
  Start();
  EXPECT_FALSE(session->afterFirstPaintDone());
  EXPECT_EQ(view.dialogsMade, 0);
  session->ShowAbout();
  EXPECT_TRUE(session->afterFirstPaintDone());
  EXPECT_EQ(view.dialogsMade, 1);
  EXPECT_EQ(view.opened, std::vector<std::string>{"about"});
  session->AfterFirstPaint();
  session->AddAddress();
  EXPECT_EQ(view.dialogsMade, 1);
  EXPECT_EQ(view.traysMade, 1);
  EXPECT_EQ(view.secondStartsAnswered, 0) << "a test's window answers no second start";
  EXPECT_EQ(view.opened, (std::vector<std::string>{"about", "add"}));

  session.reset();
  view = RecordingView();
  options.answersSecondStarts = true;
  Start();
  session->AfterFirstPaint();
  EXPECT_EQ(view.secondStartsAnswered, 1);
  EXPECT_EQ(view.traysMade, 0) << "no tray on this desktop";
}

// The menus' choices take effect at once and are kept.
TEST_F(MonitorSessionTest, ChoicesTakeEffectAndAreKept) {
  StandIn ivan({"--name", "Hall", "--players", "Petya\\n"});
  WriteList({{kLoopback, ivan.port}});
  Start();
  EXPECT_EQ(view.beatSeconds, 0) << "no beat by default";
  EXPECT_TRUE(session->settings().closeToTray) << "Сворачивать в трей starts on";
  session->SetRefreshBeat(30);
  EXPECT_EQ(view.beatSeconds, 30);
  EXPECT_EQ(Saved().refreshSeconds, 30);
  session->SetRefreshBeat(0);
  EXPECT_EQ(view.beatSeconds, 0);
  session->SetCloseToTray(false);
  EXPECT_FALSE(Saved().closeToTray);
  const int redraws = view.redraws;
  session->SetSortOrder(SortOrder::kPing);
  EXPECT_EQ(state.sortOrder, SortOrder::kPing);
  EXPECT_EQ(Saved().sortOrder, SortOrder::kPing);
  EXPECT_GT(view.redraws, redraws);

  // Friends edited: kept, and watched for from the next round.
  session->EditFriends();
  EXPECT_EQ(Saved().friends, std::vector<std::string>{}) << "left without keeping";
  view.friendsAnswer = std::vector<std::string>{"petya"};
  session->EditFriends();
  EXPECT_EQ(Saved().friends, std::vector<std::string>{"petya"});
  ASSERT_TRUE(PassUntil([&] { return state.roundsEnded() == 1; }));
  ASSERT_EQ(view.notices.size(), 1u);
  EXPECT_EQ(view.notices[0].body, "petya — Hall");
}

// --- Joining ---

class MonitorSessionJoinTest : public MonitorSessionTest {
 protected:
  void SetGame(std::vector<std::string> arguments) {
    kept.gameProgram = testing::InstallStandInGame(games);
    kept.gameArguments = std::move(arguments);
  }
  std::optional<GameRecord> Ran() { return testing::TakeGameRecord(games); }

  fs::path games = dir.path() / "games";
};

// Moved from the join tests: the game runs with the address of the row put
// in and nothing a server sent anywhere on its command line; no shell ever
// reads it.
TEST_F(MonitorSessionJoinTest, GameRunsWithTheRowsAddressOnly) {
  SetGame({"+connect", "%a", "-host=%h", "-port=%p", "100%%", "%x"});
  Start();
  testing::AddRows(state, 3);
  session->SelectAt(kRowHeight + 3);
  session->JoinSelected();
  std::optional<GameRecord> record = Ran();
  ASSERT_TRUE(record) << "the game did not run";
  EXPECT_EQ(record->args, (std::vector<std::string>{"+connect", "10.0.0.5:27016", "-host=10.0.0.5",
                                                    "-port=27016", "100%", "%x"}));
  EXPECT_EQ(record->cwd, games.string());
  EXPECT_EQ(record->fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}))
      << "none of the monitor's descriptors";

  // The first row, whose name is a shell command.
  session->SelectAt(3);
  session->JoinSelected();
  record = Ran();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->args[1], "10.0.0.5:27015");
  for (const fs::path& where : {dir.path(), games, fs::current_path()}) {
    EXPECT_FALSE(fs::exists(where / "pwned")) << where;
  }
  EXPECT_EQ(view.opened, std::vector<std::string>{}) << "a program set asks for nothing";
}

// Moved from the join tests: until a program is set, joining asks for one,
// for the selected row, and what is kept joins at once; a dialog left
// without keeping joins nothing and keeps nothing.
TEST_F(MonitorSessionJoinTest, JoiningWithoutACommandAsksForItAndJoinsWithWhatIsKept) {
  kept.gameProgram = " \t";  // blanks are no program
  Start();
  const MonitorSettings before = Saved();
  testing::AddRows(state, 2);
  session->SelectAt(kRowHeight + 3);
  session->JoinSelected();
  EXPECT_EQ(view.opened, std::vector<std::string>{"game"});
  EXPECT_EQ(view.gameSelected, std::optional<TServerAddress>({{10, 0, 0, 5}, 27016}));
  EXPECT_EQ(Saved(), before) << "nothing kept";

  const std::string game = testing::InstallStandInGame(games);
  view.gameAnswer = GameCommand{game, {"-connect", "%a", "name, with \"quotes\""}};
  session->JoinSelected();
  const std::optional<GameRecord> record = Ran();
  ASSERT_TRUE(record) << "a kept command joins at once";
  EXPECT_EQ(record->args,
            (std::vector<std::string>{"-connect", "10.0.0.5:27016", "name, with \"quotes\""}));
  EXPECT_EQ(Saved().gameProgram, game);
  EXPECT_EQ(Saved().gameArguments,
            (std::vector<std::string>{"-connect", "%a", "name, with \"quotes\""}));

  // Команда игры… left without keeping: the command stays as it was.
  view.gameAnswer.reset();
  EXPECT_FALSE(session->EditGameCommand());
  EXPECT_EQ(Saved().gameProgram, game);
}

// Moved from the join tests: a game whose start is held up (its file on a
// slow disk) leaves the session answering: joining returns at once, other
// commands are served while the exec still waits, and the game runs once
// its file is let go.
TEST_F(MonitorSessionJoinTest, JoinReturnsWhileTheGamesStartIsHeldUp) {
  SetGame({"+connect", "%a"});
  Start();
  testing::AddRows(state, 2);
  session->SelectAt(kRowHeight + 3);
  HeldFile held((games / "game").string());
  DRELMAR_SKIP_UNLESS(
      held.taken(), "the temporary folder takes no lease on a file: " << std::strerror(held.why()));

  session->JoinSelected();
  ASSERT_FALSE(held.Released()) << "joining waited for the game's start to end";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!held.Wanted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(held.Wanted()) << "the start never reached the game's file";
  session->ShowDetails();
  EXPECT_TRUE(held.Wanted()) << "Больше Инфы was served while the start waits";
  EXPECT_EQ(view.opened, std::vector<std::string>{"details"});

  held.Answered();
  const std::optional<GameRecord> record = Ran();
  ASSERT_TRUE(record) << "the game did not run once its file was let go";
  EXPECT_EQ(record->args, (std::vector<std::string>{"+connect", "10.0.0.5:27016"}));
}

// Moved from the join tests: a program that cannot run gets its error box,
// which says why and where to mend the command, on the window's thread.
TEST_F(MonitorSessionJoinTest, ProgramThatCannotRunGetsAnErrorBoxThatSaysWhy) {
  const struct {
    const char* program;
    const char* said;
  } cases[] = {
      {"/nonexistent/drelmar-game", "Программа «/nonexistent/drelmar-game» не найдена."},
      {"drelmar-no-such-game", "Программа «drelmar-no-such-game» не найдена."},
      {"not-a-program", "нельзя запустить"},
      {"text-marked-runnable", "нельзя запустить"},
      {"games", "— это папка, а не программа."},
  };
  // Files of the test's own, so their modes are known.
  fs::create_directories(games);
  std::ofstream(games / "not-a-program") << "text\n";
  fs::permissions(games / "not-a-program", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(games / "text-marked-runnable") << "text\n";
  fs::permissions(games / "text-marked-runnable", fs::perms::owner_all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string program = c.program;
    if (program == "games") {
      kept.gameProgram = games.string();
    } else if (program[0] == '/' || !fs::exists(games / program)) {
      kept.gameProgram = program;
    } else {
      kept.gameProgram = (games / program).string();
    }
    session.reset();
    view = RecordingView();
    Start();
    testing::AddRows(state, 1);
    session->SelectAt(3);
    session->JoinSelected();
    EXPECT_TRUE(view.boxes.empty()) << "the box comes from the start's own thread";
    ASSERT_EQ(view.RunPosted(), 1);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_NE(view.boxes[0].find(c.said), std::string::npos) << view.boxes[0];
    EXPECT_NE(view.boxes[0].find("«Команда игры…»"), std::string::npos) << "and where to mend it";
    EXPECT_EQ(view.said.back(), view.boxes[0]) << "said on standard error as well";
  }
}

// --- The close ---

// Moved from the window's tests: the list is written at the close.
TEST_F(MonitorSessionTest, CloseWritesTheListFile) {
  dir.Write("gl.dat",
            Bytes{'G', 'L', 'I', 'S', 'T', 1, 2, 3, 4, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 9, 9, 9});
  Start();
  state.AddServerAddress({{10, 0, 0, 1}, 11235});
  EXPECT_TRUE(session->Close());
  EXPECT_EQ(ReadList(), EncodeAddressList({{{1, 2, 3, 4}, 10000}, {{10, 0, 0, 1}, 11235}}));
  EXPECT_EQ(session->exitStatus(), 0);
}

// Moved from the window's tests: the user's first failed close keeps the
// window open with the error said; another close once it is mended writes
// the list.
TEST_F(MonitorSessionTest, FailedSaveKeepsTheWindowOpenUntilAnotherCloseSucceeds) {
  Start();
  state.AddServerAddress({{10, 0, 0, 1}, 11235});
  fs::create_directory(options.listFile);  // the name is taken by a folder
  view.CloseWindow();
  EXPECT_FALSE(view.closed);
  EXPECT_EQ(view.boxes, std::vector<std::string>{std::string(std::strerror(EISDIR)) + "."});

  fs::remove(options.listFile);
  view.CloseWindow();
  EXPECT_TRUE(view.closed);
  EXPECT_EQ(ReadList(), EncodeAddressList({{{10, 0, 0, 1}, 11235}}));
  EXPECT_EQ(session->exitStatus(), 0);
  EXPECT_FALSE(Recovered());
}

// Moved from the window's tests: the user is never locked in. A second
// failed close, a quit request, a quit request that comes while the first
// failure's box is open, or a file refused at start ends the program, with
// the list kept in the state folder, said in a box for the user's close
// and on standard error for a quit, and the exit status 1.
TEST_F(MonitorSessionTest, ListThatCannotBeSavedIsKeptAndTheProgramEnds) {
  const std::vector<TServerAddress> list = {{{10, 0, 0, 1}, 11235}, {{10, 0, 0, 2}, 80}};
  const std::string why = std::strerror(EISDIR);
  enum class Way { kSecondClose, kQuit, kQuitWhileTheBoxIsOpen, kRefusedAtStart };
  for (const Way way :
       {Way::kSecondClose, Way::kQuit, Way::kQuitWhileTheBoxIsOpen, Way::kRefusedAtStart}) {
    SCOPED_TRACE(static_cast<int>(way));
    fs::remove_all(dir.path() / "state");
    session.reset();
    view = RecordingView();
    if (way == Way::kRefusedAtStart) {
      ASSERT_TRUE(testing::MakeNamedPipe(options.listFile));
    }
    Start();
    state.addresses = list;
    if (way != Way::kRefusedAtStart) fs::create_directory(options.listFile);

    switch (way) {
      case Way::kSecondClose:
        view.CloseWindow();
        EXPECT_FALSE(view.closed) << "the first failed close keeps the window open";
        EXPECT_EQ(session->exitStatus(), 0);
        view.CloseWindow();
        break;
      case Way::kQuit:
        session->RequestQuit();
        break;
      case Way::kQuitWhileTheBoxIsOpen:
        view.whileBoxOpen = [&] { session->RequestQuit(); };
        view.CloseWindow();
        break;
      case Way::kRefusedAtStart:
        view.boxes.clear();  // the refusal said at start
        view.CloseWindow();
        break;
    }
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(session->exitStatus(), 1);
    const std::optional<Bytes> kept = Recovered();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, EncodeAddressList(list));
    const std::string folder = dir.File("state/drelmar-monitor");
    switch (way) {
      case Way::kSecondClose:
        ASSERT_EQ(view.boxes.size(), 2u);
        EXPECT_EQ(view.boxes[0], why + ".");
        EXPECT_EQ(view.boxes[1].rfind(why + ".\nСписок серверов сохранён в " + folder + "/", 0), 0u)
            << view.boxes[1];
        break;
      case Way::kQuit:
        EXPECT_EQ(view.boxes.size(), 0u) << "a quit request waits on no box";
        ASSERT_FALSE(view.said.empty());
        EXPECT_EQ(view.said.back().rfind(options.listFile + " not saved (" + why +
                                             "); the server list was kept in " + folder + "/",
                                         0),
                  0u)
            << view.said.back();
        break;
      case Way::kQuitWhileTheBoxIsOpen:
        EXPECT_EQ(view.boxes, std::vector<std::string>{why + "."}) << "and no second box";
        break;
      case Way::kRefusedAtStart:
        ASSERT_EQ(view.boxes.size(), 1u) << "one close: the file is not going to be written";
        EXPECT_TRUE(fs::is_fifo(options.listFile)) << "and is not written over";
        break;
    }
    fs::remove_all(options.listFile);
  }
}

// With a tray, a close hides the window and saves the list, and the first
// time a notice says where the monitor went, once for good; Выход, a quit
// request or Сворачивать в трей off end it as ever.
TEST_F(MonitorSessionTest, CloseWithATrayHidesTheWindowAndSaysWhereOnce) {
  view.hasTray = true;
  Start();
  session->AfterFirstPaint();
  state.AddServerAddress({{10, 0, 0, 1}, 11235});
  view.CloseWindow();
  EXPECT_FALSE(view.closed);
  EXPECT_FALSE(view.shown);
  EXPECT_EQ(ReadList(), EncodeAddressList(state.addresses)) << "saved as a close would";
  ASSERT_EQ(view.notices.size(), 1u);
  EXPECT_EQ(view.notices[0].summary, "Drelmar Monitor работает в трее");
  EXPECT_EQ(view.notices[0].join, std::nullopt);
  EXPECT_TRUE(Saved().trayTold);
  EXPECT_TRUE(view.pollTimer || view.watched) << "the polling goes on";

  session->TrayIconClicked(false);
  EXPECT_TRUE(view.shown);
  session->TrayIconClicked(true);
  EXPECT_FALSE(view.shown);
  view.CloseWindow();
  EXPECT_EQ(view.notices.size(), 1u) << "said once";

  // A save that fails on the way to the tray is said; the window stays there.
  fs::remove(options.listFile);
  fs::create_directory(options.listFile);
  view.CloseWindow();
  EXPECT_EQ(view.boxes, std::vector<std::string>{std::string(std::strerror(EISDIR)) + "."});
  EXPECT_FALSE(view.closed);
  fs::remove(options.listFile);

  for (const char* way : {"exit", "quit", "tray off"}) {
    SCOPED_TRACE(way);
    session.reset();
    view = RecordingView();
    view.hasTray = true;
    kept.closeToTray = std::string(way) != "tray off";
    Start();
    session->AfterFirstPaint();
    if (std::string(way) == "exit") {
      TrayEntry exit;
      exit.action = TrayEntry::Action::kExit;
      session->TrayChose(exit);
    } else if (std::string(way) == "quit") {
      session->RequestQuit();
    } else {
      view.CloseWindow();
    }
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.notices.size(), 0u);
  }
}

}  // namespace
}  // namespace drelmar
