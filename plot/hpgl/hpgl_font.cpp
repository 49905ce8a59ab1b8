// The label stroke font. Each glyph is a text of polylines separated by
// blanks; a polyline is a run of points, two characters each: x as '0'..'4'
// and y as the character '2' + y (so '2' is the baseline, '8' the cap height,
// '0' the lowest descender). A polyline of one point is a dot. Accented
// letters are composed from their base letter and an accent.
#include "plot/hpgl/hpgl_font.h"

#include <string_view>

namespace hpgl {

namespace {

// Characters 0x21 to 0x7E.
constexpr std::string_view kAscii[94] = {
    "2824 22",                                   // !
    "1817 3837",                                 // "
    "1218 3238 0444 0646",                       // #
    "473818070615354443321203 2921",             // $
    "0248 0818170708 3343423233",                // %
    "4216172837360403122244",                    // &
    "2827",                                      // '
    "392816142231",                              // (
    "192836342211",                              // )
    "2723 0644 0446",                            // *
    "2723 0545",                                 // +
    "232211",                                    // ,
    "0545",                                      // -
    "22",                                        // .
    "0248",                                      // /
    "120307183847433212 1337",                   // 0
    "172822 1232",                               // 1
    "07183847460242",                            // 2
    "07183847463515 354443321203",               // 3
    "32380444",                                  // 4
    "480805354443321203",                        // 5
    "38180703123243443505",                      // 6
    "084812",                                    // 7
    "15060718384746351504031232434435",          // 8
    "45150607183847433212",                      // 9
    "26 23",                                     // :
    "26 232211",                                 // ;
    "480542",                                    // <
    "0646 0444",                                 // =
    "084502",                                    // >
    "07183847462524 22",                         // ?
    "34361614344547381807031242",                // @
    "022842 1535",                               // A
    "02083847463505 3544433202",                 // B
    "4738180703123243",                          // C
    "02082846442202",                            // D
    "48080242 0535",                             // E
    "480802 0535",                               // F
    "47381807031232434525",                      // G
    "0208 4248 0545",                            // H
    "1838 2822 1232",                            // I
    "484332120304",                              // J
    "0802 4804 1542",                            // K
    "080242",                                    // L
    "0208254842",                                // M
    "02084248",                                  // N
    "120307183847433212",                        // O
    "02083847463505",                            // P
    "120307183847433212 2442",                   // Q
    "02083847463505 2542",                       // R
    "473818070615354443321203",                  // S
    "0848 2822",                                 // T
    "080312324348",                              // U
    "082248",                                    // V
    "0812253248",                                // W
    "0842 0248",                                 // X
    "082548 2522",                               // Y
    "08480242",                                  // Z
    "39191131",                                  // [
    "0842",                                      // backslash
    "19393111",                                  // ]
    "062846",                                    // ^
    "0141",                                      // _
    "1928",                                      // `
    "16364542 441403123243",                     // a
    "0802 0516364543321203",                     // b
    "4536160503123243",                          // c
    "4842 4536160503123243",                     // d
    "04444536160503123243",                      // e
    "4738281712 0636",                           // f
    "4641301001 4536160503123243",               // g
    "0802 0516364542",                           // h
    "2622 2827",                                 // i
    "3631201001 3837",                           // j
    "0802 4603 1442",                            // k
    "18282332",                                  // l
    "0602 05162522 25364542",                    // m
    "0602 0516364542",                           // n
    "120305163645433212",                        // o
    "0600 0516364543321203",                     // p
    "4640 4536160503123243",                     // q
    "0602 04263645",                             // r
    "45361605143443321203",                      // s
    "1813223243 0636",                           // t
    "0603123243 4642",                           // u
    "062246",                                    // v
    "0612243246",                                // w
    "0642 0246",                                 // x
    "0622 4610",                                 // y
    "06460242",                                  // z
    "39282615242231",                            // {
    "2921",                                      // |
    "19282635242211",                            // }
    "06173647",                                  // ~
};

// Characters 0xA0 to 0xFF: strokes, or "@" base accent, with the accents
// g grave, a acute, c circumflex, t tilde, d diaeresis, r ring, z cedilla.
constexpr std::string_view kLatin1[96] = {
    "",                                          // no-break space
    "26 2420",                                   // inverted !
    "4536160503123243 2721",                     // cent
    "4738281712 0242 0535",                      // pound
    "1416363414 0314 4334 0716 4736",            // currency
    "082548 2522 1535 1434",                     // yen
    "2925 2321",                                 // broken bar
    "3818071635443313",                          // section
    "18 38",                                     // diaeresis
    "120307183847433212 36161434",               // copyright
    "1618383616 1535",                           // feminine ordinal
    "270523 472543",                             // left guillemet
    "054543",                                    // not
    "0545",                                      // soft hyphen
    "120307183847433212 1317373515 2533",        // registered
    "0949",                                      // macron
    "1719393717",                                // degree
    "2824 0646 0242",                            // plus-minus
    "1939381636",                                // superscript 2
    "193928373616",                              // superscript 3
    "2839",                                      // acute
    "0600 03123243 4642",                        // micro
    "42481807061535 3832",                       // pilcrow
    "25",                                        // middle dot
    "223120",                                    // cedilla
    "182926 1636",                               // superscript 1
    "1618383616 1535",                           // masculine ordinal
    "072503 274523",                             // right guillemet
    "0248 081916 32352343",                      // one quarter
    "0248 081916 2545442242",                    // one half
    "0248 09191606 0818 32352343",               // three quarters
    "43321203042526 28",                         // inverted ?
    "@Ag", "@Aa", "@Ac", "@At", "@Ad", "@Ar",    // A grave .. A ring
    "022848 282242 1535",                        // AE
    "@Cz",                                       // C cedilla
    "@Eg", "@Ea", "@Ec", "@Ed",                  // E
    "@Ig", "@Ia", "@Ic", "@Id",                  // I
    "02082846442202 0525",                       // Eth
    "@Nt",                                       // N tilde
    "@Og", "@Oa", "@Oc", "@Ot", "@Od",           // O
    "1337 1733",                                 // multiplication
    "120307183847433212 0248",                   // O slash
    "@Ug", "@Ua", "@Uc", "@Ud",                  // U
    "@Ya",                                       // Y acute
    "0802 073746453404",                         // Thorn
    "0207183847462544433212",                    // sharp s
    "@ag", "@aa", "@ac", "@at", "@ad", "@ar",    // a
    "06162522 2414031222 2444453625 223243",     // ae
    "@cz",                                       // c cedilla
    "@eg", "@ea", "@ec", "@ed",                  // e
    "@ig", "@ia", "@ic", "@id",                  // i (dotless base)
    "120305163645433212 4538 2847",              // eth
    "@nt",                                       // n tilde
    "@og", "@oa", "@oc", "@ot", "@od",           // o
    "0545 27 23",                                // division
    "120305163645433212 0246",                   // o slash
    "@ug", "@ua", "@uc", "@ud",                  // u
    "@ya",                                       // y acute
    "0800 0516364543321203",                     // thorn
    "@yd",                                       // y diaeresis
};

// Accents over a small letter; over a capital they are raised by 2.
std::string_view accent(char a) {
  switch (a) {
    case 'g': return "1827";
    case 'a': return "2738";
    case 'c': return "172837";
    case 't': return "07183748";
    case 'd': return "18 38";
    case 'r': return "1718383717";
    case 'z': return "223120";
    default: return "";
  }
}

// Appends the polylines of `text` to the glyph, raised by `lift`.
void add_strokes(std::string_view text, int lift, Glyph& glyph, int& n) {
  std::size_t i = 0;
  while (i < text.size() && n < static_cast<int>(glyph.size())) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    GlyphStroke& s = glyph[static_cast<std::size_t>(n)];
    s.count = 0;
    while (i + 1 < text.size() && text[i] != ' ') {
      if (s.count < static_cast<int>(s.points.size())) {
        auto& p = s.points[static_cast<std::size_t>(s.count++)];
        p[0] = static_cast<signed char>(text[i] - '0');
        p[1] = static_cast<signed char>(text[i + 1] - '2' + lift);
      }
      i += 2;
    }
    if (i < text.size() && text[i] != ' ') ++i;  // a stray odd character
    if (s.count > 0) ++n;
  }
}

}  // namespace

int glyph_strokes(unsigned char code, Glyph& glyph) {
  int n = 0;
  if (code >= 0x21 && code <= 0x7E) {
    add_strokes(kAscii[code - 0x21], 0, glyph, n);
  } else if (code >= 0xA0) {
    const std::string_view def = kLatin1[code - 0xA0];
    if (def.size() == 3 && def[0] == '@') {
      const char base = def[1];
      const bool capital = base >= 'A' && base <= 'Z';
      // Accented i has no dot of its own.
      add_strokes(base == 'i' ? std::string_view("2622") : kAscii[base - 0x21], 0, glyph, n);
      add_strokes(accent(def[2]), capital && def[2] != 'z' ? 2 : 0, glyph, n);
    } else {
      add_strokes(def, 0, glyph, n);
    }
  }
  return n;
}

}  // namespace hpgl
