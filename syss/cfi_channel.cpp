// File interface channels: the open routines and their seven modes, buffered
// binary and text I/O, block I/O, rewind, close with its dispositions, and
// the inquiry routine.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "syss/cfi_internal.h"
#include "syss/env.h"
#include "syss/error.h"
#include "syss/os_file.h"
#include "syss/os_proc.h"
#include "syss/syslog.h"

namespace {

// New files: read and write for the owner, read for its group, less the
// umask; nobody else reads or changes what the programs keep. Temporary
// files are the owner's alone until they take their final name.
constexpr unsigned kCreatePerm = 0640;
constexpr unsigned kTempPerm = 0600;
constexpr int kReadAccess = -2;         // a write on a channel opened for reading
constexpr int kWriteAccess = -3;        // a read on a print channel

bool is_error(int sticky) { return sticky != 0 && sticky != CFI_END_OF_FILE; }

// Keeps the first failure of a channel; an error replaces an end-of-file mark
// so that the close still knows the channel failed.
int fail(CfiChannel& ch, int status) {
  if (ch.sticky == 0 || (ch.sticky == CFI_END_OF_FILE && status != CFI_END_OF_FILE)) ch.sticky = status;
  return status;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Directory of temporary files for print and scratch channels.
std::string temp_dir() {
  for (const char* var : {"KORD_TMP_DIR", "TMP"}) {
    const char* v = ENV_translate_variable(var);
    if (v != nullptr && *v != '\0') {
      std::string d(v);
      std::replace(d.begin(), d.end(), '\\', '/');
      while (d.size() > 1 && d.back() == '/') d.pop_back();
      return d;
    }
  }
  return cfi.cwd;
}

// Creates a new temporary file in dir (name prefix + the next temporary
// name). 0 and the descriptor and path, or a status.
int create_temp(const std::string& dir, const char* prefix, OsFd& fd, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p = dir + (dir == "/" ? "" : "/") + prefix + CFI__temp_name();
    int e = OS_open(p, O_RDWR | O_CREAT | O_EXCL, kTempPerm, fd);
    if (e == 0) {
      path = OS_resolve_path(p);
      return 0;
    }
    if (e != EEXIST) return CFI__map_errno(e);
  }
  return CFI_FILE_EXISTS;
}

// --- Buffered I/O of binary and text channels -----------------------------

int write_out(CfiChannel& ch, std::span<const char> data, std::int64_t offset) {
  int e = ch.owns_fd ? OS_pwrite(ch.fd, data, offset) : OS_write(ch.fd, data);
  return e == 0 ? 0 : CFI__map_errno(e);
}

// An append channel's file is open with O_APPEND: every write lands at the end
// of the file as it is at that moment, so writers that share a file (the
// despoolers' common log) never overwrite each other, and a rewind moves
// only the reading position.
bool appends(const CfiChannel& ch) { return ch.mode == CfiMode::append && ch.owns_fd && ch.kind != CFI_KIND_BLOCK; }

// The current end of an append channel's file (what other writers added
// included).
std::int64_t file_end(const CfiChannel& ch) {
  OsFileInfo info;
  return OS_fstat(ch.fd, info) == 0 ? std::max(info.size, ch.size) : ch.size;
}

int flush(CfiChannel& ch) {
  if (!ch.writing || ch.buf_pos == 0) return 0;
  std::span<const char> data(ch.buffer.data(), ch.buf_pos);
  if (appends(ch)) {
    if (int e = OS_write(ch.fd, data); e != 0) return CFI__map_errno(e);
    // The descriptor's offset now stands just after what was written.
    std::int64_t end = 0;
    ch.buf_offset = OS_tell(ch.fd, end) == 0 ? end : ch.buf_offset + static_cast<std::int64_t>(ch.buf_pos);
  } else {
    if (int st = write_out(ch, data, ch.buf_offset); st != 0) return st;
    ch.buf_offset += static_cast<std::int64_t>(ch.buf_pos);
  }
  ch.size = std::max(ch.size, ch.buf_offset);
  ch.buf_pos = 0;
  return 0;
}

int to_write(CfiChannel& ch) {
  if (ch.writing) return 0;
  ch.buf_offset = appends(ch) ? file_end(ch) : ch.buf_offset + static_cast<std::int64_t>(ch.buf_pos);
  ch.buf_pos = 0;
  ch.buf_len = 0;
  ch.writing = true;
  return 0;
}

int to_read(CfiChannel& ch) {
  if (!ch.writing) return 0;
  if (int st = flush(ch); st != 0) return st;
  ch.writing = false;
  ch.buf_pos = 0;
  ch.buf_len = 0;
  return 0;
}

// Refills the read buffer at the current position; buf_len 0 at end of file.
int fill(CfiChannel& ch) {
  ch.buf_offset += static_cast<std::int64_t>(ch.buf_len);
  ch.buf_pos = 0;
  ch.buf_len = 0;
  std::size_t got = 0;
  int e = ch.owns_fd ? OS_pread(ch.fd, std::span<char>(ch.buffer), ch.buf_offset, got)
                     : OS_read(ch.fd, std::span<char>(ch.buffer.data(), 1), got);
  if (e != 0) return CFI__map_errno(e);
  ch.buf_len = got;
  return 0;
}

// Next byte, or -1 at end of file; status in st.
int get_byte(CfiChannel& ch, int& st) {
  st = 0;
  if (ch.buf_pos >= ch.buf_len) {
    st = fill(ch);
    if (st != 0 || ch.buf_len == 0) return -1;
  }
  return static_cast<unsigned char>(ch.buffer[ch.buf_pos++]);
}

int read_bytes(CfiChannel& ch, char* out, std::size_t n, std::size_t& got) {
  got = 0;
  if (int st = to_read(ch); st != 0) return st;
  while (got < n) {
    if (ch.buf_pos >= ch.buf_len) {
      if (int st = fill(ch); st != 0) return st;
      if (ch.buf_len == 0) break;
    }
    std::size_t k = std::min(n - got, ch.buf_len - ch.buf_pos);
    std::memcpy(out + got, ch.buffer.data() + ch.buf_pos, k);
    ch.buf_pos += k;
    got += k;
  }
  return 0;
}

int write_bytes(CfiChannel& ch, const char* data, std::size_t n) {
  if (int st = to_write(ch); st != 0) return st;
  std::size_t done = 0;
  while (done < n) {
    if (ch.buf_pos >= ch.buffer.size()) {
      if (int st = flush(ch); st != 0) return st;
    }
    std::size_t k = std::min(n - done, ch.buffer.size() - ch.buf_pos);
    std::memcpy(ch.buffer.data() + ch.buf_pos, data + done, k);
    ch.buf_pos += k;
    done += k;
  }
  ch.size = std::max(ch.size, ch.buf_offset + static_cast<std::int64_t>(ch.buf_pos));
  return 0;
}

// --- Opening ----------------------------------------------------------------

bool has_extension(int type) {
  bool keep = false;
  return CFI__type_row(type, keep).extension[0] != '\0';
}

// Opens the file of a channel in its mode; fills fd, name, paths and flags.
int open_file(CfiChannel& ch, std::string_view spec, OsFd& fd) {
  const CfiMode mode = ch.mode;
  std::string name;
  CfiResolve how;
  if (mode == CfiMode::print) {
    // The file spec names the printer; output goes to a temporary file.
    ch.printer = std::string(trim_blanks(spec));
    if (ch.printer.empty()) ch.printer = cfi.printer;
    if (int st = create_temp(temp_dir(), "", fd, ch.temp_path); st != 0) return st;
    ch.name = ch.temp_path;
    ch.os_path = ch.temp_path;
    return 0;
  }
  if (mode == CfiMode::scratch && trim_blanks(spec).empty()) {
    std::string path;
    if (int st = create_temp(temp_dir(), "kv", fd, path); st != 0) return st;
    ch.name = path;
    ch.os_path = path;
    (void)OS_remove_file(path);  // gone as soon as it is closed
    return 0;
  }
  if (int st = CFI__resolve(spec, ch.type, how, name); st != 0) return st;
  // The full name is the file as found on disk (its letter case resolved).
  ch.os_path = OS_resolve_path(name);
  ch.name = ch.os_path;

  int e = 0;
  switch (mode) {
    case CfiMode::read:
      e = OS_open(name, O_RDONLY, 0, fd);
      if (e == ENOENT && has_extension(ch.type)) {
        // Tried once more as given, without the default extension.
        std::string plain;
        how.extension = false;
        if (CFI__resolve(spec, ch.type, how, plain) == 0) {
          e = OS_open(plain, O_RDONLY, 0, fd);
          if (e == 0) {
            ch.os_path = OS_resolve_path(plain);
            ch.name = ch.os_path;
          }
        }
      }
      if (e == EACCES || e == EPERM) return -9;
      break;
    case CfiMode::create:
    case CfiMode::scratch:
      e = OS_open(name, O_RDWR | O_CREAT | O_EXCL, kCreatePerm, fd);
      if (e == 0 && mode == CfiMode::create) ch.created = true;
      if (e == 0 && mode == CfiMode::scratch) (void)OS_remove_file(ch.os_path);
      break;
    case CfiMode::replace: {
      OsFileInfo info;
      int se = OS_stat(name, info);
      if (se == ENOENT) {
        e = OS_open(name, O_RDWR | O_CREAT | O_EXCL, kCreatePerm, fd);
        if (e == 0) ch.created = true;
        break;
      }
      if (se != 0) return CFI__map_errno(se);
      if (info.is_dir) return CFI__map_errno(EISDIR);
      if (int ae = OS_access(ch.os_path, W_OK); ae != 0) return CFI__map_errno(ae);
      std::string dir = ch.os_path.substr(0, ch.os_path.rfind('/'));
      if (dir.empty()) dir = "/";
      if (int st = create_temp(dir, "", fd, ch.temp_path); st != 0) return st;
      // The replacement keeps the access rights of the file it replaces, but
      // never more than a new file gets.
      (void)OS_chmod(ch.temp_path, info.mode & kCreatePerm);
      return 0;
    }
    case CfiMode::append:
      // Block channels write at the positions they name; the others append.
      e = OS_open(name,
                  O_RDWR | (ch.kind == CFI_KIND_TEXT ? O_CREAT : 0) |
                      (ch.kind != CFI_KIND_BLOCK ? O_APPEND : 0),
                  kCreatePerm, fd);
      break;
    case CfiMode::update:
      e = OS_open(name, O_RDWR, 0, fd);
      break;
    default:
      return CFI_INVALID_MODE;
  }
  if (e != 0) return CFI__map_errno(e);
  return 0;
}

void open_channel(const CountedString& spec, const int& mode, const int& type, int kind, int& status) {
  if (mode < 1 || mode > 7) {
    status = CFI_INVALID_MODE;
    return;
  }
  if (mode == 6 && kind != CFI_KIND_TEXT) {
    status = CFI_BAD_PARAMETER;
    return;
  }
  std::string_view sv;
  if (int st = CFI__spec_arg(spec, sv); st != 0) {
    status = st;
    return;
  }
  int idx = CFI__channel_for_open();
  if (idx < 0) {
    status = idx;
    return;
  }
  CfiChannel ch;
  ch.kind = kind;
  ch.mode = static_cast<CfiMode>(mode);
  ch.type = type;
  ch.record_length = kind == CFI_KIND_TEXT ? CFI_TEXT_RECORD : CFI_BLOCK_SIZE;
  if (kind == CFI_KIND_BINARY || kind == CFI_KIND_TEXT) ch.buffer.assign(CFI_BUFFER_SIZE, '\0');

  std::string_view t = trim_blanks(sv);
  if (mode <= 5 && t.size() == 2 && t[0] == '<' && t[1] >= '0' && t[1] <= '2') {
    ch.fd = t[1] - '0';
    ch.owns_fd = false;
    ch.name = std::string(t);
  } else {
    OsFd fd;
    if (int st = open_file(ch, sv, fd); st != 0) {
      status = st;
      return;
    }
    OsFileInfo info;
    if (OS_fstat(fd.get(), info) == 0) {
      if (info.is_dir && ch.mode != CfiMode::print) {
        // A directory cannot be read or written as a file.
        if (ch.created) (void)OS_remove_file(ch.os_path);
        status = CFI__map_errno(EISDIR);
        return;
      }
      ch.size = info.size;
    }
    ch.fd = fd.release();
    ch.owns_fd = true;
  }
  if (mode == 4) ch.buf_offset = ch.size;  // appending starts at the end
  cfi.channels[static_cast<std::size_t>(idx)] = std::move(ch);
  status = idx;
}

// Hands a finished print file to the spooler: lp [-d printer] -- file, no
// shell. 0 when the command ran and ended with status 0.
int print_file(const std::string& printer, const std::string& path) {
  const char* cmd = ENV_translate_variable("KORD_PRINT_COMMAND");
  std::vector<std::string> argv{(cmd != nullptr && *cmd != '\0') ? cmd : "lp"};
  if (!printer.empty()) {
    argv.emplace_back("-d");
    argv.push_back(printer);
  }
  argv.emplace_back("--");
  argv.push_back(path);
  pid_t pid = 0;
  if (OS_spawn(argv, false, pid) != 0) return CFI_OPERATION_FAILED;
  int ws = 0;
  int e = OS_wait_child(pid, ws);
  OS_forget_child(pid);
  if (e != 0 || OS_exit_code(ws) != 0) return CFI_OPERATION_FAILED;
  return 0;
}

}  // namespace

CfiChannel* CFI__channel(int channel) {
  if (channel < 0 || channel >= CFI_CHANNELS) return nullptr;
  CfiChannel& ch = cfi.channels[static_cast<std::size_t>(channel)];
  return ch.kind == CFI_KIND_FREE ? nullptr : &ch;
}

int CFI__free_channel() {
  for (int i = 0; i < CFI_CHANNELS; ++i)
    if (cfi.channels[static_cast<std::size_t>(i)].kind == CFI_KIND_FREE) return i;
  lprintf("KV File Channels in use:\n");
  for (int i = 0; i < CFI_CHANNELS; ++i) {
    const CfiChannel& ch = cfi.channels[static_cast<std::size_t>(i)];
    lprintf("Channel %d '%.*s'\n", i, static_cast<int>(ch.name.size()), ch.name.data());
  }
  return CFI_TOO_MANY_FILES;
}

int CFI__channel_for_open() {
  int idx = CFI__free_channel();
  if (idx < 0) return idx;
  if (int st = CFI__ensure_prefixes(); st != 0) return st;
  return idx;
}

void CFI__release(CfiChannel& ch) {
  if (ch.owns_fd && ch.fd >= 0) (void)OsFd(ch.fd).reset();
  ch = CfiChannel{};
}

void CFI__reset() {
  for (auto& ch : cfi.channels) CFI__release(ch);
  bool registered = cfi.decoder_registered;
  cfi = CfiState{};
  cfi.decoder_registered = registered;  // the registry keeps its entry
}

void fm1000(const CountedString& spec, const int& mode, const int& type, int& status) {
  open_channel(spec, mode, type, CFI_KIND_BINARY, status);
}

void fm1010(const CountedString& spec, const int& mode, const int& type, int& status) {
  open_channel(spec, mode, type, CFI_KIND_TEXT, status);
}

void fm1020(const CountedString& spec, const int& mode, const int& type, int& status) {
  open_channel(spec, mode, type, CFI_KIND_BLOCK, status);
}

namespace {

// The binary channel of a word transfer, after the checks that reads and
// writes share; nullptr with the status otherwise. An end-of-file mark stops
// reads only; the channel's mode must allow the direction.
CfiChannel* word_channel(int channel, int word_count, std::size_t room, bool reading, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr || ch->kind != CFI_KIND_BINARY) {
    status = CFI_NOT_OPEN;
    return nullptr;
  }
  if (reading ? ch->sticky != 0 : is_error(ch->sticky)) {
    status = ch->sticky;
    return nullptr;
  }
  if (word_count < 0) {
    status = CFI_BAD_PARAMETER;
    return nullptr;
  }
  if (static_cast<std::size_t>(word_count) > room) {
    status = CFI_PARAM_TOO_BIG;
    return nullptr;
  }
  if (reading ? ch->mode == CfiMode::print : ch->mode == CfiMode::read) {
    status = reading ? kWriteAccess : kReadAccess;
    return nullptr;
  }
  return ch;
}

}  // namespace

void fm1101(const int& channel, const int& word_count, std::span<std::int32_t> buffer, int& status) {
  CfiChannel* ch = word_channel(channel, word_count, buffer.size(), true, status);
  if (ch == nullptr) return;
  std::size_t want = static_cast<std::size_t>(word_count) * 4, got = 0;
  if (int st = read_bytes(*ch, reinterpret_cast<char*>(buffer.data()), want, got); st != 0) {
    status = fail(*ch, st);
    return;
  }
  status = got < want ? fail(*ch, CFI_END_OF_FILE) : 0;
}

void fm1201(const int& channel, const int& word_count, std::span<const std::int32_t> buffer, int& status) {
  CfiChannel* ch = word_channel(channel, word_count, buffer.size(), false, status);
  if (ch == nullptr) return;
  int st = write_bytes(*ch, reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::size_t>(word_count) * 4);
  status = st != 0 ? fail(*ch, st) : 0;
}

void fm1110(const int& channel, int& length, std::span<char> buffer, int& status) {
  length = 0;
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr || ch->kind != CFI_KIND_TEXT) {
    status = CFI_NOT_OPEN;
    return;
  }
  if (ch->sticky != 0) {
    status = ch->sticky;
    return;
  }
  if (ch->mode == CfiMode::print) {
    status = kWriteAccess;
    return;
  }
  if (int st = to_read(*ch); st != 0) {
    status = fail(*ch, st);
    return;
  }
  const std::size_t limit = std::min(buffer.size(), static_cast<std::size_t>(ch->record_length));
  std::size_t stored = 0;
  auto store = [&](char c) {
    if (stored < limit) buffer[stored++] = c;
  };
  bool any = false, cr = false;
  for (;;) {
    int st = 0;
    int c = get_byte(*ch, st);
    if (st != 0) {
      status = fail(*ch, st);
      return;
    }
    if (c < 0) break;
    any = true;
    if (c == '\n') {
      cr = false;  // a carriage return before the line end is dropped
      break;
    }
    if (cr) {
      store('\r');
      cr = false;
    }
    if (c == '\0') continue;
    if (c == '\r') {
      cr = true;
      continue;
    }
    store(static_cast<char>(c));
  }
  if (cr) store('\r');
  if (!any) {
    status = fail(*ch, CFI_END_OF_FILE);
    return;
  }
  if (stored < buffer.size()) buffer[stored] = '\0';
  length = static_cast<int>(stored);
  status = 0;
}

void fm1210(const int& channel, const int& length, std::string_view text, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr || ch->kind != CFI_KIND_TEXT) {
    status = CFI_NOT_OPEN;
    return;
  }
  if (is_error(ch->sticky)) {
    status = ch->sticky;
    return;
  }
  if (length < -1 || (length > 0 && static_cast<std::size_t>(length) > text.size())) {
    status = CFI_INVALID_LENGTH;
    return;
  }
  if (ch->mode == CfiMode::read) {
    status = kReadAccess;
    return;
  }
  std::string line;
  if (length == -1) {
    line = "\f";
  } else {
    line.reserve(static_cast<std::size_t>(length) + 1);
    for (char c : text.substr(0, static_cast<std::size_t>(length)))
      if (c != '\0') line += c;
  }
  line += '\n';
  int st = write_bytes(*ch, line.data(), line.size());
  // The standard streams are shared with other output: keep their lines in order.
  if (st == 0 && !ch->owns_fd) st = flush(*ch);
  status = st != 0 ? fail(*ch, st) : 0;
}

namespace {

CfiChannel* block_channel(int channel, int block, int byte_count, std::size_t room, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr || ch->kind != CFI_KIND_BLOCK) {
    status = CFI_NOT_OPEN;
    return nullptr;
  }
  if (is_error(ch->sticky)) {
    status = ch->sticky;
    return nullptr;
  }
  if (block < 0 || byte_count < 0) {
    status = CFI_BAD_PARAMETER;
    return nullptr;
  }
  if (static_cast<std::size_t>(byte_count) > room) {
    status = CFI_PARAM_TOO_BIG;
    return nullptr;
  }
  return ch;
}

void block_read(int channel, int block, int byte_count, std::span<char> buffer, int& status) {
  CfiChannel* ch = block_channel(channel, block, byte_count, buffer.size(), status);
  if (ch == nullptr) return;
  if (ch->mode == CfiMode::print) {
    status = kWriteAccess;
    return;
  }
  std::size_t got = 0;
  std::int64_t offset = static_cast<std::int64_t>(block) * CFI_BLOCK_SIZE;
  int e = OS_pread(ch->fd, buffer.first(static_cast<std::size_t>(byte_count)), offset, got);
  if (e != 0) {
    status = fail(*ch, CFI__map_errno(e));
    return;
  }
  if (got == 0 && byte_count > 0) {
    status = fail(*ch, CFI_END_OF_FILE);
    return;
  }
  status = static_cast<int>(got);
}

void block_write(int channel, int block, int byte_count, std::span<const char> data, int& status) {
  CfiChannel* ch = block_channel(channel, block, byte_count, data.size(), status);
  if (ch == nullptr) return;
  if (ch->mode == CfiMode::read) {
    status = kReadAccess;
    return;
  }
  std::int64_t offset = static_cast<std::int64_t>(block) * CFI_BLOCK_SIZE;
  int e = OS_pwrite(ch->fd, data.first(static_cast<std::size_t>(byte_count)), offset);
  if (e != 0) {
    status = fail(*ch, CFI__map_errno(e));
    return;
  }
  ch->size = std::max(ch->size, offset + byte_count);
  status = byte_count;
}

}  // namespace

void fm1120(const int& channel, const int& block, const int& byte_count, std::span<char> buffer, int& status) {
  block_read(channel, block, byte_count, buffer, status);
}

void fm1120(const int& channel, const int& block, const int& byte_count, std::span<unsigned char> buffer,
            int& status) {
  block_read(channel, block, byte_count,
             std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()), status);
}

void fm1220(const int& channel, const int& block, const int& byte_count, std::span<const char> data,
            int& status) {
  block_write(channel, block, byte_count, data, status);
}

void fm1220(const int& channel, const int& block, const int& byte_count, std::span<const unsigned char> data,
            int& status) {
  block_write(channel, block, byte_count,
              std::span<const char>(reinterpret_cast<const char*>(data.data()), data.size()), status);
}

void fm1320(const int& channel, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr) {
    status = CFI_NOT_OPEN;
    return;
  }
  if (ch->kind != CFI_KIND_BINARY && ch->kind != CFI_KIND_TEXT) {
    status = CFI_INVALID_REQUEST;
    return;
  }
  if (is_error(ch->sticky)) {
    status = ch->sticky;
    return;
  }
  if (int st = flush(*ch); st != 0) {
    status = fail(*ch, st);
    return;
  }
  if (!ch->owns_fd && OS_seek(ch->fd, 0) != 0) {
    // A pipe or terminal cannot go back; the stream simply goes on.
  }
  ch->sticky = 0;
  ch->writing = false;
  ch->buf_offset = 0;
  ch->buf_pos = 0;
  ch->buf_len = 0;
  status = 0;
}

void fm1400(int& channel, const int& disposition, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr) {
    channel = -1;
    status = CFI_NOT_OPEN;
    return;
  }
  if (disposition != 0 && disposition != 1) {
    status = CFI_BAD_PARAMETER;
    return;
  }
  int err = is_error(ch->sticky) ? ch->sticky : 0;
  bool discard = disposition == 1 || err != 0;
  if (!discard && (ch->kind == CFI_KIND_BINARY || ch->kind == CFI_KIND_TEXT)) {
    if (int st = flush(*ch); st != 0) {
      err = st;
      discard = true;
    }
  }
  // A replacement must be on disk before it takes the old file's place.
  if (!discard && ch->mode == CfiMode::replace && !ch->temp_path.empty()) {
    if (int e = OS_sync(ch->fd); e != 0) {
      err = CFI__map_errno(e);
      discard = true;
    }
  }
  if (ch->owns_fd && ch->fd >= 0) {
    OsFd fd(ch->fd);
    ch->fd = -1;
    if (int e = fd.reset(); e != 0 && !discard && e != EINTR) {
      err = CFI__map_errno(e);
      discard = true;
    }
  }

  if (ch->created && discard) {
    (void)OS_remove_file(ch->os_path);
  } else if (ch->mode == CfiMode::replace && !ch->temp_path.empty()) {
    if (discard) {
      (void)OS_remove_file(ch->temp_path);
    } else if (int e = OS_rename(ch->temp_path, ch->os_path); e != 0) {
      err = CFI__map_errno(e);
      (void)OS_remove_file(ch->temp_path);
    }
  } else if (ch->mode == CfiMode::print) {
    if (discard) {
      (void)OS_remove_file(ch->temp_path);
    } else if (print_file(ch->printer, ch->temp_path) == 0) {
      (void)OS_remove_file(ch->temp_path);
    } else {
      // Nothing is lost: the output stays where the operator can print it.
      ERROR_NOTE("print command failed, output kept in %s", ch->temp_path.c_str());
      err = CFI_OPERATION_FAILED;
    }
  }
  CFI__release(*ch);
  channel = -1;
  status = err;
}

void fm1440(const int& channel, const int& item, int& value, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr) {
    status = CFI_NOT_OPEN;
    return;
  }
  std::int64_t size = ch->size;
  if (ch->writing) size = std::max(size, ch->buf_offset + static_cast<std::int64_t>(ch->buf_pos));
  switch (item) {
    case 3: value = ch->kind; break;
    case 5: value = ch->sticky; break;
    case 6: value = static_cast<int>(std::min<std::int64_t>(size, INT32_MAX)); break;
    case 7: value = ch->record_size; break;
    case 8: value = ch->record_length; break;
    default:
      status = CFI_BAD_PARAMETER;
      return;
  }
  status = 0;
}

void fm1440(const int& channel, const int& item, CountedString& value, int& status) {
  CfiChannel* ch = CFI__channel(channel);
  if (ch == nullptr) {
    status = CFI_NOT_OPEN;
    return;
  }
  if (item != 10) {
    status = CFI_BAD_PARAMETER;
    return;
  }
  if (!counted_set(value, ch->name)) {
    status = CFI_SPEC_TOO_LONG;
    return;
  }
  status = 0;
}
