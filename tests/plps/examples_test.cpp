// The sample plot files of examples/: they are what the generator makes, and
// each one plots to PostScript that renders, with ink where it drew.
#include <gtest/gtest.h>

#include "plot/plotter/despooler.h"
#include "tests/plps/gs_check.h"
#include "tests/plps/plot_harness.h"
#include "tools/plotfile/samples.h"

using plot_harness::Harness;

TEST(Examples, FilesMatchTheGeneratorAndRender) {
  for (const auto& s : plotfile::sample_files()) {
    const std::string path = std::string(KORD_SOURCE_DIR) + "/examples/" + s.name;
    const std::string file = gs_check::read_file(path);
    const std::string made(s.plot.data().begin(), s.plot.data().end());
    EXPECT_EQ(file, made) << s.name << ": run scripts/make-examples";
    for (int level : {0, 1, 2, 3}) {
      Harness h;
      despooler.queue.level = level;
      despooler.driver.switches.paper = 1;
      ASSERT_EQ(h.run(s.plot), 0) << s.name;
      EXPECT_TRUE(gs_check::renders_clean(h.text())) << s.name << " level " << level;
    }
  }
}

TEST(Examples, DrawingInksItsOutline) {
  for (int level : {0, 1, 2, 3}) {
    Harness h;
    despooler.queue.level = level;
    ASSERT_EQ(h.run(plotfile::sample_files()[1].plot), 0);
    gs_check::Image img;
    const auto r = gs_check::render_pgm(h.text(), 72, img);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The outline runs from (1, 1) to (7, 4) inches; its corners are inked
    // at every level, and the middle of the plate between the holes is not.
    const int bottom = img.height - 72, top = img.height - 4 * 72;
    EXPECT_LT(img.darkest(70, bottom - 3, 76, bottom + 3), 128) << level;
    EXPECT_LT(img.darkest(500, top - 3, 506, top + 3), 128) << level;
    EXPECT_LT(img.darkest(300, bottom - 2, 310, bottom + 2), 128) << level;
    EXPECT_EQ(img.darkest(300, img.height - 230, 310, img.height - 200), 255) << level;
  }
}
