// Text helpers shared by the daemon and its clients: fixed-width field
// comparison and cleaning, short pauses, file paths.
#include "shar/pqi_util.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "syss/cfi.h"
#include "syss/kord_types.h"

namespace {

// Letters, digits and punctuation marks: the printable characters other than
// the blank, in the C locale whatever the process locale says.
bool is_graphic(unsigned char c) { return c > 0x20 && c < 0x7F; }

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Where a helper works: dst after copying src into it, or src itself.
char* work_area(char* dst, const char* src, int n) {
  if (dst == nullptr) return const_cast<char*>(src);
  if (dst != src && n > 0) {
    // Copy up to n characters; stop after a terminator like strncpy would,
    // without reading past it.
    int i = 0;
    for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
    if (i < n) dst[i] = '\0';
  }
  return dst;
}

}  // namespace

int xiPQD__StrCmp(const char* a, const char* b, int n) {
  bool end_a = a == nullptr, end_b = b == nullptr;
  for (int i = 0; i < n; ++i) {
    const unsigned char ca = end_a ? 0 : static_cast<unsigned char>(a[i]);
    const unsigned char cb = end_b ? 0 : static_cast<unsigned char>(b[i]);
    if (ca == 0) end_a = true;
    if (cb == 0) end_b = true;
    // Every non-graphic character weighs 0, below all others.
    const int wa = is_graphic(ca) ? upper(ca) : 0;
    const int wb = is_graphic(cb) ? upper(cb) : 0;
    if (wa != wb) return wa < wb ? -1 : 1;
    if (end_a && end_b) break;
  }
  return 0;
}

char* xpcPQD__StrGCln(char* dst, const char* src, int n, int fill) {
  if (src == nullptr || n <= 0) return dst ? dst : const_cast<char*>(src);
  char* t = work_area(dst, src, n);
  int i = 0;
  while (i < n && is_graphic(static_cast<unsigned char>(t[i]))) ++i;
  if (i < n) std::memset(t + i, fill, static_cast<std::size_t>(n - i));
  return t;
}

char* xpcPQD__StrNCln(char* dst, const char* src, int n, int fill) {
  if (src == nullptr || n <= 0) return dst ? dst : const_cast<char*>(src);
  char* t = work_area(dst, src, n);
  int i = 0;
  while (i < n && t[i] != '\0') ++i;
  if (i < n) std::memset(t + i, fill, static_cast<std::size_t>(n - i));
  return t;
}

char* xpcPQD__StrTrm(char* dst, const char* src, int n) {
  if (src == nullptr || n <= 0) return dst ? dst : const_cast<char*>(src);
  char* t = work_area(dst, src, n);
  int i = 0;
  while (i < n && is_graphic(static_cast<unsigned char>(t[i]))) ++i;
  t[i < n ? i : n - 1] = '\0';
  return t;
}

void xvPQD_delay(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int PQD__assemble_fspec_xi(const char* directory, const char* name, std::span<char> spec, int type) {
  if (spec.empty()) return -1;
  const CountedString dir = make_counted(directory ? directory : "");
  const CountedString file = make_counted(name ? name : "");
  CountedString out;
  int status = 0;
  fm1860(dir, type, file, out, status);
  if (status < 0) return status;
  const std::string_view v = counted_view(out);
  if (v.size() + 1 > spec.size()) return -1;
  std::memcpy(spec.data(), v.data(), v.size());
  spec[v.size()] = '\0';
  return status;
}
