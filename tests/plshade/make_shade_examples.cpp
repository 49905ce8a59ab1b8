// kordshadegen: writes the sample shaded image plot files (examples/shade*.plt)
// into the directory given as its argument.
#include <cstdio>
#include <string>

#include "tools/plotfile/shade_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kordshadegen <directory>\n");
    return 2;
  }
  for (const auto& s : plotfile::shade_samples()) {
    plotfile::Writer w;
    w.raw(s.bytes);
    const std::string path = std::string(argv[1]) + "/" + s.name;
    if (w.save(path) != 0) {
      std::fprintf(stderr, "kordshadegen: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
