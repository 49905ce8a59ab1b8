// The stroke font of the HP-GL reader's labels: every printable character of
// ISO 8859-1 as a few polylines on a small grid.
#pragma once

#include <array>

namespace hpgl {

// Glyph units: x 0..4 is the character width, y 0..6 the cap height above
// the baseline (descenders reach -2, accents on capitals 8).
inline constexpr double kGlyphWidth = 4.0;
inline constexpr double kGlyphCapHeight = 6.0;

struct GlyphStroke {
  std::array<std::array<signed char, 2>, 24> points{};  // x, y in glyph units
  int count = 0;  // one point alone is a dot
};
using Glyph = std::array<GlyphStroke, 8>;

// The strokes of character `code` (ISO 8859-1) into `glyph`; returns their
// number (0 for blanks, control characters and codes without a glyph).
[[nodiscard]] int glyph_strokes(unsigned char code, Glyph& glyph);

}  // namespace hpgl
