// Stream encoding of message bodies: the format walker shared by the encoder
// and the bounds-checked decoder.
#include "shar/pqi_stream.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

#include "shar/pqt_frame.h"

namespace {

// Formats are our own constants, but a runaway repeat count must not make a
// walk loop for ever: no record has more than a few dozen items.
constexpr long kMaxRepeat = 100000;

bool is_block_letter(char c) {
  return c == 'b' || c == 'B' || c == 'P' || c == 'w' || c == 'W';
}

// Reads "%[digits]letter" at format[i] (format[i] is '%'). Sets the repeat
// count (at least 1) and the letter (0 when the format ends), and returns the
// index after the letter.
std::size_t parse_conversion(std::string_view format, std::size_t i, long& count, char& letter) {
  ++i;
  long n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    if (n < kMaxRepeat) n = n * 10 + (format[i] - '0');
    ++i;
  }
  if (n > kMaxRepeat) n = kMaxRepeat;
  count = n < 1 ? 1 : n;
  letter = i < format.size() ? format[i] : '\0';
  return i < format.size() ? i + 1 : i;
}

// Walks a format for the encoder and the decoder alike, so that both stay
// aligned: literal(c) for each literal character, item(letter) for each
// repetition of a conversion, separator() between repetitions. Stops with
// false at the first callback that returns false.
template <class Literal, class Item, class Separator>
bool walk_format(std::string_view format, Literal literal, Item item, Separator separator) {
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      if (!literal(format[i])) return false;
      ++i;
      continue;
    }
    long count;
    char letter;
    i = parse_conversion(format, i, count, letter);
    if (letter == '\0') break;
    for (long rep = 0; rep < count; ++rep) {
      if (!item(letter)) return false;
      if (rep + 1 < count && !separator()) return false;
    }
  }
  return true;
}

// ---- encoder --------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::span<char> dst) : dst_(dst) {}
  bool put(char c) {
    if (pos_ >= dst_.size()) return ok_ = false;
    dst_[pos_++] = c;
    return true;
  }
  bool put(const char* p, std::size_t n) {
    if (n > dst_.size() - pos_) return ok_ = false;
    if (n != 0) std::memcpy(dst_.data() + pos_, p, n);
    pos_ += n;
    return true;
  }
  template <class T>
  bool number(T v) {
    char tmp[32];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    return put(tmp, static_cast<std::size_t>(r.ptr - tmp));
  }
  std::size_t pos() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  std::span<char> dst_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Text of an argument for the letters s and S.
bool text_of(const PqsIn& a, std::string_view& out) {
  switch (a.kind) {
    case PqsIn::Text:
    case PqsIn::Bytes:
      out = std::string_view(a.p, a.n);
      return true;
    case PqsIn::Array:
      out = std::string_view(a.p, strnlen(a.p, a.n));
      return true;
    case PqsIn::Raw:
      out = a.p ? std::string_view(a.p) : std::string_view();
      return true;
    default:
      return false;
  }
}

// Bytes of a block item: either (count, bytes) as two arguments or one
// argument that carries its own size. Advances k past what it used.
bool bytes_of(std::span<const PqsIn> args, std::size_t& k, std::string_view& out) {
  if (k >= args.size()) return false;
  const PqsIn& a = args[k];
  if (a.kind == PqsIn::Int) {
    if (k + 1 >= args.size()) return false;
    const PqsIn& b = args[k + 1];
    if (a.i < 0 || a.i > INT_MAX) return false;
    const auto n = static_cast<std::size_t>(a.i);
    switch (b.kind) {
      case PqsIn::Text:
      case PqsIn::Bytes:
      case PqsIn::Array:
        if (n > b.n) return false;
        break;
      case PqsIn::Raw:
        if (n != 0 && b.p == nullptr) return false;
        break;
      default:
        return false;
    }
    out = std::string_view(b.p ? b.p : "", n);
    k += 2;
    return true;
  }
  switch (a.kind) {
    case PqsIn::Text:
    case PqsIn::Bytes:
    case PqsIn::Array:
      out = std::string_view(a.p, a.n);
      break;
    case PqsIn::Raw:
      out = a.p ? std::string_view(a.p) : std::string_view();
      break;
    default:
      return false;
  }
  ++k;
  return true;
}

bool encode_item(Writer& w, char letter, std::span<const PqsIn> args, std::size_t& k) {
  if (is_block_letter(letter)) {
    std::string_view bytes;
    if (!bytes_of(args, k, bytes)) return false;
    if (!w.number(bytes.size()) || !w.put(' ')) return false;
    if (letter == 'w' || letter == 'W') {
      const std::size_t align = letter == 'w' ? 4 : 8;
      while (w.pos() % align != 0)
        if (!w.put(' ')) return false;
    }
    return w.put(bytes.data(), bytes.size());
  }
  switch (letter) {
    case 'd': case 'i': case 'h': case 't': case 'l': case 'u': case 'U': {
      if (k >= args.size() || args[k].kind != PqsIn::Int) return false;
      const long long v = args[k++].i;
      switch (letter) {
        case 'h': return w.number(static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)));
        case 't': return w.number(static_cast<std::uint16_t>(v & 0xFFFF));
        case 'l': return w.number(static_cast<long>(v));
        case 'u': return w.number(static_cast<unsigned>(v));
        case 'U': return w.number(static_cast<unsigned long>(v));
        default: return w.number(static_cast<std::int32_t>(v));
      }
    }
    case 'f': {
      if (k >= args.size()) return false;
      const PqsIn& a = args[k++];
      double v;
      if (a.kind == PqsIn::Real) v = a.f;
      else if (a.kind == PqsIn::Int) v = static_cast<double>(a.i);
      else return false;
      char tmp[400];
      const int n = std::snprintf(tmp, sizeof tmp, "%f", v);
      if (n < 0 || n >= static_cast<int>(sizeof tmp)) return false;
      return w.put(tmp, static_cast<std::size_t>(n));
    }
    case 's': case 'S': {
      if (k >= args.size()) return false;
      std::string_view text;
      if (!text_of(args[k++], text)) return false;
      if (!w.number(text.size()) || !w.put(' ') || !w.put(text.data(), text.size())) return false;
      return letter == 's' || w.put(' ');
    }
    default:
      // An unknown letter stands for itself.
      return w.put(letter);
  }
}

// ---- decoder --------------------------------------------------------------

class Reader {
 public:
  Reader(std::span<char> src, bool write) : src_(src), write_(write) {}
  // Literal characters and separators skip one character; at the end of the
  // input there is nothing left to skip.
  void skip() {
    if (pos_ < src_.size()) ++pos_;
  }
  std::size_t left() const { return src_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  char* here() { return src_.data() + pos_; }
  void advance(std::size_t n) { pos_ += n; }
  bool write() const { return write_; }

  // A decimal number with optional leading white space and sign. Fails when
  // there are no digits or the value is beyond 64 bits.
  bool integer(bool& negative, unsigned long long& magnitude) {
    while (pos_ < src_.size() && is_space(src_[pos_])) ++pos_;
    negative = false;
    if (pos_ < src_.size() && (src_[pos_] == '-' || src_[pos_] == '+')) {
      negative = src_[pos_] == '-';
      ++pos_;
    }
    magnitude = 0;
    std::size_t digits = 0;
    while (pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '9') {
      const unsigned d = static_cast<unsigned>(src_[pos_] - '0');
      if (magnitude > (std::numeric_limits<unsigned long long>::max() - d) / 10) return false;
      magnitude = magnitude * 10 + d;
      ++pos_;
      ++digits;
    }
    return digits != 0;
  }

  // A signed number in [lo, hi].
  bool signed_in(long long lo, long long hi, long long& v) {
    bool neg;
    unsigned long long m;
    if (!integer(neg, m)) return false;
    if (neg) {
      if (m > static_cast<unsigned long long>(LLONG_MAX) + 1ULL) return false;
      v = m == static_cast<unsigned long long>(LLONG_MAX) + 1ULL ? LLONG_MIN : -static_cast<long long>(m);
    } else {
      if (m > static_cast<unsigned long long>(LLONG_MAX)) return false;
      v = static_cast<long long>(m);
    }
    return v >= lo && v <= hi;
  }

  // An unsigned number up to hi.
  bool unsigned_upto(unsigned long long hi, unsigned long long& v) {
    bool neg;
    if (!integer(neg, v)) return false;
    if (neg && v != 0) return false;
    return v <= hi;
  }

  bool real(double& v) {
    while (pos_ < src_.size() && is_space(src_[pos_])) ++pos_;
    const char* first = src_.data() + pos_;
    const char* last = src_.data() + src_.size();
    if (first < last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc()) return false;
    pos_ = static_cast<std::size_t>(r.ptr - src_.data());
    return true;
  }

 private:
  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  std::span<char> src_;
  std::size_t pos_ = 0;
  bool write_;
};

template <class T>
void store(const PqsOut& o, T v, bool write) {
  if (write) std::memcpy(o.p, &v, sizeof v);
}

// Length of a length-prefixed item: the number, then the one character after
// it. The data must lie inside the input.
bool block_length(Reader& r, std::size_t& n) {
  long long v;
  if (!r.signed_in(0, INT_MAX, v)) return false;
  r.skip();
  n = static_cast<std::size_t>(v);
  return true;
}

// A decimal number into a destination of type T; a value outside T's range
// does not fit.
template <class T>
bool number_into(Reader& r, const PqsOut* o) {
  if (o == nullptr) return false;
  if constexpr (std::is_signed_v<T>) {
    long long v;
    if (!r.signed_in(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) return false;
    store(*o, static_cast<T>(v), r.write());
  } else {
    unsigned long long v;
    if (!r.unsigned_upto(std::numeric_limits<T>::max(), v)) return false;
    store(*o, static_cast<T>(v), r.write());
  }
  return true;
}

bool decode_item(Reader& r, char letter, std::span<const PqsOut> args, std::size_t& k) {
  auto take = [&](PqsOut::Kind kind) -> const PqsOut* {
    if (k >= args.size() || args[k].kind != kind || args[k].p == nullptr) return nullptr;
    return &args[k++];
  };
  switch (letter) {
    case 'd': case 'i': return number_into<std::int32_t>(r, take(PqsOut::I32));
    case 'h': return number_into<std::int16_t>(r, take(PqsOut::I16));
    case 't': return number_into<std::uint16_t>(r, take(PqsOut::U16));
    case 'l': return number_into<long>(r, take(PqsOut::Long));
    case 'u': return number_into<unsigned>(r, take(PqsOut::Uns));
    case 'U': return number_into<unsigned long>(r, take(PqsOut::ULong));
    case 'f': {
      const PqsOut* o = take(PqsOut::Real);
      double v;
      if (!o || !r.real(v)) return false;
      store(*o, v, r.write());
      return true;
    }
    case 's': case 'b': case 'B': {
      const PqsOut* count = nullptr;
      if (letter == 'B' && !(count = take(PqsOut::I32))) return false;
      const PqsOut* o = take(PqsOut::Chars);
      std::size_t n;
      if (!o || !block_length(r, n) || n > r.left()) return false;
      // A text needs room for its terminator; a block must fit its destination.
      if (n + (letter == 's' ? 1 : 0) > o->n) return false;
      if (r.write()) {
        char* d = static_cast<char*>(o->p);
        std::memcpy(d, r.here(), n);
        std::memset(d + n, 0, o->n - n);
        if (count) store(*count, static_cast<std::int32_t>(n), true);
      }
      r.advance(n);
      return true;
    }
    case 'S': {
      const PqsOut* o = take(PqsOut::Ptr);
      std::size_t n;
      // The character after the text becomes its terminator, so it must be there.
      if (!o || !block_length(r, n) || n >= r.left()) return false;
      if (r.write()) {
        char* text = r.here();
        text[n] = '\0';
        store(*o, text, true);
      }
      r.advance(n + 1);
      return true;
    }
    case 'P': case 'w': case 'W': {
      const PqsOut* count = take(PqsOut::I32);
      const PqsOut* o = count ? take(PqsOut::Ptr) : nullptr;
      std::size_t n;
      if (!o || !block_length(r, n)) return false;
      if (letter != 'P') {
        const std::size_t align = letter == 'w' ? 4 : 8;
        while (r.pos() % align != 0) {
          if (r.left() == 0) return false;
          r.advance(1);
        }
      }
      if (n > r.left()) return false;
      if (r.write()) {
        store(*count, static_cast<std::int32_t>(n), true);
        store(*o, r.here(), true);
      }
      r.advance(n);
      return true;
    }
    default:
      return false;  // not reached: unknown letters are handled by the walker
  }
}

bool known_letter(char c) {
  return std::strchr("dihtluUfsSbBPwW", c) != nullptr && c != '\0';
}

int decode_pass(std::span<char> src, std::string_view format, std::span<const PqsOut> args, bool write) {
  Reader r(src, write);
  std::size_t k = 0;
  int items = 0;
  const auto skip = [&] {
    r.skip();
    return true;
  };
  const bool ok = walk_format(
      format, [&](char) { return skip(); },
      [&](char letter) {
        // An unknown letter skips one character and counts as no item.
        if (!known_letter(letter)) return skip();
        if (!decode_item(r, letter, args, k)) return false;
        ++items;
        return true;
      },
      skip);
  return ok && k == args.size() ? items : -1;
}

}  // namespace

int xiEnStreamV(std::span<char> dst, std::string_view format, std::span<const PqsIn> args) {
  Writer w(dst);
  std::size_t k = 0;
  const bool ok = walk_format(
      format, [&](char c) { return w.put(c); },
      [&](char letter) { return encode_item(w, letter, args, k); }, [&] { return w.put(' '); });
  if (!ok || k != args.size() || !w.ok()) return -1;
  return static_cast<int>(w.pos());
}

int xiDeStreamV(std::span<char> src, std::string_view format, std::span<const PqsOut> args) {
  // A first pass only checks, so that a body that does not fit changes
  // nothing; the second pass, on the same path, stores.
  if (decode_pass(src, format, args, false) < 0) return -1;
  return decode_pass(src, format, args, true);
}

int pqt_put_status(std::span<char> payload, int status) {
  if (payload.size() < static_cast<std::size_t>(PQT_STATUS_OFFSET + PQT_STATUS_SIZE)) return -1;
  const auto area = payload.subspan(PQT_STATUS_OFFSET, PQT_STATUS_SIZE);
  std::memset(area.data(), 0, area.size());
  return xiEnStream(area, " %d ", status) < 0 ? -1 : 0;
}

int pqt_get_status(std::span<const char> payload, int& status) {
  if (payload.size() < static_cast<std::size_t>(PQT_STATUS_OFFSET + PQT_STATUS_SIZE)) return -1;
  // Decode from a copy: the decoder may write into its source, a reply is
  // read-only here.
  char area[PQT_STATUS_SIZE];
  std::memcpy(area, payload.data() + PQT_STATUS_OFFSET, sizeof area);
  std::int32_t v = 0;
  if (xiDeStream(std::span<char>(area), " %d ", &v) < 0) return -1;
  status = v;
  return 0;
}
