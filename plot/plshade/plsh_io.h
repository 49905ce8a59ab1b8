// Where the shaded image renderer takes its bytes and puts its output and
// messages: the despooler's plot file reader, line buffer and message channel
// by default; tests and tools install their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

struct PLSH_io_hooks {
  // Next byte of the plot file (0..255), or a negative value when the file
  // has ended or its block cannot be read. Default: the plot input the
  // renderer was given (none: -1).
  std::function<int()> read_byte;
  // Appends bytes to the job's output unchanged. Default: pqshout.
  std::function<void(const std::uint8_t* bytes, int count)> write;
  // Writes one operator message. Default: pq301.
  std::function<void(std::string_view text)> message;
  // Reports a guarded floating-point fault (division by zero) with the
  // platform's floating-point report. Default: the runtime library's report.
  std::function<void()> fp_divide_by_zero;
  // Allocates a zero-filled block (null on failure). Default: std::calloc.
  std::function<void*(std::size_t count, std::size_t size)> calloc_fn;
};

// The hooks in use are PLSH_shaded().io (plot/plshade/plsh_state.h); empty
// members fall back to the defaults.

// Puts every hook back to its default.
void PLSH_reset_io();

// Calls through the hooks (defaults when a hook is empty).
int PLSH__read_byte();
// Up to out.size() bytes of the plot file into out (one call for all of them
// unless the read_byte hook is set); the number delivered, fewer at its end.
int PLSH__read(std::span<std::uint8_t> out);
// The plot input's window (PlotInput::window: bytes already read, none with
// the read_byte hook set) and the taking of its first n bytes.
std::span<const std::uint8_t> PLSH__window();
void PLSH__advance(std::size_t n);
void PLSH__write(const std::uint8_t* bytes, int count);
void PLSH__message(std::string_view text);
void PLSH__fp_divide_by_zero();
void* PLSH__calloc(std::size_t count, std::size_t size);
