// kordbenchgen: the inputs of scripts/bench, each with the same content in a
// form the anchor program reads.
//   kordbenchgen walk N file.plt file.hpgl
//     a random walk of N pen-down vectors (fixed seed) as a plot file at 1016
//     units per inch and as HP-GL (absolute coordinates, 1016 plotter units
//     per inch), so both draw the same lines
//   kordbenchgen image W H file.plt file.ppm
//     a W x H image with runs of colour as a shaded image plot file (one
//     device dot per pixel at 300 dpi) and as a binary PPM
//   kordbenchgen random SEED N file.plt
//     N records of every vector kind drawn at random from SEED: pens (also
//     above 15), pen up and down, vectors of every size with deltas small
//     and past the largest step, arcs, pages, no-operations; for comparing
//     the output of two builds
//   kordbenchgen jobs N DIR QUEUE
//     N queued jobs of queue number QUEUE in the queue directory DIR, as the
//     daemon leaves them: job files NNN_MMMM.plt (numbers 0..N-1) with a full
//     header and 10 KB of data, each with its owner record (the current user),
//     and plot.nextid holding N
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plot/pldaemon/pqd_fields.h"
#include "plot/pldaemon/pqd_jobfiles.h"
#include "tools/plotfile/plotfile_writer.h"
#include "tools/plotfile/shade_writer.h"

namespace {

int walk(long n, const std::string& plt, const std::string& hpgl) {
  plotfile::Writer w;
  w.header(1016).select_pen(1).pen_down();
  std::ofstream h(hpgl, std::ios::binary | std::ios::trunc);
  if (!h) return 1;
  h << "IN;SP1;PU0,0;PD";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> step(-500, 500);
  long x = 0, y = 0;
  std::string buf;
  for (long i = 0; i < n; ++i) {
    const int dx = step(rng), dy = step(rng);
    w.vector_sized(2, 2, dx, dy);
    x += dx;
    y += dy;
    buf += i == 0 ? "" : ",";
    buf += std::to_string(x);
    buf += ',';
    buf += std::to_string(y);
    if (buf.size() > (1 << 20)) {
      h << buf;
      buf.clear();
    }
  }
  h << buf << ";PU;SP0;\n";
  w.end_of_frame().end_of_plot();
  return w.save(plt) == 0 && h.good() ? 0 : 1;
}

int image(int width, int height, const std::string& plt, const std::string& ppm) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Runs of 1 to 16 pixels whose colours change with the place.
      const int band = (x / (1 + (x * 7 + y * 3) % 16)) & 0xFF;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(band ^ (y >> 3));
      p[1] = static_cast<std::uint8_t>((x >> 4) + (y >> 4));
      p[2] = static_cast<std::uint8_t>(255 - (band >> 1));
    }
  plotfile::ShadeHeaderSpec hs;
  hs.width = width;
  hs.height = height;
  plotfile::ShadeRecordSpec rec;
  rec.h_size = width / 300.0;
  plotfile::Writer w;
  plotfile::shaded_image(w, rec, plotfile::shade_stream(hs, rgb));
  w.end_of_plot();
  std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return w.save(plt) == 0 && out.good() ? 0 : 1;
}

int random_plot(unsigned seed, long n, const std::string& plt) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int resolutions[] = {1016, 1000, 400, 254};
  plotfile::Writer w;
  w.header(resolutions[pick(0, 3)]);
  for (long i = 0; i < n; ++i) {
    const int what = pick(0, 99);
    if (what < 60) {
      // Mostly short steps; now and then one past the largest step.
      const int span = what < 50 ? 300 : 32767;
      w.vector_sized(pick(0, 3), pick(0, 3), pick(-span, span), pick(-span, span));
    } else if (what < 70) {
      w.vector(pick(-100000, 100000), pick(-100000, 100000));
    } else if (what < 78) {
      w.pen_down();
    } else if (what < 84) {
      w.pen_up();
    } else if (what < 90) {
      w.select_pen(pick(0, 40));
    } else if (what < 94) {
      w.arc(static_cast<std::uint32_t>(pick(0, 6283185)), static_cast<std::uint32_t>(pick(0, 6283185)),
            pick(-5000, 50000), pick(0, 64));
    } else if (what < 96) {
      w.no_op();
    } else if (what < 97) {
      w.reserved_block();
    } else if (what < 98) {
      w.end_of_frame().header(resolutions[pick(0, 3)]);
    } else if (pick(0, 199) == 0) {
      w.byte(0x50);  // rarely a code without a meaning: the plot ends there
    } else {
      w.vector(0, 0);
    }
  }
  w.end_of_frame().end_of_plot();
  return w.save(plt) == 0 ? 0 : 1;
}

int jobs(int n, const std::string& dir, int queue) {
  if (n < 0 || n > PQD_HIGHEST_JOB + 1) return 2;
  struct {
    uid_t uid;
    const char* name;
  } const owner{getuid(), "bench"};
  for (int k = 0; k < n; ++k) {
    const std::string path = dir + "/" + PQD__job_file_name(queue, k, PQD_JOB_SUFFIX);
    JobInfo info{};
    PQD__set_job_number(info, k);
    PQD__set_field(info.name, "bench");
    PQD__set_field(info.path, path);
    info.priority = 1 + k % 3;
    info.copies = 1;
    info.state = PQD_JOB_STATE_WAITING;
    std::string data(PQD_BLOCK_SIZE + 10240, '\0');
    if (PQD__put_full_header(reinterpret_cast<std::uint8_t*>(data.data()), info) != 0) return 1;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // The owner record as the daemon writes it, without its sync per file:
    // a whole queue is generated in seconds.
    std::ofstream o(path + ".owner", std::ios::trunc);
    if (!(f << data) || !(o << owner.uid << ' ' << owner.name << '\n')) return 1;
  }
  // The next job number follows them, as after N submissions.
  const std::array<char, 4> next{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), 0, 0};
  std::ofstream id(dir + "/" + PQD_NEXTID_FILE, std::ios::binary | std::ios::trunc);
  return id.write(next.data(), next.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "walk" && argc == 5) return walk(std::atol(argv[2]), argv[3], argv[4]);
  if (what == "random" && argc == 5)
    return random_plot(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), std::atol(argv[3]), argv[4]);
  if (what == "image" && argc == 6) return image(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  if (what == "jobs" && argc == 5) return jobs(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: kordbenchgen walk N file.plt file.hpgl\n"
               "       kordbenchgen image W H file.plt file.ppm\n"
               "       kordbenchgen random SEED N file.plt\n"
               "       kordbenchgen jobs N DIR QUEUE\n");
  return 2;
}
