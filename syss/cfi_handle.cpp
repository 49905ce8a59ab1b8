// The typed file handle: opens through the numbered routines and closes with a
// disposition, discarding when the handle is dropped while open.
#include "syss/cfi_handle.h"

#include "syss/kord_types.h"

namespace {

using OpenRoutine = void (*)(const CountedString&, const int&, const int&, int&);

// The routines return one number for two purposes: negative is an error, anything else the
// channel. Status 7 stores channel 7 and returns 0; on an error channel is not written, so the
// handle stays closed.
int open_with(OpenRoutine open, std::string_view spec, CfiMode mode, CfiType type, int& channel) {
  const CountedString cs = make_counted(spec);
  const int m = static_cast<int>(mode);
  const int t = static_cast<int>(type);
  int status = 0;
  open(cs, m, t, status);
  if (status < 0) return status;
  channel = status;
  return 0;
}

}  // namespace

CfiFile& CfiFile::operator=(CfiFile&& o) noexcept {
  // Without this test a self-move would discard the handle's own open file. Releasing the source
  // leaves exactly one handle to close the channel.
  if (this != &o) {
    if (is_open()) (void)close(CfiDisposition::discard);
    channel_ = o.release();
  }
  return *this;
}

CfiFile::~CfiFile() {
  if (is_open()) (void)close(CfiDisposition::discard);
}

int CfiFile::open_binary(std::string_view spec, CfiMode mode, CfiType type) {
  // Closing also resets channel_ to -1, which the failure path of open_with relies on.
  if (is_open()) (void)close(CfiDisposition::discard);
  return open_with(static_cast<OpenRoutine>(&fm1000), spec, mode, type, channel_);
}

int CfiFile::open_text(std::string_view spec, CfiMode mode, CfiType type) {
  if (is_open()) (void)close(CfiDisposition::discard);
  return open_with(static_cast<OpenRoutine>(&fm1010), spec, mode, type, channel_);
}

int CfiFile::open_block(std::string_view spec, CfiMode mode, CfiType type) {
  if (is_open()) (void)close(CfiDisposition::discard);
  return open_with(static_cast<OpenRoutine>(&fm1020), spec, mode, type, channel_);
}

int CfiFile::close(CfiDisposition disposition) {
  if (!is_open()) return CFI_NOT_OPEN;
  int status = 0;
  fm1400(channel_, static_cast<int>(disposition), status);
  // Reset even when fm1400 reports an error, so the destructor does not close the same number
  // again.
  channel_ = -1;
  return status;
}
