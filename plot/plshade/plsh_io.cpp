// The renderer's connection to the despooler: plot file bytes, output bytes,
// operator messages, floating-point reports and allocation, through hooks
// that tests replace.
#include "plot/plshade/plsh_io.h"

#include <cstdio>
#include <cstdlib>

PLSH_io_hooks PLSH_io;

void PLSH_reset_io() { PLSH_io = PLSH_io_hooks{}; }

int PLSH__read_byte() {
  if (PLSH_io.read_byte) return PLSH_io.read_byte();
  return -1;
}

void PLSH__write(const std::uint8_t* bytes, int count) {
  if (count <= 0) return;
  if (PLSH_io.write) PLSH_io.write(bytes, count);
}

void PLSH__message(std::string_view text) {
  if (PLSH_io.message) {
    PLSH_io.message(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void PLSH__fp_divide_by_zero() {
  if (PLSH_io.fp_divide_by_zero) PLSH_io.fp_divide_by_zero();
}

void* PLSH__calloc(std::size_t count, std::size_t size) {
  if (PLSH_io.calloc_fn) return PLSH_io.calloc_fn(count, size);
  return std::calloc(count, size);
}
