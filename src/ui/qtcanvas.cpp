/*
 * Draws Windows-1251 byte text with Qt in two ways. GlyphCache loads font metrics on first need
 * and measures each byte once, keeping its advance, whether its ink passes that advance, and a
 * glyph index or 0. PlainQtCanvas converts each text and draws it with drawText over a background
 * filled to its width. GlyphRunCanvas joins adjoining same-colour glyphs on one line into one
 * QGlyphRun, flushing it when the line, position, colour or background changes, after an
 * overhanging glyph, and at destruction; bytes with index 0 are drawn on their own with drawText.
 */
#include "ui/qtcanvas.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>

#include "ui/text1251.h"

namespace drelmar {

namespace {

QColor ToQColor(TColour c) {
  return QColor(c.red, c.green, c.blue);
}

}  // namespace

GlyphCache::FontMetrics::FontMetrics(const QFont& font)
    : metrics(font),
      raw(QRawFont::fromFont(font)),
      ascent(metrics.ascent()),
      height(metrics.height()) {}

const GlyphCache::Glyph& GlyphCache::Measure(std::uint8_t byte) const {
  Glyph& glyph = glyphs_[byte];
  const QChar c = Windows1251Table()[byte];
  // The string form, as drawing measures it: for control characters it
  // differs from the single-character form.
  const FontMetrics& font = Metrics();
  glyph.advance = font.metrics.horizontalAdvance(QString(c));
  const QRect ink = font.metrics.boundingRect(c);
  // For example, an advance of 8 with ink from x 1 and width 8 ends at 9, so the glyph overhangs.
  glyph.overhangs = ink.x() + ink.width() > glyph.advance;
  const QList<quint32> indexes =
      font.raw.isValid() ? font.raw.glyphIndexesForString(QString(c)) : QList<quint32>{};
  // Control characters and characters outside the font take the plain
  // path, where Qt's own font fallback and shaping apply.
  glyph.index = indexes.size() == 1 && c.isPrint() ? indexes[0] : 0;
  // Set last, so Get returns the cached entry only once all of its fields are filled.
  glyph.known = true;
  return glyph;
}

PlainQtCanvas::PlainQtCanvas(QPainter& painter, const GlyphCache& glyphs)
    : painter_(painter),
      glyphs_(glyphs),
      metrics_(glyphs.font()),
      colour_(Qt::white),
      background_(Qt::black) {
  painter_.setFont(glyphs_.font());
}

void PlainQtCanvas::SetFontColour(TColour colour) {
  colour_ = ToQColor(colour);
}

void PlainQtCanvas::TextOut(int x, int y, std::string_view text) {
  const QString characters = FromWindows1251(text);
  const int width = metrics_.horizontalAdvance(characters);
  painter_.fillRect(x, y, width, glyphs_.height(), background_);
  painter_.setPen(colour_);
  painter_.drawText(x, y + glyphs_.ascent(), characters);
}

int PlainQtCanvas::TextWidth(std::string_view text) {
  return metrics_.horizontalAdvance(FromWindows1251(text));
}

GlyphRunCanvas::GlyphRunCanvas(QPainter& painter, const GlyphCache& glyphs)
    : painter_(painter), glyphs_(glyphs), colour_(Qt::white), background_(Qt::black) {
  painter_.setFont(glyphs_.font());
}

void GlyphRunCanvas::SetFontColour(TColour colour) {
  colour_ = ToQColor(colour);
}

void GlyphRunCanvas::SetBackground(const QColor& colour) {
  // Flushing first fills the gathered cells with the background that was current when they were
  // added.
  if (colour != background_) Flush();
  background_ = colour;
}

void GlyphRunCanvas::TextOut(int x, int y, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    const quint32 glyph = glyphs_.glyph(byte);
    // A byte with no glyph of its own ends the run, is drawn alone, and moves x by its cached
    // advance.
    if (glyph == 0) {
      Flush();
      DrawSingle(x, y, byte);
      x += glyphs_.advance(byte);
      continue;
    }
    // A run continues only on the same line, at the cell right after its last one, in the same
    // colour, and after a glyph that does not overhang.
    const bool continues = !run_glyphs_.isEmpty() && !run_closed_ && y == run_y_ && x == next_x_ &&
                           colour_ == run_colour_;
    if (!continues) {
      Flush();
      run_x_ = x;
      run_y_ = y;
      run_colour_ = colour_;
    }
    run_glyphs_.append(glyph);
    // Positions are relative to the run's origin, with y at the baseline, which lies ascent below
    // the cell top.
    run_positions_.append(QPointF(x - run_x_, glyphs_.ascent()));
    x += glyphs_.advance(byte);
    next_x_ = x;
    run_closed_ = glyphs_.overhangs(byte);
  }
}

int GlyphRunCanvas::TextWidth(std::string_view text) {
  int width = 0;
  for (char c : text) width += glyphs_.advance(static_cast<std::uint8_t>(c));
  return width;
}

void GlyphRunCanvas::Flush() {
  if (run_glyphs_.isEmpty()) return;
  // All cells first, then all glyphs: only an overhanging glyph could tell
  // the difference, and it always ends its run.
  painter_.fillRect(run_x_, run_y_, next_x_ - run_x_, glyphs_.height(), background_);
  QGlyphRun run;
  run.setRawFont(glyphs_.rawFont());
  run.setGlyphIndexes(run_glyphs_);
  run.setPositions(run_positions_);
  painter_.setPen(run_colour_);
  painter_.drawGlyphRun(QPointF(run_x_, run_y_), run);
  run_glyphs_.clear();
  run_positions_.clear();
  // Cleared so that the next run starts open.
  run_closed_ = false;
}

void GlyphRunCanvas::DrawSingle(int x, int y, std::uint8_t byte) {
  const QString character(Windows1251Table()[byte]);
  painter_.fillRect(x, y, glyphs_.advance(byte), glyphs_.height(), background_);
  painter_.setPen(colour_);
  painter_.drawText(x, y + glyphs_.ascent(), character);
}

}  // namespace drelmar
