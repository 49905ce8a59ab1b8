// The renderer's connection to the despooler: plot file bytes, output bytes,
// operator messages, floating-point reports and allocation, through hooks
// that tests replace.
#include "plot/plshade/plsh_io.h"

#include <cstdlib>

#include "plot/plotter/plotlog.h"
#include "plot/plps/plps.h"
#include "plot/plshade/plsh_state.h"
#include "syss/error.h"

// Routes the renderer's input, output, messages, fault reports and allocation through the hooks in
// PLSH_shaded().io, with the despooler or the runtime library behind empty ones. Hooks are looked
// up at every call, so a change takes effect at once. Resetting them leaves the plot input in
// place.
void PLSH_reset_io() { PLSH_shaded().io = PLSH_io_hooks{}; }

int PLSH__read_byte() {
  ShadedState& sh = PLSH_shaded();
  if (sh.io.read_byte) return sh.io.read_byte();
  return sh.input != nullptr ? sh.input->byte() : -1;
}

int PLSH__read(std::span<std::uint8_t> out) {
  ShadedState& sh = PLSH_shaded();
  if (sh.io.read_byte) {
    int n = 0;
    for (std::uint8_t& o : out) {
      const int v = sh.io.read_byte();
      // A negative value ends the read early: the rest of out stays untouched and the count tells
      // how much is valid.
      if (v < 0) break;
      o = static_cast<std::uint8_t>(v & 0xFF);
      ++n;
    }
    return n;
  }
  return sh.input != nullptr ? sh.input->read(out) : 0;
}

std::span<const std::uint8_t> PLSH__window() {
  ShadedState& sh = PLSH_shaded();
  // With the hook set the window stays empty, so bytes cannot be taken past the hook.
  if (sh.io.read_byte || sh.input == nullptr) return {};
  return sh.input->window();
}

void PLSH__advance(std::size_t n) {
  ShadedState& sh = PLSH_shaded();
  if (!sh.io.read_byte && sh.input != nullptr) sh.input->advance(n);
}

void PLSH__write(const std::uint8_t* bytes, int count) {
  // A flush can end with an empty buffer, which in binary mode arrives here as count 0.
  if (count <= 0) return;
  if (PLSH_shaded().io.write) {
    PLSH_shaded().io.write(bytes, count);
    return;
  }
  const int size = 1;
  pqshout(bytes, count, size);
}

void PLSH__message(std::string_view text) {
  if (PLSH_shaded().io.message) {
    PLSH_shaded().io.message(text);
    return;
  }
  const int length = static_cast<int>(text.size());
  pq301(length, text.data());
}

void PLSH__fp_divide_by_zero() {
  if (PLSH_shaded().io.fp_divide_by_zero) {
    PLSH_shaded().io.fp_divide_by_zero();
    return;
  }
  SYS_report_fpe(SYS_FPE_ZERODIVIDE);
}

void* PLSH__calloc(std::size_t count, std::size_t size) {
  if (PLSH_shaded().io.calloc_fn) return PLSH_shaded().io.calloc_fn(count, size);
  return std::calloc(count, size);
}
