// kordplotgen: writes the sample plot files into a directory (default
// "examples"), one per sample, replacing what is there.
#include <cstdio>
#include <string>

#include "tools/plotfile/samples.h"

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "examples";
  int status = 0;
  for (const auto& s : plotfile::sample_files()) {
    const std::string path = dir + "/" + s.name;
    if (s.plot.save(path) != 0) {
      std::fprintf(stderr, "kordplotgen: cannot write %s\n", path.c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %s (%zu bytes)\n", path.c_str(), s.what.c_str(), s.plot.data().size());
  }
  return status;
}
