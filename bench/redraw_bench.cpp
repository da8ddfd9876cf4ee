// The server list's drawing: one full redraw of 19 visible rows with five
// columns of colour-coded 20-character texts, by glyph runs (the monitor's
// way) and by one drawText per character (the plain way), into an image and
// into the real widget offscreen.
//
//   QT_QPA_PLATFORM=offscreen build/bench/redraw_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <random>

#include "polling/pollstate.h"
#include "ui/fonts.h"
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
  TForm1 window(poll, TForm1::Settings{0, "/nonexistent/gl.dat", ""});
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
