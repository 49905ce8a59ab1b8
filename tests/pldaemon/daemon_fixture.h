// Black-box fixture for tests of the daemon: a private queue directory, the
// real kordpqd started on a free port token, clients over loopback (the
// protocol's client module, or raw frames with bounded waits), and a stop
// that leaves no process behind.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shar/plt_get_env.h"
#include "shar/pqi.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqt_frame.h"
#include "shar/pqt_pause.h"
#include "tests/test_util.h"

extern char** environ;

namespace kord_test {

using kord_test_util::make_temp_dir;
using kord_test_util::RefusingPort;
using kord_test_util::read_file;
using kord_test_util::write_file;

// A free loopback port: bound once by the system, then released.
inline std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A payload as the protocol lays it out: code, 16-byte status area, body,
// 4 slack bytes.
inline std::string payload(int code, const std::string& body = {}) {
  std::string p(PQT_OVERHEAD + body.size(), '\0');
  pqt_put_code(std::span<char>(p.data(), p.size()), code);
  std::memcpy(p.data() + PQT_BODY_OFFSET, body.data(), body.size());
  return p;
}

inline std::string frame(const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(PQT_MAGIC));
  f.push_back(static_cast<char>(payload.size() & 0xFF));
  f.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  return f + payload;
}

// Encodes a body with the stream codec; fails the test when it does not fit.
template <class... A>
std::string encode(std::string_view format, const A&... args) {
  std::string out(PQT_MAX_BODY, '\0');
  const int n = xiEnStream(std::span<char>(out.data(), out.size()), format, args...);
  EXPECT_GE(n, 0) << "cannot encode " << format;
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// The body of a request, encoded with its format from the protocol table.
template <class... A>
std::string request(int code, const A&... args) {
  return encode(pq_rq_format(code), args...);
}

// One client connection that speaks raw frames, every wait bounded.
class RawClient {
 public:
  RawClient() = default;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  RawClient(RawClient&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  RawClient& operator=(RawClient&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~RawClient() { Close(); }

  bool Connect(std::uint16_t port) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      return false;
    }
    return true;
  }
  // Connects through the daemon's local socket instead.
  bool ConnectLocal(const std::string& socket_path) {
    Close();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, socket_path.data(), socket_path.size());
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  bool SendRaw(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Send(int code, const std::string& body = {}) { return SendRaw(frame(payload(code, body))); }

  // 1 a frame arrived (its payload in out), 0 nothing within timeout_ms,
  // -1 the connection closed or failed.
  int Receive(std::string& out, int timeout_ms = 10000) {
    std::string hdr;
    int r = ReadExactly(hdr, PQT_HEADER_SIZE, timeout_ms);
    if (r <= 0) return r;
    if (static_cast<unsigned char>(hdr[0]) != PQT_MAGIC) return -1;
    const std::size_t n = static_cast<unsigned char>(hdr[1]) | (static_cast<unsigned char>(hdr[2]) << 8);
    r = ReadExactly(out, n, timeout_ms);
    return r <= 0 ? -1 : 1;
  }
  // Sends a request and waits for its reply; the reply status in status.
  // Returns false when no reply came.
  bool Command(int code, const std::string& body, int& status, std::string* reply = nullptr,
               int timeout_ms = 10000) {
    if (!Send(code, body)) return false;
    std::string p;
    if (Receive(p, timeout_ms) != 1) return false;
    if (pqt_get_status(std::span<const char>(p.data(), p.size()), status) != 0) return false;
    if (reply) *reply = p;
    return true;
  }
  // Log-on of a kind with its block; the reply status, or a large negative
  // value when no reply came.
  int Logon(int kind, const std::string& block = {}, const char* user = "test client",
            int timeout_ms = 10000) {
    std::string body(PQT_MAX_BODY, '\0');
    const int n = pqi_encode_logon(std::span<char>(body.data(), body.size()), 2, kind, PQI_VERSION_TAG,
                                   "testnode", user, std::span<const char>(block.data(), block.size()));
    if (n < 0) return -1000;
    body.resize(static_cast<std::size_t>(n));
    int status = 0;
    return Command(3, body, status, nullptr, timeout_ms) ? status : -1000;
  }
  // True when the daemon closed this connection within timeout_ms.
  bool ClosedByPeer(int timeout_ms = 10000) {
    std::string junk;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char c[256];
        const ssize_t n = recv(fd_, c, sizeof c, 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }

 private:
  int ReadExactly(std::string& out, std::size_t n, int timeout_ms) {
    out.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      const int pr = poll(&p, 1, static_cast<int>(left));
      if (pr == 0) return 0;
      if (pr < 0) return -1;
      char buf[4096];
      const ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return -1;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return 1;
  }
  int fd_ = -1;
};

inline void short_pause(int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// The fixture: SetUp makes the queue directory; a test writes its files and
// calls StartDaemon; TearDown stops the daemon and removes the directory.
class DaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("kordpqd");
    ASSERT_FALSE(dir_.empty()) << "mkdtemp failed";
    PQT_set_sleep_hook(&short_pause);
    PQI__reset();
  }
  void TearDown() override {
    PQI__reset();
    StopDaemon();
    PQT_set_sleep_hook(nullptr);
    std::error_code ec;
    if (!keep_dir_) std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // KORD_PLOT_NODE value for clients: "token@127.0.0.1".
  std::string node() const { return token_ + "@127.0.0.1"; }
  pid_t pid() const { return pid_; }

  void WriteQueues(const std::string& text) { write_file(path("plot.queues"), text); }
  std::string Queues() const { return read_file(path("plot.queues")); }

  // Extra environment for the next start ("NAME=value").
  void AddEnv(const std::string& entry) { extra_env_.push_back(entry); }

  // Starts kordpqd and waits (bounded) until it accepts connections.
  // Returns false when it ended or did not accept in time.
  bool StartDaemon() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = free_port();
      token_ = plt_port_token(port_);
      if (!Spawn()) return false;
      const int r = WaitAccepting(20000);
      if (r == 1) return true;
      if (r == -1) return false;  // it ended: a start-up failure
      StopDaemon();               // the port was taken meanwhile: another one
    }
    return false;
  }

  // Runs kordpqd and waits for it to end on its own (bounded); its exit
  // status, or -1000 when it had to be killed.
  int RunDaemonToEnd(int timeout_ms = 20000) {
    port_ = free_port();
    token_ = plt_port_token(port_);
    if (!Spawn()) return -1001;
    return WaitExit(timeout_ms);
  }

  // Waits for the daemon to end (bounded): its exit status, 128 + signal for
  // a signal, -1000 when it had not ended (it is then killed).
  int WaitExit(int timeout_ms) {
    if (pid_ <= 0) return -1002;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    StopDaemon();
    return -1000;
  }

  // SIGTERM, then SIGKILL after 10 s. Returns the exit status as WaitExit.
  int StopDaemon() {
    if (pid_ <= 0) return -1002;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return -1000;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // A raw client connected to the daemon (check connected()).
  RawClient Client() {
    RawClient c;
    EXPECT_TRUE(c.Connect(port_)) << "cannot connect to the daemon";
    return c;
  }
  // A raw client logged on as an operator tool (kind 2).
  RawClient Operator() {
    RawClient c = Client();
    EXPECT_EQ(c.Logon(2), 0) << "operator log-on failed";
    return c;
  }

  // Logs on through the protocol's client module (one per process).
  int PqiLogon(int kind, const std::string& block = {}) {
    PqiLogonRecord rec{};
    rec.kind = kind;
    rec.send_length = static_cast<std::int32_t>(block.size());
    std::memcpy(rec.send_block, block.data(), std::min(block.size(), sizeof rec.send_block));
    return PQI__logon(node().c_str(), token_.c_str(), "fixture", &rec, 2);
  }

  // Gives the next daemon a despooler program that never logs on: a script
  // named as queue_record names it (KORDPS, found by the letter-case rule)
  // that records its process id and sleeps. Returns the process id file.
  std::string UseSleepingDespooler() {
    const std::string dsp = path("dsp"), pid_file = path("dsp.pid");
    std::filesystem::create_directory(dsp);
    write_file(dsp + "/kordps", "#!/bin/sh\necho $$ > " + pid_file + ".new\nmv " + pid_file + ".new " + pid_file +
                                    "\nexec sleep 60\n");
    std::filesystem::permissions(dsp + "/kordps", std::filesystem::perms::owner_all);
    std::filesystem::remove(pid_file);
    AddEnv("KORD_PLOT_DIR=" + dsp);
    return pid_file;
  }
  // The process id the sleeping despooler recorded (the file is consumed),
  // or 0 when it did not start within timeout_ms.
  static pid_t SleepingDespoolerPid(const std::string& pid_file, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      const pid_t pid = static_cast<pid_t>(std::atoi(read_file(pid_file).c_str()));
      if (pid > 0) {
        std::filesystem::remove(pid_file);
        return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  std::vector<std::string> extra_env_;
  bool keep_dir_ = false;
  std::string program_ = KORD_BIN_DIR "/kordpqd";  // the daemon program the next start runs

 private:
  bool Spawn() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string s(*e);
      if (s.rfind("KORD_", 0) == 0 || s.rfind("NOTIFY_SOCKET=", 0) == 0) continue;
      env.push_back(s);
    }
    env.push_back("KORD_PLOTQ_DIR=" + dir_);
    env.push_back("KORD_PLOT_DIR=" KORD_BIN_DIR);
    env.push_back("KORD_TMP_DIR=" + dir_);
    env.push_back("KORD_ENV_FILE=" + dir_ + "/no_env_file.dat");
    env.push_back("KORD_PLOT_NODE=" + node());
    env.push_back("KORD_PLOT_LISTEN=127.0.0.1");
    // The tests' queues write anywhere (OUTDIR=/tmp and the like), and
    // clients come over TCP; the rights tests narrow the one and add the
    // local socket.
    env.push_back("KORD_PLOT_OUTPUT_ROOTS=/");
    env.push_back("KORD_PLOT_SOCKET=");
    // Extra entries replace the fixture's entries of the same name.
    for (const auto& e : extra_env_) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program_;
    std::string sw = "-s:" + token_;
    char* argv[] = {prog.data(), sw.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int r = posix_spawn(&pid_, prog.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (r != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << prog << ": " << std::strerror(r);
      return false;
    }
    return true;
  }

  // Whether the socket listening on port_ (from /proc/net/tcp) is one of the
  // daemon's descriptors.
  bool ListensHere() const {
    std::string line;
    std::string inode;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port_);
    std::ifstream tcp("/proc/net/tcp"), tcp6("/proc/net/tcp6");
    while (std::getline(tcp, line) || std::getline(tcp6, line)) {
      std::istringstream in(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, node;
      if (!(in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node)) continue;
      if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) inode = node;
    }
    if (inode.empty()) return false;
    const std::string target = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec).string() == target) return true;
    return false;
  }

  // 1 accepting, 0 not in time, -1 the daemon ended.
  int WaitAccepting(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!Running()) return -1;
      RawClient probe;
      // The listener must be this daemon's: another test's daemon may have
      // taken the port between its choice and this daemon's bind.
      if (ListensHere() && probe.Connect(port_)) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  std::string dir_;
  std::uint16_t port_ = 0;
  std::string token_;
  pid_t pid_ = -1;
};

// Queue definitions for tests: a record in the file's form.
inline std::string queue_record(const std::string& name, const std::string& number,
                                const std::string& extra = {}) {
  return "PLRID=" + name + "\nINTEGRITY_ID=" + number + "\nDSPNM=KORDPS\nPLTVEN=ACME\nOUTMOD=3\n"
         "OUTDIR=/tmp\n" + extra + "-----------------------------------\n";
}

}  // namespace kord_test
