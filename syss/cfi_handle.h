// A typed handle over the file interface: an open channel that is closed when
// it goes out of scope, opened with a named mode and file type.
#pragma once

#include <string_view>

#include "syss/cfi.h"

// One open channel of the file interface. Closing is explicit when the caller
// wants the file kept (close(CfiDisposition::keep) and its status); a handle
// still open when it is destroyed is closed with CfiDisposition::discard, so
// an error path that leaves early never installs a half-written replacement
// and never keeps a file it created. Moves, never copies.
class CfiFile {
 public:
  CfiFile() = default;
  CfiFile(const CfiFile&) = delete;
  CfiFile& operator=(const CfiFile&) = delete;
  CfiFile(CfiFile&& o) noexcept : channel_(o.release()) {}
  CfiFile& operator=(CfiFile&& o) noexcept;
  ~CfiFile();

  // Open spec on a binary (fm1000), text (fm1010) or block (fm1020) channel.
  // 0, or the negative status of the open routine (the handle then stays
  // closed). A handle that is already open is first closed with discard.
  [[nodiscard]] int open_binary(std::string_view spec, CfiMode mode, CfiType type);
  [[nodiscard]] int open_text(std::string_view spec, CfiMode mode, CfiType type);
  [[nodiscard]] int open_block(std::string_view spec, CfiMode mode, CfiType type);

  [[nodiscard]] bool is_open() const noexcept { return channel_ >= 0; }
  // The channel number for the numbered routines; -1 when closed.
  [[nodiscard]] int channel() const noexcept { return channel_; }

  // fm1400 with the disposition: 0 or its status (a keep that fails has
  // discarded the file). The handle is closed afterwards in every case;
  // closing a closed handle returns CFI_NOT_OPEN.
  [[nodiscard]] int close(CfiDisposition disposition);

  // Gives up the channel without closing it (the caller closes it).
  int release() noexcept {
    int c = channel_;
    channel_ = -1;
    return c;
  }

 private:
  int channel_ = -1;  // channel number 0..19, -1 when closed
};
