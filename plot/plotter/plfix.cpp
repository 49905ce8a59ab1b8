// Fixed-length text and byte routines of the despooler (copy, compare, fill,
// convert, bytes and bit fields).
#include "plot/plotter/plfix.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Bytes of a copy of `count` from `off` that lie inside a buffer of `size`.
[[nodiscard]] bool inside(std::size_t size, long long off) {
  return off >= 0 && static_cast<unsigned long long>(off) < size;
}

}  // namespace

// Offsets count from 0. Copying stops at the first byte outside either buffer and leaves the rest
// of dest as it was: count 10 from offset 4 of a 6-byte source copies 2 bytes. Bytes go in
// ascending order, which matters if the two ranges overlap.
void movch(const int& count, std::span<const char> source, const int& source_offset,
           std::span<char> dest, const int& dest_offset) {
  for (long long i = 0; i < count; ++i) {
    const long long s = source_offset + i;
    const long long d = dest_offset + i;
    if (!inside(source.size(), s) || !inside(dest.size(), d)) break;
    dest[static_cast<std::size_t>(d)] = source[static_cast<std::size_t>(s)];
  }
}

void movbl(const int& count, std::span<char> dest) {
  // A negative count converted to size_t would be huge and blank the whole buffer.
  if (count <= 0) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), dest.size());
  std::memset(dest.data(), ' ', n);
}

// Positions count from 1, unlike the offsets of movch. Bytes compare as unsigned, and one outside
// its buffer counts as 0. The result is the difference at the first mismatch, so 'A' against 'C'
// gives -2; a count of 0 or less gives 0.
int cmbyt(const int& count, std::span<const char> a, const int& pos_a,
          std::span<const char> b, const int& pos_b) {
  for (long long i = 0; i < count; ++i) {
    const long long ia = pos_a - 1 + i;
    const long long ib = pos_b - 1 + i;
    const int ca = inside(a.size(), ia) ? static_cast<unsigned char>(a[static_cast<std::size_t>(ia)]) : 0;
    const int cb = inside(b.size(), ib) ? static_cast<unsigned char>(b[static_cast<std::size_t>(ib)]) : 0;
    if (ca != cb) return ca - cb;
  }
  return 0;
}

// An index outside the buffer gives 0, which the caller cannot tell from a stored 0.
void bytld(std::span<const unsigned char> buffer, const int& index, int& value) {
  value = inside(buffer.size(), index) ? buffer[static_cast<std::size_t>(index)] : 0;
}

// Only the low 8 bits are kept, so 300 is stored as 44; an index outside the buffer writes
// nothing.
void bytst(std::span<unsigned char> buffer, const int& index, const int& value) {
  if (inside(buffer.size(), index))
    buffer[static_cast<std::size_t>(index)] = static_cast<unsigned char>(value & 0xFF);
}

// The field is blanked first and the text laid over it, so source and dest must not overlap. 3
// characters in a field of 8 leave 5 trailing blanks.
void xlsc(const int& count, std::span<const char> source, std::span<char> dest,
          const int& dest_length) {
  if (dest_length <= 0) return;
  const std::size_t dlen = std::min<std::size_t>(static_cast<std::size_t>(dest_length), dest.size());
  std::memset(dest.data(), ' ', dlen);
  if (count <= 0) return;
  const std::size_t n =
      std::min({static_cast<std::size_t>(count), dlen, source.size()});
  if (n > 0) std::memcpy(dest.data(), source.data(), n);
}

// Here count is the length of the destination field, filled up with NULs: 3 source characters and
// a count of 5 give 2 NULs. When the source fills the field, no NUL follows.
void xlcs(std::span<const char> source, const int& count, std::span<char> dest,
          const int& source_length) {
  if (count <= 0) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), dest.size());
  const std::size_t have =
      source_length <= 0 ? 0
                         : std::min<std::size_t>(static_cast<std::size_t>(source_length), source.size());
  for (std::size_t i = 0; i < n; ++i) dest[i] = i < have ? source[i] : '\0';
}

// Characters other than digits and '-' are passed over, and a '-' counts wherever it stands:
// "12-4" gives -124. Text without digits gives 0.
void xlsi(std::span<const char> text8, int& value) {
  long long v = 0;
  bool negative = false;
  const std::size_t n = std::min<std::size_t>(8, text8.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text8[i];
    if (c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
    }
  }
  // Eight digits always fit an int.
  value = static_cast<int>(negative ? -v : v);
}

// Stops at the first NUL and changes only A to Z, whatever the locale.
void foldwn(std::span<char> text) {
  for (char& c : text) {
    if (c == '\0') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
double aintr(const double& x) { return std::round(x); }

namespace {

// Word index, bit position and usable bit count of a field; false when the
// start lies outside the array or the count is not positive.
[[nodiscard]] bool bit_field(std::size_t words, int start, int count, std::size_t& word,
                             int& pos, int& bits) {
  if (start < 0 || count <= 0) return false;
  word = static_cast<std::size_t>(start) / 32;
  if (word >= words) return false;
  pos = start % 32;
  // A field never runs into the next word: start 40 with count 30 gives word 1, position 8 and
  // only 24 bits.
  bits = std::min(count, 32 - pos);
  return true;
}

// Shifting a 32-bit value by 32 is undefined in C++, so the full word is a case of its own.
[[nodiscard]] std::uint32_t low_mask(int bits) {
  return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
}

}  // namespace

// Bit 0 is the lowest bit of a word. Start 36, count 4 and value 0x1A give word 1 and mask 0xF0;
// 0xA is stored there, the excess bit of the value is dropped and the other bits of the word stay.
void mbtin(std::span<std::uint32_t> words, const int& start, const int& count,
           const std::uint32_t& value) {
  std::size_t w = 0;
  int pos = 0, bits = 0;
  if (!bit_field(words.size(), start, count, w, pos, bits)) return;
  const std::uint32_t mask = low_mask(bits) << pos;
  words[w] = (words[w] & ~mask) | ((value << pos) & mask);
}

std::uint32_t mbtex(std::span<const std::uint32_t> words, const int& start, const int& count) {
  std::size_t w = 0;
  int pos = 0, bits = 0;
  if (!bit_field(words.size(), start, count, w, pos, bits)) return 0;
  return (words[w] >> pos) & low_mask(bits);
}

// Each "%s" is replaced by the same argument, whose own text is not searched again; other
// characters, a lone '%' included, are copied as they are.
std::string xledit(std::string_view format, std::string_view argument) {
  constexpr std::size_t kMax = 132;
  std::string out;
  for (std::size_t i = 0; i < format.size() && out.size() < kMax; ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      // The loop condition keeps out shorter than kMax here, so the subtraction cannot wrap, and
      // the argument is cut to the room left.
      out.append(argument.substr(0, kMax - out.size()));
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

void xledit(CountedString& result, const CountedString& format, const char* argument) {
  // Building a string_view from a null pointer is undefined, so null is turned into empty text.
  const std::string_view arg = argument == nullptr ? std::string_view{} : std::string_view(argument);
  const std::string out = xledit(counted_view(format), arg);
  counted_set(result, out);
}

void msgout(const int& /*length*/, const char* /*text*/) {}

void delay(const int& milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
