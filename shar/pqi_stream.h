// Stream encoding of message bodies: xiEnStream writes values into text with
// embedded binary blocks as a format says, xiDeStream reads them back.
//
// A format is literal characters and conversions "%[count]letter". A repeat
// count n (none, 0 and 1 mean one) repeats the conversion n times, each with
// its own arguments; repetitions are separated by one blank.
//
//  letter  encoder argument               decoder destination
//  d i     integer                        int32_t*
//  h       integer (low 16 bits, signed)  int16_t*
//  t       integer (low 16 bits)          uint16_t*
//  l       integer                        long*
//  u       integer                        unsigned*
//  U       integer                        unsigned long*
//  f       double ("%f")                  double*
//  s       text                           char buffer (array or std::span<char>):
//                                         copied, terminated, rest zero-filled
//  S       text                           char** (points into the source,
//                                         the blank after the text becomes 0)
//  b       bytes                          char buffer: copied, rest zero-filled
//  B       bytes                          int32_t* count, then char buffer
//  P       bytes                          int32_t* count, char** into the source
//  w W     bytes, aligned to 4 / 8        int32_t* count, char** into the source
//
// Texts: const char* (null is empty), std::string_view, std::string, or a char
// array / std::array<char, N> (its text up to the first zero byte within it).
// Bytes: std::span<const char>, std::string_view, a char array or
// std::array<char, N> (its full width), or the pair (integer count,
// const char* bytes) as two arguments.
// A letter not in the table is written as itself and skipped when decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <array>
#include <utility>

// One encoder argument, as the template below converts it.
struct PqsIn {
  enum Kind : std::uint8_t { Int, Real, Text, Bytes, Array, Raw };
  Kind kind = Int;
  long long i = 0;      // Int
  double f = 0.0;       // Real
  const char* p = nullptr;  // Text, Bytes, Array, Raw
  std::size_t n = 0;    // length of Text and Bytes, width of Array
};

// One decoder destination.
struct PqsOut {
  enum Kind : std::uint8_t { I32, I16, U16, Long, Uns, ULong, Real, Chars, Ptr };
  Kind kind = I32;
  void* p = nullptr;
  std::size_t n = 0;  // capacity of Chars
};

// Encodes into dst. Returns the number of characters written (no terminator
// is added), or -1 when dst is too small, an argument is missing, left over or
// of the wrong kind; dst may then hold a partial encoding.
int xiEnStreamV(std::span<char> dst, std::string_view format, std::span<const PqsIn> args);

// Decodes src. Returns the number of items decoded (each repetition counts
// once), or -1 when the input does not fit the format: a number missing or out
// of range, a length larger than what is left of src or than its destination,
// a destination missing or of the wrong kind. On -1 nothing is written, neither
// to the destinations nor into src. Never reads outside src.
int xiDeStreamV(std::span<char> src, std::string_view format, std::span<const PqsOut> args);

namespace pqs_detail {

// std::array of single bytes: treated like a plain char array.
template <class T>
struct is_byte_array : std::false_type {};
template <class E, std::size_t N>
struct is_byte_array<std::array<E, N>> : std::bool_constant<sizeof(E) == 1> {};

template <class T>
PqsIn in(const T& v) {
  using U = std::remove_cvref_t<T>;
  PqsIn a;
  if constexpr (std::is_array_v<U>) {
    static_assert(sizeof(std::remove_extent_t<U>) == 1, "byte arrays only");
    a.kind = PqsIn::Array;
    a.p = reinterpret_cast<const char*>(v);
    a.n = std::extent_v<U>;
  } else if constexpr (is_byte_array<U>::value) {
    a.kind = PqsIn::Array;
    a.p = reinterpret_cast<const char*>(v.data());
    a.n = v.size();
  } else if constexpr (std::is_same_v<U, bool>) {
    a.kind = PqsIn::Int;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    a.kind = PqsIn::Int;
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = PqsIn::Real;
    a.f = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*> ||
                       std::is_same_v<U, const unsigned char*> || std::is_same_v<U, unsigned char*>) {
    a.kind = PqsIn::Raw;
    a.p = reinterpret_cast<const char*>(v);
  } else if constexpr (std::is_same_v<U, std::span<const char>> || std::is_same_v<U, std::span<char>>) {
    a.kind = PqsIn::Bytes;
    a.p = v.data();
    a.n = v.size();
  } else if constexpr (std::is_same_v<U, std::span<const unsigned char>> ||
                       std::is_same_v<U, std::span<unsigned char>>) {
    a.kind = PqsIn::Bytes;
    a.p = reinterpret_cast<const char*>(v.data());
    a.n = v.size();
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    const std::string_view s(v);
    a.kind = PqsIn::Text;
    a.p = s.data();
    a.n = s.size();
  } else {
    static_assert(sizeof(U) == 0, "unsupported xiEnStream argument");
  }
  return a;
}

template <class T>
PqsOut out(T&& v) {
  using U = std::remove_cvref_t<T>;
  PqsOut o;
  if constexpr (std::is_array_v<U>) {
    static_assert(sizeof(std::remove_extent_t<U>) == 1, "byte arrays only");
    static_assert(!std::is_const_v<std::remove_reference_t<T>>, "destination must be writable");
    o.kind = PqsOut::Chars;
    o.p = static_cast<void*>(&v[0]);
    o.n = std::extent_v<U>;
  } else if constexpr (is_byte_array<U>::value) {
    static_assert(!std::is_const_v<std::remove_reference_t<T>>, "destination must be writable");
    o.kind = PqsOut::Chars;
    o.p = static_cast<void*>(v.data());
    o.n = v.size();
  } else if constexpr (std::is_same_v<U, std::span<char>> || std::is_same_v<U, std::span<unsigned char>>) {
    o.kind = PqsOut::Chars;
    o.p = static_cast<void*>(v.data());
    o.n = v.size();
  } else if constexpr (std::is_same_v<U, std::int32_t*>) {
    o.kind = PqsOut::I32; o.p = v;
  } else if constexpr (std::is_same_v<U, std::int16_t*>) {
    o.kind = PqsOut::I16; o.p = v;
  } else if constexpr (std::is_same_v<U, std::uint16_t*>) {
    o.kind = PqsOut::U16; o.p = v;
  } else if constexpr (std::is_same_v<U, long*>) {
    o.kind = PqsOut::Long; o.p = v;
  } else if constexpr (std::is_same_v<U, unsigned*>) {
    o.kind = PqsOut::Uns; o.p = v;
  } else if constexpr (std::is_same_v<U, unsigned long*>) {
    o.kind = PqsOut::ULong; o.p = v;
  } else if constexpr (std::is_same_v<U, double*>) {
    o.kind = PqsOut::Real; o.p = v;
  } else if constexpr (std::is_same_v<U, char**>) {
    o.kind = PqsOut::Ptr; o.p = v;
  } else if constexpr (std::is_same_v<U, const char**>) {
    o.kind = PqsOut::Ptr; o.p = const_cast<char**>(v);
  } else {
    static_assert(sizeof(U) == 0, "unsupported xiDeStream destination");
  }
  return o;
}

}  // namespace pqs_detail

// xiEnStream(dst, " %17b %18d ", q.plrid, ..., q.npens, ...)
template <class... A>
int xiEnStream(std::span<char> dst, std::string_view format, const A&... args) {
  const std::array<PqsIn, sizeof...(A)> list{pqs_detail::in(args)...};
  return xiEnStreamV(dst, format, list);
}

// xiDeStream(src, " %B ", &count, block)
template <class... A>
int xiDeStream(std::span<char> src, std::string_view format, A&&... args) {
  const std::array<PqsOut, sizeof...(A)> list{pqs_detail::out(std::forward<A>(args))...};
  return xiDeStreamV(src, format, list);
}
