// The sample plot files of examples/: built here so that the generator
// program and the tests make exactly the same bytes.
#pragma once

#include <string>
#include <vector>

#include "tools/plotfile/plotfile_writer.h"

namespace plotfile {

struct Sample {
  std::string name;  // file name in examples/, e.g. "drawing.plt"
  std::string what;  // one line describing it
  Writer plot;
};

// Every sample: the simple job, a drawing with several pens and arcs, a
// multi-page plot, a banner job and a custom palette job.
[[nodiscard]] std::vector<Sample> sample_files();

}  // namespace plotfile
