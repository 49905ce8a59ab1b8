// Process routines of the file interface: the argument list, fm2300 starting
// a program through the OS layer, and the table of started processes.
#include "syss/fmproc.h"

#include <cstdio>
#include <iostream>

#include "syss/cfi.h"
#include "syss/env.h"
#include "syss/os_file.h"
#include "syss/os_proc.h"

FmProcState fmproc;

namespace {

constexpr int kBadParameter = -121;

// Text of a counted string without trailing blanks and zeros (fixed-width
// fields), or nullopt-like false when its length lies.
bool trimmed(const CountedString& s, std::string& out) {
  if (!counted_valid(s)) return false;
  std::string_view v = counted_view(s);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
  out.assign(v);
  return true;
}

bool list_full() {
  return static_cast<int>(fmproc.args.size()) - 1 >= FM_MAX_ARGUMENTS;
}

// Program path of kinds 1 and 2: the name in the directory named by var,
// joined as fm1860 does without a type. An undefined directory leaves the
// name as it is (relative to the working directory).
int join_in_dir(const char* var, const std::string& name, std::string& path) {
  const char* dir = ENV_translate_variable(var);
  if (dir == nullptr || *dir == '\0') {
    path = name;
    return 0;
  }
  CountedString d = make_counted(dir);
  CountedString n = make_counted(name);
  CountedString out;
  int type = 0;
  int st = 0;
  fm1860(d, type, n, out, st);
  if (st < 0) return st;
  path = counted_str(out);
  return 0;
}

void mark_ended() {
  for (auto& rec : fmproc.table) {
    if (!rec.running) continue;
    OsChild* c = OS_find_child(rec.pid);
    if (c == nullptr) {
      rec.running = false;  // gone without a trace: nothing left to wait for
    } else if (c->ended) {
      rec.running = false;
      rec.exit_code = OS_exit_code(c->wait_status);
    }
  }
}

}  // namespace

void fm2310(int& status) {
  fmproc.args.assign(1, std::string());
  status = 0;
}

void fm2330(const CountedString& name, const CountedString& value, int& status) {
  if (!counted_valid(name) || !counted_valid(value) ||
      static_cast<long>(name.len) + value.len + 3 > KORD_STRING_MAX || list_full()) {
    status = kBadParameter;
    return;
  }
  std::string arg = "-";
  arg += counted_view(name);
  if (value.len > 0) {
    arg += ':';
    arg += counted_view(value);
  }
  fmproc.args.push_back(std::move(arg));
  status = 0;
}

void fm2320(const int& /*ignored*/, const CountedString& text, int& status) {
  if (!counted_valid(text) || text.len > 130 || list_full()) {
    status = kBadParameter;
    return;
  }
  fmproc.args.emplace_back(counted_view(text));
  status = 0;
}

void fm2300(const int& start_mode, const CountedString& program, const CountedString& /*arguments*/,
            int& process_id, int& exit_status, int& status) {
  process_id = 0;
  exit_status = 0;
  std::string spec;
  const int kind = start_mode % 100;
  const int wait_mode = start_mode / 100;
  // Kind 0 names no program at all, so it is refused like a kind above 5.
  if (start_mode <= 0 || kind == 0 || kind > 5 || wait_mode > 2 || !trimmed(program, spec)) {
    status = kBadParameter;
    return;
  }
  for (char& c : spec)
    if (c == '\\') c = '/';

  std::string path;
  switch (kind) {
    case 1:
    case 2:
      if (int st = join_in_dir(kind == 1 ? "KORD_ROOT_DIR" : "KORD_USERFCN", spec, path); st < 0) {
        status = st;
        return;
      }
      break;
    case 5:
      if (spec.empty()) {
        const char* ed = ENV_translate_variable("KORD_EDITOR");
        path = (ed != nullptr && *ed != '\0') ? ed : "notepad";
        break;
      }
      [[fallthrough]];
    default:
      path = spec;
      break;
  }

  // Slot 0 is the program; its letter case is resolved like every other path
  // (a name without a directory is looked up in PATH as it is).
  fmproc.args[0] = path.find('/') == std::string::npos ? path : OS_resolve_path(path);
  fmproc.command_line.clear();
  for (std::size_t i = 0; i < fmproc.args.size(); ++i) {
    if (i > 0) fmproc.command_line += ' ';
    fmproc.command_line += fmproc.args[i];
  }

  // What the caller has written so far must not appear after the child's output.
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();

  pid_t pid = 0;
  if (OS_spawn(fmproc.args, wait_mode == 1, pid) != 0) {
    status = CFI_SYSTEM_ERROR;
    return;
  }
  status = 0;
  if (wait_mode == 1) return;

  fmproc.table.insert(fmproc.table.begin(), FmProcRecord{static_cast<int>(pid), true, 0});
  process_id = static_cast<int>(pid);
  if (wait_mode == 2) return;

  int ws = 0;
  if (OS_wait_child(pid, ws) != 0) {
    // The end could not be observed: report it as a failed run.
    fmproc.table.front().running = false;
    fmproc.table.front().exit_code = 255;
    exit_status = -1;
    return;
  }
  fmproc.table.front().running = false;
  fmproc.table.front().exit_code = OS_exit_code(ws);
  OS_forget_child(pid);  // the table record keeps all that is left to know
  exit_status = (fmproc.table.front().exit_code & 0xff) == 0 ? 1 : -1;
}

void fm2301(const int& process_id, int& status) {
  FM_reap_processes();
  for (auto it = fmproc.table.begin(); it != fmproc.table.end(); ++it) {
    if (it->pid != process_id) continue;
    if (it->running) {
      status = CFI_OPERATION_FAILED;
      return;
    }
    fmproc.table.erase(it);
    OS_forget_child(static_cast<pid_t>(process_id));
    break;
  }
  status = 0;
}

void FM_reap_processes() {
  OS_reap_children();
  mark_ended();
}

int FM_terminate_process(const int& process_id) {
  if (process_id <= 0) return -1;
  return OS_terminate(static_cast<pid_t>(process_id)) == 0 ? 0 : -1;
}

int FM_terminate_process_wait(const int& process_id) {
  if (process_id <= 0) return -1;
  int ws = 0;
  if (OS_terminate_wait(static_cast<pid_t>(process_id), ws) != 0) return -1;
  mark_ended();
  return 0;
}
