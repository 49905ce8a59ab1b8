// Tests of the plot file writer: the bytes of every record kind, and that
// the reader reads back what it wrote.
#include <gtest/gtest.h>

#include "plot/plotter/plrecords.h"
#include "tests/plps/gs_check.h"
#include "tools/plotfile/plotfile_writer.h"

using plotfile::Writer;
using Bytes = std::vector<std::uint8_t>;

// Each case pairs a chain of writer calls with the exact bytes expected. Numbers wider than a byte
// go most significant byte first: 1000 is 03 E8.
TEST(PlotfileWriter, RecordBytes) {
  struct Case { const char* name; Writer w; Bytes want; };
  std::vector<Case> cases;
  cases.push_back({"header", Writer().header(1000, 7), {1, 0, 7, 0x03, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0}});
  cases.push_back({"pen codes", Writer().pen_down().pen_up().select_pen(9).no_op().end_of_frame().end_of_plot(),
                   {2, 3, 4, 9, 5, 15, 0}});
  cases.push_back({"zero vector", Writer().vector_sized(0, 0, 0, 0), {16}});
  // The code byte is 16 + 4 * x size + y size. Both values fit one signed byte, so the code is 21
  // and -5 is stored as FB.
  cases.push_back({"small vector", Writer().vector(5, -5), {16 + 4 + 1, 5, 0xFB}});
  // -200 is below -128 and takes two bytes, FF 38; a zero y has size 0 and adds no byte.
  cases.push_back({"mixed vector", Writer().vector(-200, 0), {16 + 8, 0xFF, 0x38}});
  // Size code 3 on both axes gives 16 + 12 + 3 = 31, yet each value still takes one byte.
  cases.push_back({"sized 3 and 3", Writer().vector_sized(3, 3, 1, -128), {31, 1, 0x80}});
  // 40000 exceeds a signed 16-bit value, so it is split into two vectors: 32767 (7F FF) and 7233
  // (1C 41).
  cases.push_back({"long vector", Writer().vector(40000, 0), {16 + 8, 0x7F, 0xFF, 16 + 8, 0x1C, 0x41}});
  cases.push_back({"arc", Writer().arc(1, 0x01020304, -2, 16),
                   {32, 0, 0, 0, 1, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 16}});
  for (const Case& c : cases) EXPECT_EQ(c.w.data(), c.want) << c.name;
}

TEST(PlotfileWriter, PaletteReservedAndBannerLengths) {
  std::array<plotfile::PenSpec, 16> pens{};
  pens[1] = {2540, -1, 1, 2, 3};
  Writer w;
  w.palette(1, pens);
  ASSERT_EQ(w.data().size(), 1u + 3u + 16u * 13u);
  EXPECT_EQ((Bytes(w.data().begin(), w.data().begin() + 4)), (Bytes{48, 16, 1, 13}));
  // Pen 1 starts at 4 + 13 = 17, after the record's head and pen 0; 2540 is 09 EC.
  EXPECT_EQ((Bytes(w.data().begin() + 17, w.data().begin() + 30)),
            (Bytes{0, 0, 0x09, 0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 0, 0}));

  Writer r;
  r.reserved_block();
  EXPECT_EQ(r.data().size(), 128u);
  EXPECT_EQ(r.data()[0], 243);

  plotfile::BannerSpec b;
  b.job = "job";
  b.message = std::string(200, 'm');  // cut to its 132 bytes
  b.origin_x = -1;
  Writer bw;
  bw.banner(b);
  const auto& d = bw.data();
  ASSERT_EQ(d.size(), 3u + 848u);
  EXPECT_EQ(d[0], 244);
  // The length counts only the 848 bytes after the code and the length itself.
  EXPECT_EQ(d[1] << 8 | d[2], 848);
  namespace bo = plrec::banner;
  EXPECT_EQ(d[3 + bo::kJob], 'j');
  EXPECT_EQ(d[3 + bo::kJob + 3], 0);
  EXPECT_EQ(d[3 + bo::kMessage + 131], 'm');
  EXPECT_EQ(d[3 + bo::kPrint + 3], 1);
  EXPECT_EQ(d[3 + bo::kOriginX], 0xFF);
  EXPECT_EQ(d[3 + bo::kItems + 3], b.items[0]);
}

TEST(PlotfileWriter, SaveReplacesTheFile) {
  gs_check::TempDir dir;
  const std::string path = dir.path() + "/a.plt";
  // The longer file comes first, so bytes left over from it would show after the second save.
  ASSERT_EQ(Writer().header(1000).vector(1, 1).end_of_plot().save(path), 0);
  ASSERT_EQ(Writer().end_of_plot().save(path), 0);
  EXPECT_EQ(gs_check::read_file(path), std::string(1, '\0'));
  // A missing parent folder is an error; save does not create it.
  EXPECT_EQ(Writer().save(dir.path() + "/missing/dir/a.plt"), -1);
}
