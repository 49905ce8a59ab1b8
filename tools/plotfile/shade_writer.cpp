// Shaded image record and image stream writer (both run codings).
#include "tools/plotfile/shade_writer.h"

#include <algorithm>
#include <cmath>

#include "plot/plotter/plrecords.h"

namespace plotfile {

namespace {

void put_u16_be(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// A real as a 16-bit whole part and a fraction in 1/30000.
void put_real(std::vector<std::uint8_t>& out, double v) {
  if (v < 0) v = 0;
  double whole = std::floor(v);
  double frac = std::round((v - whole) * plrec::kShadedFraction);
  if (frac >= plrec::kShadedFraction) {
    whole += 1;
    frac = 0;
  }
  put_u16_be(out, static_cast<int>(std::min(whole, 65535.0)));
  put_u16_be(out, static_cast<int>(frac));
}

}  // namespace

std::vector<std::uint8_t> shade_record(const ShadeRecordSpec& spec) {
  std::vector<std::uint8_t> out;
  out.push_back(plrec::kShadedImage);
  out.push_back(0);  // ignored
  put_real(out, spec.h_size);
  put_real(out, spec.v_size);
  put_u16_be(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(spec.smoothing)));
  put_u16_be(out, spec.unit);
  put_u16_be(out, 0);  // ignored (the despooler's monochrome switch goes here)
  put_real(out, spec.extra);
  return out;
}

ShadeStream::ShadeStream(const ShadeHeaderSpec& header) : header_(header) {
  if (header_.job_header) {
    // A 128-byte job header block: 0xF3, then 127 bytes the reader skips.
    data_.assign(128, 0);
    data_[0] = 0xF3;
  }
  if (header_.e2_block >= 0) {
    data_.push_back(0xE2);
    data_.push_back(static_cast<std::uint8_t>(header_.e2_block));
    data_.insert(data_.end(), static_cast<std::size_t>(header_.e2_block) + 6, 0);
  } else {
    data_.push_back(0);
    data_.push_back(0);
  }
  data_.push_back(header_.compact ? 1 : 0);  // compression
  data_.push_back(0);                        // unused
  data_.insert(data_.end(), 12, 0);
  data_.push_back(header_.lsb_first ? 1 : 0);  // byte order block
  data_.insert(data_.end(), 13, 0);
  word(header_.word_count);
  for (int i = 1; i < header_.word_count; ++i) word(0);
  word(0);
  word(0);
  word(0);
  word(header_.height);
  word(header_.width);
}

void ShadeStream::word(int value) {
  const auto lo = static_cast<std::uint8_t>(value & 0xFF);
  const auto hi = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  if (header_.lsb_first) {
    data_.push_back(lo);
    data_.push_back(hi);
  } else {
    data_.push_back(hi);
    data_.push_back(lo);
  }
}

ShadeStream& ShadeStream::wide_run(int length, int red16, int green16, int blue16) {
  word(length);
  word(red16);
  word(green16);
  word(blue16);
  word(0);
  return *this;
}

ShadeStream& ShadeStream::compact_run(int length, int red, int green, int blue) {
  // The count byte of a record stands at the end of the record before it
  // (or first of all, for the first run).
  length = std::clamp(length, 0, 4095);
  if (length < 0xF0) {
    data_.push_back(static_cast<std::uint8_t>(length));
  } else {
    data_.push_back(static_cast<std::uint8_t>(0xF0 | (length >> 8)));
    data_.push_back(static_cast<std::uint8_t>(length & 0xFF));
  }
  data_.push_back(static_cast<std::uint8_t>(red));
  data_.push_back(static_cast<std::uint8_t>(green));
  data_.push_back(static_cast<std::uint8_t>(blue));
  return *this;
}

ShadeStream& ShadeStream::run(int length, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const int most = header_.compact ? 4095 : 65535;
  while (length > 0) {
    const int n = std::min(length, most);
    if (header_.compact)
      compact_run(n, red, green, blue);
    else
      wide_run(n, red * 40, green * 40, blue * 40);
    length -= n;
  }
  return *this;
}

const std::vector<std::uint8_t>& ShadeStream::finish() {
  if (!finished_ && header_.compact) data_.push_back(0);  // count byte of no run
  finished_ = true;
  return data_;
}

std::vector<std::uint8_t> shade_stream(const ShadeHeaderSpec& header,
                                       const std::vector<std::uint8_t>& rgb) {
  ShadeStream s(header);
  const std::size_t w = static_cast<std::size_t>(std::max(header.width, 0));
  for (int y = 0; y < header.height; ++y) {
    std::size_t x = 0;
    while (x < w) {
      const std::size_t p = (static_cast<std::size_t>(y) * w + x) * 3;
      if (p + 2 >= rgb.size()) {
        s.run(static_cast<int>(w - x), 255, 255, 255);
        break;
      }
      std::size_t e = x + 1;
      while (e < w) {
        const std::size_t q = (static_cast<std::size_t>(y) * w + e) * 3;
        if (q + 2 >= rgb.size() || rgb[q] != rgb[p] || rgb[q + 1] != rgb[p + 1] ||
            rgb[q + 2] != rgb[p + 2])
          break;
        ++e;
      }
      s.run(static_cast<int>(e - x), rgb[p], rgb[p + 1], rgb[p + 2]);
      x = e;
    }
  }
  return s.finish();
}

Writer& shaded_image(Writer& w, const ShadeRecordSpec& record,
                     const std::vector<std::uint8_t>& stream) {
  w.raw(shade_record(record));
  w.raw(stream);
  for (int i = 0; i < plrec::kShadedClosing; ++i) w.byte(0);  // closing bytes
  return w;
}

namespace {

// A rendered view: a lit sphere on a floor and a flat background, with the
// colours quantised the way a renderer's flat-shaded areas come out.
std::vector<std::uint8_t> sphere_picture(int w, int h) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(w) * h * 3);
  const double cx = w * 0.5, cy = h * 0.45, r = std::min(w, h) * 0.35;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double red, green, blue;
      if (y > h * 0.7) {  // floor
        red = 150;
        green = 130;
        blue = 100;
      } else {  // sky, lighter towards the horizon
        const double t = static_cast<double>(y) / h;
        red = 120 + 100 * t;
        green = 160 + 80 * t;
        blue = 230;
      }
      const double dx = (x - cx) / r, dy = (y - cy) / r;
      const double d2 = dx * dx + dy * dy;
      if (d2 <= 1.0) {
        // Diffuse light from the upper left, in 12 flat bands.
        const double nz = std::sqrt(1.0 - d2);
        double light = std::max(0.0, -0.5 * dx - 0.5 * dy + 0.7 * nz);
        light = std::floor(light * 12) / 12;
        red = 40 + 200 * light;
        green = 20 + 60 * light;
        blue = 20 + 40 * light;
      }
      rgb.push_back(static_cast<std::uint8_t>(std::clamp(red, 0.0, 255.0)));
      rgb.push_back(static_cast<std::uint8_t>(std::clamp(green, 0.0, 255.0)));
      rgb.push_back(static_cast<std::uint8_t>(std::clamp(blue, 0.0, 255.0)));
    }
  return rgb;
}

}  // namespace

std::vector<ShadeSample> shade_samples() {
  std::vector<ShadeSample> out;
  {
    // 4 inches wide, compact runs, the height from the aspect ratio.
    ShadeHeaderSpec h;
    h.width = 200;
    h.height = 150;
    ShadeRecordSpec rec;
    rec.h_size = 4.0;
    Writer w;
    shaded_image(w, rec, shade_stream(h, sphere_picture(h.width, h.height)));
    out.push_back({"shade_sphere.plt", w.data()});
  }
  {
    // Smoothed: a small picture enlarged to 3 x 2.25 inches; wide runs with
    // the low byte first and a job header block in front of the image.
    ShadeHeaderSpec h;
    h.width = 80;
    h.height = 60;
    h.compact = false;
    h.lsb_first = true;
    h.job_header = true;
    ShadeRecordSpec rec;
    rec.h_size = 3.0;
    rec.v_size = 2.25;
    rec.smoothing = 100;
    Writer w;
    shaded_image(w, rec, shade_stream(h, sphere_picture(h.width, h.height)));
    out.push_back({"shade_smooth.plt", w.data()});
  }
  {
    // Sizes in millimetres (120 mm high), with an 0xE2 block.
    ShadeHeaderSpec h;
    h.width = 120;
    h.height = 160;
    h.e2_block = 4;
    ShadeRecordSpec rec;
    rec.v_size = 120.0;
    rec.unit = 1;
    Writer w;
    shaded_image(w, rec, shade_stream(h, sphere_picture(h.width, h.height)));
    out.push_back({"shade_metric.plt", w.data()});
  }
  return out;
}

}  // namespace plotfile
