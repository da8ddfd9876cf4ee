// The server list's drawing: one full redraw of 19 visible rows with five
// columns of colour-coded 20-character texts, by glyph runs (the monitor's
// way) and by one drawText per character (the plain way), into an image and
// into the real widget offscreen. And the history plot: 10,000 rounds
// reduced to pixel columns and painted, antialiased, into 600 × 200.
//
//   QT_QPA_PLATFORM=offscreen build/bench/redraw_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <random>

#include "monitor/serverhistory.h"
#include "polling/pollstate.h"
#include "ui/fonts.h"
#include "ui/historyplotpainter.h"
#include "ui/qtcanvas.h"
#include "ui/serverlistpainter.h"
#include "ui/unit1.h"

namespace drelmar {
namespace {

// 20 visible characters with a colour code every few characters.
std::string ColourText(std::mt19937& random) {
  static const char* kCodes[] = {"^r", "^g", "^y", "^c", "^900", "^259", "^w"};
  std::string text;
  for (int i = 0; i < 20; ++i) {
    if (i % 5 == 0) text += kCodes[random() % 7];
    text += static_cast<char>('a' + random() % 26);
  }
  return text;
}

std::vector<TServerInfo> Rows() {
  std::mt19937 random(1);
  std::vector<TServerInfo> rows(19);
  std::uint16_t port = 27000;
  for (auto& row : rows) {
    row.port = port++;  // each row its own server, so a selection is one row
    row.name = ColourText(random);
    row.world = ColourText(random);
    row.ver = ColourText(random);
    row.cnum = static_cast<int>(random() % 32);
    row.cmax = 32;
    row.ping = static_cast<int>(random() % 300);
  }
  return rows;
}

// The list's font, pinned to one font file so the figures do not depend on
// which fonts a machine has installed: the face the monitor falls back to,
// at its size, without antialiasing and without looking elsewhere for a
// glyph. The label says which font was drawn with.
QFont PinnedListFont(std::string* label) {
  const int id = QFontDatabase::addApplicationFont(
      QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf"));
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    *label = "unpinned: " + ListFont().family().toStdString();
    return ListFont();
  }
  QFont font(families.front(), 8);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
  *label = "pinned: DejaVuSansCondensed.ttf";
  return font;
}

template <typename Canvas>
void BM_RedrawIntoImage(benchmark::State& state) {
  const auto rows = Rows();
  std::string label;
  const GlyphCache glyphs(PinnedListFont(&label));
  state.SetLabel(label);
  QImage image(586, 249, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&image);
    Canvas canvas(painter, glyphs);
    ServerListPainter{rows, 2}.paint(painter, canvas, image.size());
  }
}
BENCHMARK(BM_RedrawIntoImage<GlyphRunCanvas>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawIntoImage<PlainQtCanvas>)->Unit(benchmark::kMicrosecond);

// RedrawServerList as the poll cycle calls it: a synchronous repaint of the
// shown widget, through the backing store.
void BM_RedrawServerListWidget(benchmark::State& state) {
  PollState poll;
  TForm1 window(poll, MonitorSession::Options{0, "/nonexistent/gl.dat", ""});
  window.show();
  QApplication::processEvents();
  poll.rows = Rows();
  // A click on another row each time, so every redraw really repaints: the
  // click's own redraw is the one measured.
  int line = 2;
  for (auto _ : state) {
    line = line == 2 ? 3 : 2;
    const QPointF at(100, line * kRowHeight + 3);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window.PaintBox1->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window.PaintBox1, &release);
  }
}
BENCHMARK(BM_RedrawServerListWidget)->Unit(benchmark::kMicrosecond);

// 10,000 rounds over a day, players and ping wandering, one in ten silent
// and a stretch with none: every kind of column the painter draws.
ServerHistory TenThousandRounds() {
  constexpr int kRounds = 10000;
  constexpr std::int64_t kEnd = 1778803200;
  ServerHistory history;
  history.data.from = kEnd - history::kDaySeconds;
  history.data.to = kEnd;
  std::mt19937 random(1);
  const std::int32_t beat = static_cast<std::int32_t>(history::kDaySeconds / kRounds);
  for (int i = 0; i < kRounds; ++i) {
    history::RawRound round{history.data.from + i * beat, beat, std::nullopt};
    if (i % 10 != 0 && (i < 4000 || i > 4500)) {
      round.answer = history::Answer{static_cast<std::int32_t>(random() % 17), 16,
                                     static_cast<std::int32_t>(20 + random() % 80)};
    }
    history.data.raw.push_back(round);
  }
  history.data.maps = {{history.data.from, "dm1"}, {history.data.from + 5000 * beat, "dm2"}};
  history.peak = history::PeakOf(history.data.raw);
  return history;
}

void BM_HistoryPlotReduceAndPaint(benchmark::State& state) {
  const ServerHistory history = TenThousandRounds();
  QImage image(600, 200, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    HistoryPlotPainter{history, std::nullopt}.paint(painter, image.size());
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_HistoryPlotReduceAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drelmar

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
