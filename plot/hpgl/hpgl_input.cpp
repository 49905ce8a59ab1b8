// Buffered byte input, HP-GL parameters and the PJL/PCL escape sequences.
#include "plot/hpgl/hpgl_input.h"

#include <algorithm>
#include <istream>

namespace hpgl {

// Replaces the whole buffer, so it may run only once every buffered byte is consumed. Adding the
// old len_ first keeps base_ equal to the input offset of buf_[0]. A short read still succeeds; a
// read of zero bytes sets eof_, after which the stream is not touched again.
bool Input::fill() {
  if (eof_) return false;
  base_ += len_;
  pos_ = 0;
  len_ = 0;
  in_.read(reinterpret_cast<char*>(buf_.data()), static_cast<std::streamsize>(buf_.size()));
  const std::streamsize got = in_.gcount();
  len_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (len_ == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

// Works through the buffer in pieces, refilling as needed, so n may exceed the buffer size; it
// stops quietly when the input ends first.
void Input::skip(std::uint64_t n) {
  while (n > 0) {
    if (pos_ == len_ && !fill()) return;
    const std::uint64_t take = std::min<std::uint64_t>(n, len_ - pos_);
    pos_ += static_cast<std::size_t>(take);
    n -= take;
  }
}

namespace {

constexpr double kValueLimit = 1e9;
constexpr int kDigitLimit = 40;  // digits kept of one number; the rest only read

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Returns false and leaves v alone when no number starts here, though leading separators are
// already consumed.
bool Params::number(double& v) {
  while (is_separator(in_.peek())) in_.get();
  {
    // The common case, a plain integer wholly in the buffer, read at once.
    const std::span<const std::uint8_t> b = in_.buffered();
    std::size_t i = b.size() > 0 && (b[0] == '-' || b[0] == '+') ? 1 : 0;
    const std::size_t first = i;
    long long value = 0;
    while (i < b.size() && i - first < 15 && is_digit(b[i])) value = value * 10 + (b[i++] - '0');
    // Accepted only when the byte that ends the number is also in the buffer; otherwise digits
    // might continue after the next refill. Nothing is consumed until take(), so the slow path can
    // start again from the sign. For "-12;" first is 1, i stops at 3, and v becomes -12.
    if (i > first && i < b.size() && !is_digit(b[i]) && b[i] != '.') {
      v = std::clamp(static_cast<double>(b[0] == '-' ? -value : value), -kValueLimit, kValueLimit);
      in_.take(i);
      return true;
    }
  }
  int c = in_.peek();
  if (!(is_digit(c) || c == '+' || c == '-' || c == '.')) return false;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in_.get();
    while (in_.peek() == ' ') in_.get();
  }
  double value = 0.0;
  int digits = 0;
  while (is_digit(in_.peek())) {
    const int d = in_.get() - '0';
    if (digits < kDigitLimit) value = value * 10.0 + d;
    ++digits;
  }
  if (in_.peek() == '.') {
    in_.get();
    double scale = 0.1;
    while (is_digit(in_.peek())) {
      const int d = in_.get() - '0';
      if (digits < kDigitLimit) value += d * scale;
      scale *= 0.1;
      ++digits;
    }
  }
  // A lone sign or point still returns true with v = 0, but bad_ makes finish() report failure.
  if (digits == 0) bad_ = true;
  value = std::clamp(negative ? -value : value, -kValueLimit, kValueLimit);
  v = value;
  return true;
}

bool Params::quoted(std::string& text, std::size_t limit) {
  while (is_separator(in_.peek())) in_.get();
  if (in_.peek() != '"') return false;
  in_.get();
  text.clear();
  for (;;) {
    const int c = in_.get();
    if (c == kEof) break;
    if (c == '"') {
      // A doubled quote stands for one quote.
      if (in_.peek() != '"') break;
      in_.get();
    }
    // Text beyond the limit is read and dropped, so the input still ends up behind the closing
    // quote.
    if (text.size() < limit) text.push_back(static_cast<char>(c));
  }
  return true;
}

// Only peeks at the terminator. A letter counts as one because the next instruction may follow
// without a semicolon.
bool Params::at_end() {
  while (is_separator(in_.peek())) in_.get();
  const int c = in_.peek();
  return c == ';' || c == kEof || c == kEsc || is_letter(c);
}

bool Params::finish() {
  // Must be taken before the loop below, which skips leftovers until at_end() would hold anyway.
  const bool clean = at_end() && !bad_;
  if (!at_end()) {
    for (int c = in_.peek(); c != kEof && c != ';' && c != kEsc && !is_letter(c); c = in_.peek()) in_.get();
  }
  // Only the semicolon is consumed; a letter or ESC stays for the next reader.
  if (in_.peek() == ';') in_.get();
  return clean;
}

// The caller must have seen ESC as the next byte, since it is consumed unchecked.
Escape read_escape(Input& in) {
  in.get();  // ESC
  const int c = in.get();
  if (c == 'E') return Escape::reset;
  if (c == '%') {
    // ESC % [-] digits letter: enter HP-GL/2 (B), enter PCL (A), exit (X).
    if (in.peek() == '-' || in.peek() == '+') in.get();
    for (int n = 0; n < 12 && in.peek() >= '0' && in.peek() <= '9'; ++n) in.get();
    const int f = in.get();
    if (f == 'B' || f == 'b') return Escape::enter_hpgl;
    if (f == 'A' || f == 'a') return Escape::enter_pcl;
    if (f == 'X' || f == 'x') return Escape::job_end;
    return Escape::pcl;
  }
  if (c == '.') {
    // Device control of serial plotters: ESC . letter [params] [:].
    in.get();
    const int p = in.peek();
    if ((p >= '0' && p <= '9') || p == ';' || p == ':') {
      for (int n = 0; n < 256; ++n) {
        const int q = in.get();
        if (q == ':' || q == kEof) break;
        if (!((q >= '0' && q <= '9') || q == ';')) break;
      }
    }
    return Escape::skipped;
  }
  if (c >= 0x21 && c <= 0x2F) {
    // PCL parameterised sequence: ESC c [group] (value letter)*, the last
    // letter upper case. W letters (and X of ESC & p) are followed by `value`
    // data bytes.
    const int group = in.peek() >= 0x60 && in.peek() <= 0x7E ? in.get() : 0;
    Escape result = Escape::pcl;
    for (int n = 0; n < 64; ++n) {
      double value = 0;
      bool neg = false;
      if (in.peek() == '+' || in.peek() == '-') neg = in.get() == '-';
      while ((in.peek() >= '0' && in.peek() <= '9') || in.peek() == '.') {
        const int d = in.get();
        // The bound keeps value below 1e13, so the integer casts below stay in range.
        if (d != '.' && value < 1e12) value = value * 10 + (d - '0');
      }
      const int letter = in.get();
      if (letter == kEof) break;
      const int upper = letter & ~0x20;
      // The data bytes are skipped before parsing goes on, or binary content would be read as
      // further values and letters.
      if ((upper == 'W' || (c == '&' && group == 'p' && upper == 'X')) && !neg) in.skip(static_cast<std::uint64_t>(value));
      // ESC & l # O: page orientation, 0 and 2 portrait, 1 and 3 landscape.
      if (c == '&' && group == 'l' && upper == 'O') {
        result = static_cast<long long>(value) % 2 == 1 ? Escape::landscape : Escape::portrait;
      }
      if (letter >= 0x40 && letter <= 0x5E) break;  // upper case ends the sequence
      // A lower-case letter chains another value: in ESC & l 1 o 0 E, "o" sets landscape and
      // continues, and "E" ends the sequence with that result kept.
      if (!(letter >= 0x60 && letter <= 0x7E)) break;
    }
    return result;
  }
  return Escape::pcl;
}

// Consumes the newline without storing it, but leaves ESC unread for read_escape(). Characters
// past 256 are read and dropped.
std::string read_line(Input& in) {
  std::string line;
  for (int c = in.peek(); c != kEof && c != kEsc; c = in.peek()) {
    in.get();
    if (c == '\n') break;
    if (line.size() < 256) line.push_back(static_cast<char>(c));
  }
  return line;
}

}  // namespace hpgl
