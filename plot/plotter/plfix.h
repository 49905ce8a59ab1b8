// Fixed-length text and byte routines of the despooler: copy, compare, fill
// and convert fixed-width fields, single bytes of byte buffers and bit fields
// of 32-bit words. Plain functions without state; every access is kept inside
// the buffers passed in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "syss/kord_types.h"

// movch: copies count bytes from source + source_offset to dest + dest_offset
// (offsets from 0). Bytes that would fall outside either buffer are not copied.
void movch(const int& count, std::span<const char> source, const int& source_offset,
           std::span<char> dest, const int& dest_offset);

// movbl: fills the first count bytes of dest with blanks (at most its size).
void movbl(const int& count, std::span<char> dest);

// cmbyt: compares count bytes of a from position pos_a and of b from pos_b
// (positions from 1). Returns 0 when equal, otherwise the difference of the
// first differing pair as unsigned bytes (a minus b). A byte outside its buffer
// reads as 0.
[[nodiscard]] int cmbyt(const int& count, std::span<const char> a, const int& pos_a,
                        std::span<const char> b, const int& pos_b);

// bytld: the byte at index (from 0) as 0..255; 0 when the index is outside.
void bytld(std::span<const unsigned char> buffer, const int& index, int& value);

// bytst: stores the low byte of value at index (from 0); nothing outside.
void bytst(std::span<unsigned char> buffer, const int& index, const int& value);

// xlsc: fills dest (dest_length bytes) with blanks, then copies
// min(count, dest_length) bytes of source into it.
void xlsc(const int& count, std::span<const char> source, std::span<char> dest,
          const int& dest_length);

// xlcs: writes count bytes into dest: byte i is source byte i while i is within
// source_length (and the source buffer), NUL beyond it.
void xlcs(std::span<const char> source, const int& count, std::span<char> dest,
          const int& source_length);

// xlsi: integer value of an 8-character text: a "-" makes the result negative,
// a digit d gives value * 10 + d, every other character is skipped.
void xlsi(std::span<const char> text8, int& value);

// foldwn: converts the upper-case letters of a terminated text to lower case,
// in place, up to the NUL (or the end of the buffer).
void foldwn(std::span<char> text);

// aintr: x rounded to a whole number, halves away from zero, as a real.
[[nodiscard]] double aintr(const double& x);

// mbtin: stores the low `count` bits of value into the word array at bit
// `start` (bit 0 is the least significant bit of word 0); a field that would
// cross the end of its word is cut there. Other bits are left unchanged.
void mbtin(std::span<std::uint32_t> words, const int& start, const int& count,
           const std::uint32_t& value);

// mbtex: the `count` bits at bit `start` as an unsigned value (cut at the end
// of the word as in mbtin); 0 for a start outside the array.
[[nodiscard]] std::uint32_t mbtex(std::span<const std::uint32_t> words, const int& start,
                                  const int& count);

// xledit: copies format to result with every "%s" replaced by argument (a
// terminated text). The result holds at most 132 characters; the rest is
// dropped.
void xledit(CountedString& result, const CountedString& format, const char* argument);

// The same for callers that hold plain texts; the result has at most 132 characters.
[[nodiscard]] std::string xledit(std::string_view format, std::string_view argument);

// msgout: accepted and ignored (the old terminal message routine).
void msgout(const int& length, const char* text);

// delay: waits the given number of milliseconds.
void delay(const int& milliseconds);
