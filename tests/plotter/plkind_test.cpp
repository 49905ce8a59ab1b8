// Telling a job's data kind from its first bytes: every kind, and the texts
// and plot files that could be mistaken for another.
#include "plot/plotter/plkind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

PlotDataKind kind_of(std::string_view bytes) {
  return PLOT_data_kind({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(PlotKind, KindsFromTheFirstBytes) {
  using K = PlotDataKind;
  struct Case {
    std::string bytes;
    K kind;
  };
  const Case cases[] = {
      {"", K::kEmpty},
      {std::string("\x01\x00\x00\x03\xe8", 5), K::kPlotFile},  // plot header
      {std::string("0\x10\x02", 3), K::kPlotFile},             // a palette starts with "0"
      {std::string("\xe2\x00", 2), K::kPlotFile},              // shaded image
      {std::string("\xf4\x03\x50", 3), K::kPlotFile},          // banner
      {"%PDF-1.7\n%\xe2\xe3", K::kPdf},
      {"%!PS-Adobe-3.0\n", K::kPostScript},
      {"\x04%!PS", K::kPostScript},
      {"\xc5\xd0\xd3\xc6\x20\x00", K::kPostScript},  // DOS EPS header
      {"\x1b%-12345X@PJL ENTER LANGUAGE=HPGL2\r\n", K::kHpgl},
      {"\x1b" "E\x1b%0B", K::kHpgl},
      {"IN;SP1;PU0,0;PD100,100;", K::kHpgl},
      {"INSP1PA0,0", K::kHpgl},
      {"\r\n;;IN;", K::kHpgl},
      {"PU1000,1000PD", K::kHpgl},
      {"IN", K::kHpgl},
      {"notes for the print room\n", K::kText},
      {"IN the beginning\n", K::kText},
      {"IN THE BEGINNING\n", K::kText},
      {"PS: see below\n", K::kText},
      {"SCHEDULE\n", K::kText},
      {"0 items\r\n\tcaf\xc3\xa9\f", K::kText},  // starts with the palette code, but is text
      {" pen 1\nmove 1 1\n", K::kText},           // starts with the arc code, but is text
      {std::string("\x7f" "ELF\x02", 5), K::kUnknown},
      {std::string("\x89PNG\r\n\x1a\n", 8), K::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_of(c.bytes), c.kind) << ::testing::PrintToString(c.bytes);
}

TEST(PlotKind, OnlyTheProbeIsLookedAt) {
  // Text for the whole probe, binary after it: still text.
  std::string bytes(kPlotKindProbeBytes, 'a');
  bytes += std::string(4, '\0');
  EXPECT_EQ(kind_of(bytes), PlotDataKind::kText);
}

}  // namespace
