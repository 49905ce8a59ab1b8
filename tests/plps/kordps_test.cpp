// The vector path through the real despooler, run standalone from its
// console: the simple job's output file byte for byte, and a plot file that
// the interpreter refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/plps/gs_check.h"
#include "tools/plotfile/plotfile_writer.h"

namespace {

// Console answers of a standalone despooler with output mode 3 into dir,
// then the jobs (id, name, plot file), then -1 to end.
std::string console(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& jobs) {
  std::string in;
  // One answer for each of the ten queue prompts, in the order they are asked: 1440 is the steps
  // per inch, 0 the optimization level, 254 the distance between plots and 3 the output mode. An
  // answer too many or too few would shift every later one to the wrong prompt.
  for (const char* a : {"", "1440", "0", "254", "", "3", "", "", "", ""}) in += std::string(a) + "\n";
  // Four answers per job: id, name, plot file and output directory. The name is the same for all
  // jobs, so only the id tells their output files apart.
  for (const auto& [id, file] : jobs) in += id + "\nsimple\n" + file + "\n" + dir + "\n";
  in += "-1\n";
  return in;
}

gs_check::Run run_kordps(const gs_check::TempDir& dir, const std::string& input) {
  const std::string in_path = dir.path() + "/console.txt";
  gs_check::write_file(in_path, input);
  // The switch selects standalone mode. Both settings keep the run inside dir, where the log can
  // be found afterwards, and the prompts come back in the err member because standard output and
  // error share one file.
  return gs_check::run_program({std::string(KORD_BIN_DIR) + "/kordps", "-quartzfoxjumped"}, dir.path(),
                               {"KORD_PLOTQ_DIR=" + dir.path(), "KORD_PLOT_LOG=kordps"}, in_path, 60);
}

}  // namespace

TEST(KordpsStandalone, SimpleJobOutputByteForByte) {
  gs_check::TempDir dir;
  ASSERT_TRUE(dir.ok());
  plotfile::Writer w;
  // At 1000 units to the inch both vectors are one inch, 1440 steps. The first is made with the
  // pen up and becomes U, the second with the pen down and becomes D.
  w.header(1000).select_pen(1).pen_up().vector(1000, 0).pen_down().vector(0, 1000).end_of_frame().end_of_plot();
  const std::string plot = dir.path() + "/simple.plt";
  ASSERT_EQ(w.save(plot), 0);
  const auto r = run_kordps(dir, console(dir.path(), {{"42", plot}}));
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The file name is the job name, an underscore and the id filled up to four digits, so 42 gives
  // 0042.
  const std::string out = gs_check::read_file(dir.path() + "/simple_0042.ps");
  // The table penwidths counts from 0, so "1 P" takes its second value, 0.0100 inch, and sets a
  // line of 14.4 steps.
  const std::string want =
      "%!PS-Adobe-2.0\n"
      "%%Creator: KORDPS\n"
      "%%EndCommments\n"
      "gsave\n"
      "25 dict begin\n"
      "/A  {currentpoint gsave newpath 5 2 roll arc stroke grestore} bind def\n"
      "/F  {findfont exch scalefont setfont} bind def\n"
      "/WL {show} bind def\n"
      "/WC {dup stringwidth 2 div neg exch 2 div neg exch rmoveto show} bind def\n"
      "/WR {dup stringwidth neg exch neg exch rmoveto show} bind def\n"
      "/S  {currentpoint stroke moveto} bind def\n"
      "/U  {rmoveto} bind def\n"
      "/D  {rlineto} bind def\n"
      "/letter {statusdict/lettertray known {statusdict begin lettertray end} if} bind def\n"
      "/ledger {statusdict/11x17tray known {statusdict begin 11x17tray end} if} bind def\n"
      "/legal {statusdict/legaltray known {statusdict begin legaltray end} if} bind def\n"
      "/a4 {statusdict/a4tray known {statusdict begin a4tray end} if} bind def\n"
      "/a3 {statusdict/a3tray known {statusdict begin a3tray end} if} bind def\n"
      "%%EndProlog\n"
      "  /penwidths    0.0\n"
      "                0.0100          0.0170          0.0030\n"
      "                0.0070          0.0130          0.0200\n"
      "                0.0230          0.0260          0.0300\n"
      "                0.0330          0.0360          0.0390\n"
      "                0.0590          0.0690          0.0790\n"
      "  16 array astore def\n"
      "  /P {\n"
      "        0.0 0.0 0.0 setrgbcolor\n"
      "        penwidths exch get 1440 mul setlinewidth\n"
      "  } bind def\n"
      "1 setlinecap\n"
      "2 setlinejoin\n"
      ".05 .05 scale\n"
      "0.0 0.0 moveto\n"
      "1 P 1440.00 0.00 U 0.00 1440.00 D stroke showpage\n"
      "grestore\n"
      "\n";
  EXPECT_EQ(out, want);
  EXPECT_TRUE(gs_check::renders_clean(out));
}

TEST(KordpsStandalone, PaletteWithWrongPenCountEndsTheDespooler) {
  gs_check::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // One pen fewer than the 16 a palette holds.
  std::vector<plotfile::PenSpec> pens(15);
  plotfile::Writer w;
  w.palette_raw(15, 1, 13, pens).header(1000).end_of_plot();
  const std::string plot = dir.path() + "/pens.plt";
  ASSERT_EQ(w.save(plot), 0);
  // Both jobs use the same bad file. The second is there only to show that it is never asked for.
  const auto r = run_kordps(dir, console(dir.path(), {{"7", plot}, {"8", plot}}));
  ASSERT_FALSE(r.timed_out);
  // The refused palette does not show in the exit code, which stays 0; only the log tells of it.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string log;
  // Every file whose name starts with "kordps" is taken, so the check does not depend on the log's
  // full name.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("kordps")) log += gs_check::read_file(e.path().string());
  EXPECT_NE(log.find("**** ERROR ****  INVALID PEN COUNT FOR CUSTOM PALETTE"), std::string::npos) << log;
  EXPECT_NE(log.find("TERMINATING"), std::string::npos) << log;
  // It ended at the first job: the prompt for a second job never came.
  std::size_t prompts = 0;
  // Had the despooler gone on, the console input would have led to three prompts: one for each job
  // and one answered by -1.
  for (std::size_t p = 0; (p = r.err.find("jobid", p)) != std::string::npos; ++p) ++prompts;
  EXPECT_EQ(prompts, 1u) << r.err;
}
