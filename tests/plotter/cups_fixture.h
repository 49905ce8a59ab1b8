// A private CUPS spooler for tests: cupsd on a free loopback port with every
// file under one temporary directory, one queue that writes each job into a
// file, stopped by its pid when the fixture ends.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/plotter/despooler_fixture.h"
#include "tests/plotter/kordps_runner.h"

namespace dsptest {

// A free TCP port on loopback (bound once and released again).
inline int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class PrivateCups {
 public:
  // Starts cupsd and adds the queue `queue`; ok() tells whether that worked.
  explicit PrivateCups(const std::string& queue = "plotq") : queue_(queue) {
    // The filters run as another user: the directory must be reachable for it.
    ::chmod(base_.path().c_str(), 0755);
    for (const char* d : {"root", "spool", "spool/tmp", "cache", "state", "log", "out"})
      std::filesystem::create_directories(base_.file(d));
    ::chmod(base_.file("out").c_str(), 0777);
    const std::string b = base_.path();
    write_file(b + "/cups-files.conf", "FileDevice Yes\nPrintcap " + b + "/state/printcap\nServerRoot " + b +
                                           "/root\nRequestRoot " + b + "/spool\nTempDir " + b +
                                           "/spool/tmp\nCacheDir " + b + "/cache\nStateDir " + b +
                                           "/state\nAccessLog " + b + "/log/access_log\nErrorLog " + b +
                                           "/log/error_log\nPageLog " + b + "/log/page_log\n");
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
      port_ = free_port();
      write_file(b + "/cupsd.conf",
                 "LogLevel warn\nPageLogFormat %j %{job-name} copies=%{copies}\nListen 127.0.0.1:" +
                     std::to_string(port_) +
                     "\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\nDefaultAuthType None\n"
                     "<Location />\n  Order deny,allow\n  Deny from all\n  Allow from 127.0.0.1\n</Location>\n"
                     "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n"
                     "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n  <Limit All>\n"
                     "    Order deny,allow\n    Deny from all\n    Allow from 127.0.0.1\n  </Limit>\n</Policy>\n");
      cupsd_ = std::make_unique<Child>(
          std::vector<std::string>{"/usr/sbin/cupsd", "-f", "-c", b + "/cupsd.conf", "-s", b + "/cups-files.conf"},
          env(), "/dev/null", b + "/log/cupsd.out", b + "/log/cupsd.err");
      ok_ = cupsd_->started() && wait_running() &&
            command({"lpadmin", "-h", server(), "-p", queue_, "-E", "-v", "file://" + output_file(), "-P",
                     std::string(KORD_SOURCE_DIR) + "/tests/plotter/passthru.ppd"}) == 0;
      if (!ok_) stop();
    }
  }
  ~PrivateCups() { stop(); }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  // CUPS_SERVER value of this spooler.
  [[nodiscard]] std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  // The spooler's page log: a line per job, "ID NAME copies=N" (N the copies
  // asked for).
  [[nodiscard]] std::string page_log() const { return read_file(base_.file("log/page_log")); }
  // The file the queue writes every job into.
  [[nodiscard]] std::string output_file() const { return base_.file("out/" + queue_ + ".ps"); }

  // Waits until the queue's file holds `size` bytes or more (bounded).
  bool wait_output(std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(output_file(), ec);
      if (!ec && n >= size && size > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Runs a CUPS client program against this spooler; its exit code (-1 when it hangs).
  int command(const std::vector<std::string>& argv) const {
    std::vector<std::string> a = argv;
    if (a[0].find('/') == std::string::npos) a[0] = find_program(a[0]);
    Child c(a, env(), "/dev/null", base_.file("log/cmd.out"), base_.file("log/cmd.err"));
    return c.wait(std::chrono::seconds(15));
  }

 private:
  static std::string find_program(const std::string& name) {
    for (const char* d : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
      if (access((std::string(d) + name).c_str(), X_OK) == 0) return d + name;
    return name;
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"CUPS_SERVER=" + server()};
    if (const char* p = std::getenv("PATH")) e.push_back(std::string("PATH=") + p);
    return e;
  }
  bool wait_running() {
    for (int i = 0; i < 250; ++i) {
      if (cupsd_->poll()) return false;
      if (command({"lpstat", "-h", server(), "-r"}) == 0 &&
          read_file(base_.file("log/cmd.out")).find("is running") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void stop() {
    if (!cupsd_) return;
    // Never a signal without a started process: kill(-1) would end every
    // process of this user.
    if (cupsd_->started() && !cupsd_->poll()) {
      kill(cupsd_->pid(), SIGTERM);
      (void)cupsd_->wait(std::chrono::seconds(10));  // killed when it does not go
    }
    cupsd_.reset();
  }

  // The base directory stays under /tmp: the spooler's filters run as another
  // user, who cannot pass a private $TMPDIR.
  struct TmpBase {
    TmpBase() {
      char t[] = "/tmp/kordps-cups-XXXXXX";
      if (mkdtemp(t) != nullptr) p = t;
    }
    ~TmpBase() {
      std::error_code ec;
      if (!p.empty()) std::filesystem::remove_all(p, ec);
    }
    [[nodiscard]] const std::string& path() const { return p; }
    [[nodiscard]] std::string file(const std::string& n) const { return p + "/" + n; }
    std::string p;
  };
  TmpBase base_;
  std::string queue_;
  int port_ = 0;
  std::unique_ptr<Child> cupsd_;
  bool ok_ = false;
};

}  // namespace dsptest
