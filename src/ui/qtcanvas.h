// Qt drawing surfaces for the colour-coded text. Both draw exactly the same
// pixels: PlainQtCanvas draws every character on its own with drawText, as
// the text's definition reads; GlyphRunCanvas gathers the characters of one
// colour into a single glyph run with cached glyphs and advances, which is
// an order of magnitude faster.
#ifndef DRELMAR_UI_QTCANVAS_H_
#define DRELMAR_UI_QTCANVAS_H_

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPointF>
#include <QRawFont>
#include <QVector>
#include <array>
#include <optional>

#include "text/colourtext.h"

class QPainter;

namespace drelmar {

// Per-byte font data for one font. Nothing is measured until a text is
// drawn, and each byte on its first use: loading the font and measuring all
// 256 bytes would slow start-up, and most texts need a few dozen.
class GlyphCache {
 public:
  explicit GlyphCache(const QFont& font) : font_(font) {}

  const QFont& font() const { return font_; }
  const QRawFont& rawFont() const { return Metrics().raw; }
  int ascent() const { return Metrics().ascent; }
  // Height of a character cell.
  int height() const { return Metrics().height; }
  int advance(std::uint8_t byte) const { return Get(byte).advance; }
  // 0 when the font has no glyph of its own for the byte's character.
  quint32 glyph(std::uint8_t byte) const { return Get(byte).index; }
  // Whether the glyph's ink may reach past its advance, where the next
  // character's cell must cover it.
  bool overhangs(std::uint8_t byte) const { return Get(byte).overhangs; }

 private:
  struct FontMetrics {
    explicit FontMetrics(const QFont& font);
    QFontMetrics metrics;
    QRawFont raw;
    int ascent;
    int height;
  };
  struct Glyph {
    bool known = false;
    bool overhangs = false;
    int advance = 0;
    quint32 index = 0;
  };
  const FontMetrics& Metrics() const {
    if (!metrics_) metrics_.emplace(font_);
    return *metrics_;
  }
  const Glyph& Get(std::uint8_t byte) const {
    const Glyph& glyph = glyphs_[byte];
    return glyph.known ? glyph : Measure(byte);
  }
  const Glyph& Measure(std::uint8_t byte) const;

  QFont font_;
  mutable std::optional<FontMetrics> metrics_;
  mutable std::array<Glyph, 256> glyphs_{};
};

// A canvas on a QPainter. The caller sets the background before drawing and
// calls Flush() when done.
class QtCanvas : public ColourCanvas {
 public:
  virtual void SetBackground(const QColor& colour) = 0;
  virtual void Flush() {}
};

class PlainQtCanvas final : public QtCanvas {
 public:
  PlainQtCanvas(QPainter& painter, const GlyphCache& glyphs);
  void SetFontColour(TColour colour) override;
  void TextOut(int x, int y, std::string_view text) override;
  int TextWidth(std::string_view text) override;
  void SetBackground(const QColor& colour) override { background_ = colour; }

 private:
  QPainter& painter_;
  const GlyphCache& glyphs_;
  QFontMetrics metrics_;
  QColor colour_;
  QColor background_;
};

class GlyphRunCanvas final : public QtCanvas {
 public:
  GlyphRunCanvas(QPainter& painter, const GlyphCache& glyphs);
  ~GlyphRunCanvas() override { Flush(); }
  void SetFontColour(TColour colour) override;
  void TextOut(int x, int y, std::string_view text) override;
  int TextWidth(std::string_view text) override;
  void SetBackground(const QColor& colour) override;
  void Flush() override;

 private:
  // Draws one character on its own, for bytes the font lacks a glyph for.
  void DrawSingle(int x, int y, std::uint8_t byte);

  QPainter& painter_;
  const GlyphCache& glyphs_;
  QColor colour_;
  QColor background_;
  // The run being gathered: cells from run_x_ to next_x_ on line run_y_.
  QColor run_colour_;
  int run_x_ = 0;
  int run_y_ = 0;
  int next_x_ = 0;
  bool run_closed_ = false;  // the last glyph overhangs: the next one starts a new run
  QVector<quint32> run_glyphs_;
  QVector<QPointF> run_positions_;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_QTCANVAS_H_
