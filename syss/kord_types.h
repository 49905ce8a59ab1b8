// Plain types shared by the runtime library and its callers: the counted
// string that the file-interface and process routines take and return.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Longest text a counted string holds (a file specification, an argument).
inline constexpr int KORD_STRING_MAX = 132;

// A counted string: a signed 32-bit length followed by the characters. No
// terminator is needed on input; routines that return one write a zero after
// the characters (the extra byte of `text` leaves room for it).
struct CountedString {
  std::int32_t len = 0;                      // number of characters used; 0 at start
  char text[KORD_STRING_MAX + 1] = {};       // the characters, zero-filled at start
};

// True when the length field can be trusted: 0 to the capacity. Every routine
// that reads a counted string refuses one whose length lies.
[[nodiscard]] inline bool counted_valid(const CountedString& s) noexcept {
  return s.len >= 0 && s.len <= KORD_STRING_MAX;
}

// The characters of a counted string, or an empty view when its length lies
// (callers that must tell the two apart test counted_valid first).
[[nodiscard]] inline std::string_view counted_view(const CountedString& s) noexcept {
  if (!counted_valid(s)) return {};
  return std::string_view(s.text, static_cast<std::size_t>(s.len));
}

// The characters as a std::string (empty when the length lies).
[[nodiscard]] inline std::string counted_str(const CountedString& s) {
  return std::string(counted_view(s));
}

// Sets s to text followed by a terminating zero. Returns false, and leaves s
// empty, when text is longer than the capacity.
inline bool counted_set(CountedString& s, std::string_view text) noexcept {
  if (text.size() > static_cast<std::size_t>(KORD_STRING_MAX)) {
    s.len = 0;
    s.text[0] = '\0';
    return false;
  }
  if (!text.empty()) std::memcpy(s.text, text.data(), text.size());
  s.text[text.size()] = '\0';
  s.len = static_cast<std::int32_t>(text.size());
  return true;
}

// A counted string made from text. A text longer than the capacity keeps its
// true length in `len` and stores no characters: every routine then refuses
// it with its "too long" status instead of working on a cut name.
[[nodiscard]] inline CountedString make_counted(std::string_view text) noexcept {
  CountedString s;
  if (!counted_set(s, text)) {
    s.len = text.size() > static_cast<std::size_t>(INT32_MAX)
                ? INT32_MAX
                : static_cast<std::int32_t>(text.size());
  }
  return s;
}
