// Byte input of the HP-GL reader: a buffered stream with the byte offset of
// every byte, the parameter syntax of HP-GL (numbers, separators, quoted
// strings) and the escape sequences of the PJL and PCL envelope.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

namespace hpgl {

inline constexpr int kEsc = 0x1B;
inline constexpr int kEof = -1;

class Input {
 public:
  explicit Input(std::istream& in) : in_(in) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next byte (0..255) without taking it, or kEof.
  [[nodiscard]] int peek() {
    if (pos_ == len_ && !fill()) return kEof;
    return buf_[pos_];
  }
  // Takes the next byte (0..255), or kEof.
  int get() {
    if (pos_ == len_ && !fill()) return kEof;
    return buf_[pos_++];
  }
  // Offset of the next byte from the start of the input.
  [[nodiscard]] std::uint64_t offset() const { return base_ + pos_; }
  // Skips n bytes (binary data of an escape sequence).
  void skip(std::uint64_t n);
  // The bytes buffered from the next one on (possibly none), for scanners
  // that take several at once; take(n) then moves past n of them.
  [[nodiscard]] std::span<const std::uint8_t> buffered() const { return {buf_.data() + pos_, len_ - pos_}; }
  void take(std::size_t n) { pos_ += std::min(n, len_ - pos_); }

 private:
  bool fill();

  std::istream& in_;
  std::array<std::uint8_t, 64 * 1024> buf_{};
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t base_ = 0;  // offset of buf_[0]
  bool eof_ = false;
};

// Separators between parameters: blanks, control characters and commas.
[[nodiscard]] inline bool is_separator(int c) { return c == ',' || (c >= 0 && c <= ' ' && c != kEsc) || c == 0x7F; }
// An ASCII letter.
[[nodiscard]] inline bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Parameter reading inside a command. Every routine stops at the end of the
// command: a ';', a letter (the next mnemonic), an escape or the end of input.
class Params {
 public:
  explicit Params(Input& in) : in_(in) {}
  // Starts the parameters of a new command.
  void reset() { bad_ = false; }
  // Skips separators; true when a number follows, then reads it into v.
  // A number is [+-]digits[.digits]; values are held to +-1e9 so that no
  // input can overflow later arithmetic.
  [[nodiscard]] bool number(double& v);
  // A quoted string ("..."), at most `limit` characters kept.
  [[nodiscard]] bool quoted(std::string& text, std::size_t limit = 256);
  // True when the command ends here (after separators): ';', letter, escape, end.
  [[nodiscard]] bool at_end();
  // Ends the command: takes a ';' if one is next. False when something other
  // than the end follows (the command is then malformed): everything up to
  // the next ';' or letter is skipped.
  [[nodiscard]] bool finish();
  // Set when a parameter could not be read (a sign or point without digits).
  [[nodiscard]] bool bad() const { return bad_; }

 private:
  Input& in_;
  bool bad_ = false;
};

// What an escape sequence asked for.
enum class Escape {
  skipped,      // a device-control sequence of a serial plotter
  pcl,          // a PCL command (its data, if any, skipped)
  portrait,     // the PCL page orientation command: portrait
  landscape,    // the same: landscape
  enter_hpgl,   // ESC % # B
  enter_pcl,    // ESC % # A
  reset,        // ESC E
  job_end,      // universal exit language, ESC % -12345 X
};
// Reads one escape sequence; the ESC is the next byte. PCL sequences that
// carry binary data (the W and X commands) have their data skipped.
[[nodiscard]] Escape read_escape(Input& in);

// Reads one line of text in PCL mode (after a '@'), up to and with its line
// end, keeping at most 256 characters.
[[nodiscard]] std::string read_line(Input& in);

}  // namespace hpgl
