// The renderer's connection to the despooler: plot file bytes, output bytes,
// operator messages, floating-point reports and allocation, through hooks
// that tests replace.
#include "plot/plshade/plsh_io.h"

#include <cstdlib>

#include "plot/plotter/plfile.h"
#include "plot/plotter/plotlog.h"
#include "plot/plps/plps.h"
#include "syss/error.h"

PLSH_io_hooks PLSH_io;

void PLSH_reset_io() { PLSH_io = PLSH_io_hooks{}; }

int PLSH__read_byte() {
  if (PLSH_io.read_byte) return PLSH_io.read_byte();
  int byte = -1;
  plfrdq(byte);
  return byte;
}

void PLSH__write(const std::uint8_t* bytes, int count) {
  if (count <= 0) return;
  if (PLSH_io.write) {
    PLSH_io.write(bytes, count);
    return;
  }
  const int size = 1;
  pqshout(bytes, count, size);
}

void PLSH__message(std::string_view text) {
  if (PLSH_io.message) {
    PLSH_io.message(text);
    return;
  }
  const int length = static_cast<int>(text.size());
  pq301(length, text.data());
}

void PLSH__fp_divide_by_zero() {
  if (PLSH_io.fp_divide_by_zero) {
    PLSH_io.fp_divide_by_zero();
    return;
  }
  SYS_report_fpe(SYS_FPE_ZERODIVIDE);
}

void* PLSH__calloc(std::size_t count, std::size_t size) {
  if (PLSH_io.calloc_fn) return PLSH_io.calloc_fn(count, size);
  return std::calloc(count, size);
}
