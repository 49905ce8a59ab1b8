// Runs the real kordps program for black-box tests: a child with its own
// environment and standard streams in files, and a scripted daemon peer that
// speaks the queue protocol on loopback and plays the answers of a script.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shar/pq_protocol.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqt_cpi_s.h"
#include "shar/pqt_frame.h"
#include "tests/plotter/despooler_fixture.h"

extern char** environ;

namespace dsptest {

inline std::string kordps_path() { return std::string(KORD_BIN_DIR) + "/kordps"; }

// A child process with standard input, output and error in files. The
// destructor kills and reaps a child that is still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& in,
        const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  [[nodiscard]] bool started() const { return pid_ > 0; }
  // True once the child has ended; its exit code is then in code().
  bool poll() {
    if (pid_ <= 0 || ended_) return ended_;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      ended_ = true;
      code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return ended_;
  }
  // Waits at most `limit` for the end; kills the child after that (code -1).
  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!poll()) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
        ended_ = true;
        code_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return code_;
  }
  [[nodiscard]] int code() const { return code_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int code_ = -1;
};

// The environment of a despooler run: queue directory, despooler log, no
// environment file of the user; `extra` adds or replaces variables.
inline std::vector<std::string> kordps_env(const TempDir& dir, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {
      "KORD_PLOTQ_DIR=" + dir.path(), "KORD_PLOT_LOG=kordps.log", "HOME=" + dir.path(),
      "KORD_TMP_DIR=" + dir.path(),   "TMPDIR=" + dir.path(),
  };
  if (const char* p = std::getenv("PATH")) env.push_back(std::string("PATH=") + p);
  for (const auto& x : extra) {
    const std::string key = x.substr(0, x.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.rfind(key, 0) == 0; });
    env.push_back(x);
  }
  return env;
}

// A job as the daemon hands it out.
struct PeerJob {
  std::string path;   // plot file path
  std::string name;   // job name
  std::string id;     // job number text (4 bytes travel; "42" goes as "42" and NULs)
  int copies = 1;     // copies requested
};

// An answer code that the scripted daemon never sends: the request stays
// unanswered (a deferred reply that does not come).
inline constexpr int PEER_HOLD = -100000;

// One answer of the scripted daemon to a next-job request.
struct PeerAnswer {
  PeerAnswer(int c = 1, std::optional<PeerJob> j = {}) : code(c), job(std::move(j)) {}
  int code;                     // the answer (reply status)
  std::optional<PeerJob> job;   // the job of answers 3 and 4
};

// A request the despooler sent.
struct PeerRequest {
  int code = 0;             // request code
  std::vector<int> ints;    // numbers of its body (request 8: pass result, previous answer; log-on: queue number)
  std::string text;         // text of its body (request 35: queue name)
};

// A scripted daemon: listens on a free loopback port and answers one
// despooler as the script says. Answers to request 8 come from `answers`
// (6 when the script is used up), to request 7 from `checks` (1 when used up).
class ScriptPeer {
 public:
  ScriptPeer() {
    if (PQT_cpi_s_listen("0") == 0) token_ = PQT_cpi_s_port_token();
  }
  ~ScriptPeer() { PQT_cpi_s_close_all(); }
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  // KORD_PLOT_NODE value that reaches this peer.
  [[nodiscard]] std::string node() const { return token_ + "@127.0.0.1"; }
  [[nodiscard]] bool listening() const { return !token_.empty(); }

  int logon_status = 0;              // status of the log-on reply
  std::string queue_name = "PLQ1";   // queue name of the log-on reply
  int queue_status = 0;              // status of the queue information reply
  QinfoRecord qinfo{};               // the queue definition sent
  std::deque<PeerAnswer> answers;    // answers to request 8
  std::deque<int> checks;            // answers to request 7
  std::vector<PeerRequest> seen;     // every request received, in order
  std::function<void()> on_turn;     // called on every turn of the loop (tests watch files)

  // Serves until the child ends (or `limit` passes; the child is then killed).
  // Returns the child's exit code.
  int serve(Child& child, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<char> buf(PQT_MAX_PAYLOAD);
    while (!child.poll()) {
      if (std::chrono::steady_clock::now() > end) return child.wait(std::chrono::milliseconds(0));
      if (on_turn) on_turn();
      PqtEvent ev;
      int length = 0;
      const int r = PQT_cpi_s_wait(ev, 1, buf.data(), static_cast<int>(buf.size()), length);
      if (r == PQT_WAIT_NEW) {
        (void)PQT_cpi_s_accept(ev.slot);
      } else if (r == PQT_WAIT_CLOSED) {
        (void)PQT_cpi_s_close(ev.slot);
        // The despooler closes its connection as it ends: give it a moment
        // rather than a whole wait turn.
        for (int i = 0; i < 100 && !child.poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (r == PQT_WAIT_MESSAGE) {
        handle(ev.slot, std::span<char>(buf.data(), buf.size()), length);
      }
    }
    return child.code();
  }

  // The requests with the given code.
  [[nodiscard]] std::vector<PeerRequest> requests(int code) const {
    std::vector<PeerRequest> out;
    for (const auto& r : seen)
      if (r.code == code) out.push_back(r);
    return out;
  }

 private:
  void reply(int slot, int code, int status, std::span<const char> body) {
    std::vector<char> p(PQT_MAX_PAYLOAD, 0);
    pqt_put_code(p, code);
    (void)pqt_put_status(p, status);
    if (!body.empty()) std::memcpy(p.data() + PQT_BODY_OFFSET, body.data(), body.size());
    (void)PQT_cpi_s_send(slot, p.data(), static_cast<int>(body.size()) + PQT_OVERHEAD);
  }

  void handle(int slot, std::span<char> payload, int length) {
    const int code = pqt_get_code(payload);
    std::span<char> body = pqt_body(payload, length);
    PeerRequest req;
    req.code = code;
    std::vector<char> out(PQT_MAX_PAYLOAD);
    std::span<char> obuf(out.data(), static_cast<std::size_t>(PQT_MAX_BODY));
    switch (code) {
      case PQD_RQ_LOGON: {
        PqiLogonRequest lr{};
        if (pqi_decode_logon(body, lr) >= 0) {
          std::int32_t q = -1;
          std::vector<char> blk(lr.block, lr.block + lr.block_length);
          blk.push_back('\0');
          if (xiDeStream(std::span<char>(blk.data(), blk.size()), PQI_FMT_LOGON_DSP, &q) == 1) req.ints.push_back(q);
          req.ints.push_back(lr.kind);
        }
        seen.push_back(req);
        char name[PQI_TEXT_WIDTH] = {};
        std::strncpy(name, queue_name.c_str(), sizeof name - 1);
        char block[256];
        const int bn = logon_status < 0 ? 0 : xiEnStream(std::span<char>(block, sizeof block), PQI_FMT_LOGON_DSP_REPLY, name);
        const int n = xiEnStream(obuf, pq_rp_format(PQD_RQ_LOGON), bn, static_cast<const char*>(block));
        reply(slot, code, logon_status, std::span<const char>(out.data(), static_cast<std::size_t>(n)));
        return;
      }
      case PQD_RQ_QUEUE_INFO: {
        char* name = nullptr;
        if (xiDeStream(body, pq_rq_format(PQD_RQ_QUEUE_INFO), &name) == 1 && name != nullptr) req.text = name;
        seen.push_back(req);
        if (queue_status != 0) {
          reply(slot, code, queue_status, {});
          return;
        }
        QustatRecord s{};
        QinfoRecord q = qinfo;
        const int n = pqi_encode_queue_info(obuf, q, 1, s);
        reply(slot, code, 0, std::span<const char>(out.data(), static_cast<std::size_t>(n)));
        return;
      }
      case PQD_RQ_DSP_NEXT: {
        std::int32_t a = 0, b = 0;
        if (xiDeStream(body, pq_rq_format(PQD_RQ_DSP_NEXT), &a, &b) == 2) req.ints = {a, b};
        seen.push_back(req);
        PeerAnswer ans;
        ans.code = 6;
        if (!answers.empty()) {
          ans = answers.front();
          answers.pop_front();
        }
        if (ans.code == PEER_HOLD) return;
        if (ans.job) {
          char id[4] = {};
          std::memcpy(id, ans.job->id.data(), std::min<std::size_t>(4, ans.job->id.size()));
          const int n = pqi_encode_job_handout(obuf, std::span<const char>(ans.job->path.data(), ans.job->path.size()),
                                               std::span<const char>(ans.job->name.data(), ans.job->name.size()),
                                               std::span<const char>(id, 4), ans.job->copies);
          reply(slot, code, ans.code, std::span<const char>(out.data(), static_cast<std::size_t>(n)));
        } else {
          reply(slot, code, ans.code, {});
        }
        return;
      }
      case PQD_RQ_DSP_CHECK: {
        seen.push_back(req);
        int a = 1;
        if (!checks.empty()) {
          a = checks.front();
          checks.pop_front();
        }
        reply(slot, code, a, {});
        return;
      }
      case 250:  // link check: never answered
        return;
      default:
        seen.push_back(req);
        reply(slot, code, 0, {});
        return;
    }
  }

  std::string token_;
};

// Sets a text field of a queue record.
template <std::size_t N>
void set_field(char (&field)[N], std::string_view value) {
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), std::min(N, value.size()));
}

// A plot file: one plot header (resolution 1000 per inch), a square of one
// inch drawn with pen 1, end of plot.
inline std::string simple_plot_file() {
  std::string f;
  f += '\x01';
  const char header[12] = {0, 0, 0x03, static_cast<char>(0xE8), 0, 0, 0, 0, 0, 0, 0, 0};
  f.append(header, 12);
  f += "\x04\x01";  // pen 1
  f += '\x02';      // pen down
  auto vec = [&](int dx, int dy) {
    f += static_cast<char>(16 + 2 * 4 + 2);  // two 16-bit deltas
    f += static_cast<char>((dx >> 8) & 0xFF);
    f += static_cast<char>(dx & 0xFF);
    f += static_cast<char>((dy >> 8) & 0xFF);
    f += static_cast<char>(dy & 0xFF);
  };
  vec(1000, 0);
  vec(0, 1000);
  vec(-1000, 0);
  vec(0, -1000);
  f += '\x03';  // pen up
  f += '\x00';  // end of plot
  return f;
}

}  // namespace dsptest
