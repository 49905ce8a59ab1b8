// kordpq's plot file commands: write a plot file from a text description or
// an example, and preview PostScript output as PNG.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kordpq/kordpq_cli.h"
#include "tools/kordpq/kpq_plotdesc.h"
#include "tools/kordpq/kpq_render.h"

namespace kordpq {
namespace {

int cmd_plot(const std::string& desc, const std::string& example, const std::string& output) {
  if (output.empty()) return fail("plot needs -o FILE");
  std::vector<unsigned char> bytes;
  // A given example wins, and the description is then not read at all.
  if (!example.empty()) {
    // A bare name is looked up in the installed examples, then in the
    // source tree's; ".plt" may be left out.
    std::vector<std::string> candidates;
    if (example.find('/') != std::string::npos) {
      candidates = {example, example + ".plt"};
    } else {
      // For the name demo the order is the installed demo, the installed demo.plt, then the source
      // tree's demo and demo.plt; the first that opens is used.
      for (const char* dir : {KORDPQ_INSTALLED_EXAMPLES, KORDPQ_SOURCE_EXAMPLES})
        for (const char* ext : {"", ".plt"}) candidates.push_back(std::string(dir) + "/" + example + ext);
    }
    std::ifstream in;
    for (const std::string& c : candidates) {
      in.open(c, std::ios::binary);
      if (in) break;
      in.clear();
    }
    // The stream state was cleared after each failed open, so testing in itself would pass here
    // even when no candidate opened; is_open tells the two cases apart.
    if (!in.is_open()) return fail("no example plot file '" + example + "'");
    // istreambuf_iterator copies the bytes unchanged, where istream_iterator would skip whitespace
    // bytes and damage the plot file.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::string text;
    if (desc.empty() || desc == "-") {
      std::ostringstream ss;
      ss << std::cin.rdbuf();
      text = ss.str();
    } else {
      std::ifstream in(desc);
      if (!in) return fail("cannot read description " + desc);
      std::ostringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    std::string error;
    if (kpq::plot_from_description(text, bytes, error) < 0) return fail(desc + ": " + error);
  }
  // The output is opened, and so truncated, after the bytes are complete: a bad description or an
  // unknown example leaves an existing file as it was.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // close flushes the last buffered bytes, so the test has to follow it; a full disk may show up
  // just here.
  out.close();
  if (!out) return fail("cannot write " + output);
  std::printf("%s: %zu bytes\n", output.c_str(), bytes.size());
  return 0;
}

int cmd_preview(const std::string& input, const std::string& png, int dpi) {
  HpglPreview hpgl;  // HP-GL is previewed as the despooler prints it
  std::string ps;
  if (hpgl.make(input, ps) != 0) return 1;
  std::vector<std::string> written;
  std::string error;
  if (kpq::render_preview(ps, png, dpi, written, error) < 0) return fail(error);
  // A document of several pages gives several PNG files, so the names come from written rather
  // than from png.
  for (const std::string& w : written) std::printf("%s\n", w.c_str());
  return 0;
}

struct PlotArgs {
  std::string desc, example, output;
};

struct PreviewArgs {
  // ps is the input path as typed and may also name an HP-GL file; HpglPreview::make turns it into
  // the path or text that is rendered.
  std::string ps, png;
  // capture_default_str puts this value into the help, so it has to be set before the option is
  // added.
  int dpi = 72;
};

}  // namespace

void add_plotfile_commands(CLI::App& app, Cli& cli) {
  auto& pa = cli.keep<PlotArgs>();
  auto* plot = app.add_subcommand("plot", "write a generic plot file from a text description or an example");
  plot->add_option("description", pa.desc, "description file ('-' or none: standard input)");
  plot->add_option("--example", pa.example, "copy a sample plot file of the examples folder instead");
  plot->add_option("-o,--output", pa.output, "plot file to write")->required();
  plot->callback([&cli, &pa] { cli.rc = cmd_plot(pa.desc, pa.example, pa.output); });

  auto& pv = cli.keep<PreviewArgs>();
  auto* preview = app.add_subcommand("preview", "render PostScript output (or an HP-GL file) to PNG with Ghostscript");
  preview->add_option("file", pv.ps, "PostScript or HP-GL file")->required();
  preview->add_option("-o,--output", pv.png, "PNG file to write; a file of n pages gives NAME-1.png ... NAME-n.png")
      ->required();
  preview->add_option("--dpi", pv.dpi, "resolution, 10 to 1200 dots per inch")
      ->capture_default_str()
      ->check(CLI::Range(10, 1200));
  preview->callback([&cli, &pv] { cli.rc = cmd_preview(pv.ps, pv.png, pv.dpi); });
}

}  // namespace kordpq
