// Job previews: the despooler run standalone on the job's plot file, the
// first page of its PostScript rendered by Ghostscript, the PNG cached.
#include "tools/kordpq/kpq_preview.h"

#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "shar/plt_get_env.h"
#include "syss/os_file.h"
#include "syss/os_ident.h"
#include "syss/os_proc.h"

namespace kpq {
namespace {

// FNV-1a over the parts that decide what a preview looks like.
class Fingerprint {
 public:
  // Mixes in one byte after another, so the order of the add() calls counts as much as the bytes.
  // Reordering the calls in request() changes the keys, and previews cached earlier are no longer
  // found.
  void add(std::string_view s) {
    for (const unsigned char c : s) {
      h_ ^= c;
      h_ *= 1099511628211ULL;
    }
    // Without this step "ab" then "c" would give the same value as "a" then "bc".
    h_ ^= 0xff;  // separates the parts
    h_ *= 1099511628211ULL;
  }
  void add(std::int64_t v) { add(std::to_string(v)); }
  [[nodiscard]] std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 14695981039346656037ULL;
};

// Entries kept in memory; beyond it, those not waiting for the worker go.
constexpr std::size_t kKnownLimit = 2000;
// Cached previews made longer ago than this are removed at start (and made
// again when asked for).
constexpr std::int64_t kCacheAgeSeconds = 14 * 24 * 3600;

// A cache entry name as make() gives it: "q<digits>-j<digits>-<16 hex>.png".
bool is_cache_name(std::string_view n) {
  // Moves i past a run of digits; false when there is not at least one.
  auto digits = [&](std::size_t& i) {
    const std::size_t b = i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    return i > b;
  };
  std::size_t i = 0;
  // The tests run left to right and each keeps the next in range: n[0] is read only when n is not
  // empty, and i never passes the end, so substr() cannot throw.
  if (n.empty() || n[i++] != 'q' || !digits(i) || n.substr(i, 2) != "-j") return false;
  i += 2;
  if (!digits(i) || i >= n.size() || n[i++] != '-') return false;
  const std::string_view rest = n.substr(i);
  // Sixteen hex digits and the four characters of ".png" make 20. The length is tested first
  // because substr(16) throws on a shorter text.
  return rest.size() == 20 && rest.substr(16) == ".png" &&
         rest.substr(0, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool has_blank(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// Removes the files of the work folder (it holds no folders).
void empty_folder(const std::string& dir) {
  std::vector<std::string> names;
  if (OS_list_directory(dir, names) != 0) return;
  for (const std::string& n : names) (void)OS_remove_file(dir + "/" + n);
}

}  // namespace

std::string default_despooler() {
  std::string node, token, queue_dir, plot_dir;
  (void)plt_get_env(node, token, queue_dir, plot_dir);
  OsFileInfo info;
  // A configured plot directory wins without a look whether kordps is there; a wrong one shows up
  // later, when run_program starts it. The next two places are taken only when the file exists.
  if (!plot_dir.empty()) return OS_resolve_path(plot_dir + "/kordps");
  if (const std::string dir = plt_install_plot_dir(); !dir.empty() && OS_stat(dir + "/kordps", info) == 0)
    return dir + "/kordps";
  if (std::string dir; OS_own_program_dir(dir) == 0 && OS_stat(dir + "/kordps", info) == 0) return dir + "/kordps";
  return "kordps";
}

// Builds the despooler's console input, one answer per line, 15 in all. The order is the protocol:
// an empty string still sends its line, and dropping one would shift the answers after it. Number,
// name and paths go in uncut, so the caller must pass them without blanks, as make() checks for
// the paths.
std::string standalone_answers(const QinfoRecord& def, std::string_view number, std::string_view name,
                               std::string_view plot, std::string_view out_dir) {
  // Cuts a value at its first blank, so that "A B" is sent as "A" and stays one answer.
  auto word = [](std::string s) {
    const auto blank = s.find_first_of(" \t");
    return blank == std::string::npos ? s : s.substr(0, blank);
  };
  std::string answers;
  for (const std::string& a :
       {std::string(), std::to_string(def.stpsz), std::to_string(def.optlv), std::to_string(def.dxbet),
        std::string(), std::string("3"), word(field(def.switches)), word(field(def.model)),
        std::to_string(def.hmax), std::to_string(def.vmax), std::string(number), std::string(name),
        std::string(plot), std::string(out_dir), std::string("-1")})
    answers += a + "\n";
  return answers;
}

// Returns the last ".ps" name the listing gives, or an empty string when there is none or the
// folder cannot be listed. It cannot tell old output from new, so make() empties the folder before
// the run.
std::string standalone_output(const std::string& dir) {
  std::vector<std::string> names;
  std::string ps;
  if (OS_list_directory(dir, names) == 0)
    for (const std::string& n : names)
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".ps") == 0) ps = dir + "/" + n;
  return ps;
}

int PreviewMaker::start(std::string& error) {
  OsFileInfo info;
  if (OS_stat(config_.cache_dir, info) != 0 && OS_make_dir(config_.cache_dir, 0700) != 0) {
    error = "cannot make the preview cache folder " + config_.cache_dir;
    return -1;
  }
  // The second look catches a path that exists but is no folder, which the first test lets
  // through.
  if (OS_stat(config_.cache_dir, info) != 0 || !info.is_dir) {
    error = "the preview cache " + config_.cache_dir + " is not a folder";
    return -1;
  }
  const std::string work = config_.cache_dir + "/work";
  if (OS_stat(work, info) != 0 && OS_make_dir(work, 0700) != 0) {
    error = "cannot make the work folder " + work;
    return -1;
  }
  // Old previews go, so the cache does not grow without end.
  std::vector<std::string> names;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (OS_list_directory(config_.cache_dir, names) == 0)
    for (const std::string& n : names) {
      OsFileInfo e;
      const std::string p = config_.cache_dir + "/" + n;
      // The name test keeps the pruning off the work folder and off files that are not previews.
      // Age counts from the file's modification time, with 1,209,600 seconds as the limit.
      if (is_cache_name(n) && OS_stat(p, e) == 0 && e.is_regular && now - e.mtime > kCacheAgeSeconds)
        (void)OS_remove_file(p);
    }
  // Started last, so a failed start() leaves no thread behind. The thread uses this object until
  // stop() has joined it.
  worker_ = std::thread([this] { run(); });
  return 0;
}

// The flag is set under the mutex so the worker cannot miss it between its test and its wait. The
// lock is released before join() because the worker needs it to finish. Tasks still queued are
// dropped, and a second call finds nothing to join.
void PreviewMaker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Answers at once and leaves the drawing to the worker: the caller gets kPending with a key and
// asks again later. File size and time are part of the key, so a rewritten plot file gets a new
// preview.
PreviewInfo PreviewMaker::request(const QueueStatus& q, const JobStatus& j) {
  OsFileInfo file;
  if (j.path.empty() || OS_stat(j.path, file) != 0 || !file.is_regular) {
    return PreviewInfo{PreviewState::kFailed, "", "the job's plot file cannot be read by the status server"};
  }
  Fingerprint f;
  f.add(q.number);
  f.add(j.number);
  f.add(j.path);
  f.add(file.size);
  f.add(file.mtime);
  f.add(field(q.def.switches));
  f.add(field(q.def.model));
  for (const std::int32_t v : {q.def.stpsz, q.def.optlv, q.def.dxbet, q.def.hmax, q.def.vmax, q.def.npens})
    f.add(static_cast<std::int64_t>(v));
  f.add(config_.dpi);
  char key[64];
  // Queue 3 and job 12 give "q3-j12-" and 16 hex digits. The zero padding matters, as
  // is_cache_name accepts exactly 16.
  std::snprintf(key, sizeof key, "q%d-j%s-%016" PRIx64, q.number, j.number.c_str(), f.value());
  // The job number is digits, so the key is too apart from the letters above.
  if (!std::all_of(j.number.begin(), j.number.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      j.number.empty())
    return PreviewInfo{PreviewState::kFailed, "", "the job number is not a number"};

  // Held from the lookup to the insertion, so two requests for one key queue one task, and the
  // worker cannot take the task before its entry is in known_.
  std::lock_guard<std::mutex> lock(mutex_);
  // A failure is returned from here too, so it is not tried again while its entry stays.
  if (auto it = known_.find(key); it != known_.end()) return it->second;
  PreviewInfo info{PreviewState::kPending, key, ""};
  OsFileInfo cached;
  if (OS_stat(config_.cache_dir + "/" + key + ".png", cached) == 0 && cached.is_regular) {
    // Made by an earlier run of the server.
    info.state = PreviewState::kReady;
  } else {
    tasks_.push_back(Task{key, q.def, j});
    wake_.notify_one();
  }
  // Pending entries stay, since a repeated request would otherwise queue the same job twice. A
  // dropped ready entry is found again by its file, and a dropped failure gets a new try. With
  // many tasks waiting the map can exceed the limit.
  if (known_.size() >= kKnownLimit)
    std::erase_if(known_, [](const auto& e) { return e.second.state != PreviewState::kPending; });
  known_[key] = info;
  return info;
}

// Builds a path only for a key that request() has entered and that is ready; any other key gives
// an empty string.
std::string PreviewMaker::ready_path(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = known_.find(key);
  if (it == known_.end() || it->second.state != PreviewState::kReady) return {};
  return config_.cache_dir + "/" + key + ".png";
}

void PreviewMaker::run() {
  for (;;) {
    Task t;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition is tested before waiting, so a task queued while the worker was busy is not
      // missed.
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      t = std::move(tasks_.front());
      tasks_.pop_front();
    }
    std::string error;
    // Runs without the lock: it may take long, and run_program locks the same mutex, which would
    // deadlock if it were held here.
    const int r = make(t, error);
    std::lock_guard<std::mutex> lock(mutex_);
    PreviewInfo& info = known_[t.key];
    info.state = r == 0 ? PreviewState::kReady : PreviewState::kFailed;
    info.error = error;
  }
}

// Takes the job from answers to PostScript to PNG in one shared work folder, so two calls must not
// overlap; the single worker thread sees to that.
int PreviewMaker::make(const Task& t, std::string& error) {
  const std::string work = config_.cache_dir + "/work";
  if (has_blank(work) || has_blank(t.job.path)) {
    // The despooler's console reads one word per answer.
    error = "a path with blanks cannot be handed to the despooler";
    return -1;
  }
  empty_folder(work);
  const std::string answers = standalone_answers(t.def, t.job.number, "preview", t.job.path, work);
  const std::string in = work + "/answers", log = work + "/programs.log";
  {
    // The inner block closes the stream, so the answers are written out before the despooler reads
    // them.
    std::ofstream out(in, std::ios::binary | std::ios::trunc);
    out << answers;
    if (!out) {
      error = "cannot write in the preview cache";
      return -1;
    }
  }
  if (run_program({config_.despooler, "-quartzfoxjumped"}, in, log, error) != 0) return -1;
  const std::string ps = standalone_output(work);
  if (ps.empty()) {
    error = "the despooler made no PostScript of the job";
    return -1;
  }
  const std::string png = work + "/page.png";
  if (run_program({config_.ghostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                   "-r" + std::to_string(config_.dpi), "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + png,
                   "--", ps},
                  "/dev/null", log, error) != 0)
    return -1;
  OsFileInfo made;
  // An exit status of 0 does not prove that a page was drawn, so the file itself is checked.
  if (OS_stat(png, made) != 0 || made.size == 0) {
    error = "Ghostscript drew no page of the job";
    return -1;
  }
  // The page is drawn in the work folder and moved when complete, so request() does not find a
  // half-written file under the cache name.
  if (OS_rename(png, config_.cache_dir + "/" + t.key + ".png") != 0) {
    error = "cannot store the preview in the cache";
    return -1;
  }
  // Reached on success only; after a failure the log and the other files stay until the next job
  // empties the folder.
  empty_folder(work);
  return 0;
}

int PreviewMaker::run_program(const std::vector<std::string>& argv, const std::string& in, const std::string& log,
                              std::string& error) {
  OsSpawnIo io;
  io.stdin_path = in;
  io.output_path = log;
  // The despooler's log goes to the work folder, not the queue directory.
  io.env = {"KORD_PLOTQ_DIR=" + config_.cache_dir + "/work"};
  pid_t pid = 0;
  if (OS_spawn_io(argv, io, pid) != 0) {
    error = argv[0] + " could not be started";
    return -1;
  }
  // The limit counts for one program, so a preview that runs both may take up to about twice as
  // long.
  const auto end = std::chrono::steady_clock::now() + config_.limit;
  // Polls every 20 ms and does not block on the child, so that stop() and the time limit are
  // noticed while it runs.
  for (;;) {
    OS_reap_children();
    const OsChild* c = OS_find_child(pid);
    if (c == nullptr || c->ended) break;
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop = stopping_;
    }
    if (stop || std::chrono::steady_clock::now() > end) {
      int ws = 0;
      (void)OS_terminate_wait(pid, ws);
      OS_forget_child(pid);
      error = argv[0] + (stop ? " was ended: the server stops" : " took too long");
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int ws = 0;
  const int r = OS_wait_child(pid, ws);
  OS_forget_child(pid);
  if (r != 0 || OS_exit_code(ws) != 0) {
    // -1 stands for a wait that failed, where ws holds no usable status.
    error = argv[0] + " failed (exit status " + std::to_string(r != 0 ? -1 : OS_exit_code(ws)) + ")";
    return -1;
  }
  return 0;
}

}  // namespace kpq
