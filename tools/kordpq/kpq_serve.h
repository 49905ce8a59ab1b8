// `kordpq serve`: the status pages and their JSON API over HTTP. A poller
// thread keeps a snapshot of the daemon's queues, jobs and connections (the
// one session with the daemon); HTTP handlers answer from the snapshot and
// never wait for the daemon or for a preview.
#pragma once

#include <memory>
#include <string>

#include "tools/kordpq/kpq_client.h"

namespace CLI {
class App;
}

namespace kpq {

struct ServeOptions {
  std::string listen = "127.0.0.1:8631";  // address:port to listen on; port 0 takes a free one
  std::string cache_dir;                  // preview cache; empty: $XDG_CACHE_HOME/kordpq, else ~/.cache/kordpq
  std::string despooler;                  // despooler program for previews; empty: KORD_PLOT_DIR/kordps, else PATH
  std::string ghostscript = "gs";         // Ghostscript program for previews
  int refresh_ms = 1000;                  // how often the daemon is asked
  bool read_only = false;                 // offer no actions
};

class StatusServer {
 public:
  StatusServer(Options daemon, ServeOptions opt);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds the address, asks the daemon once, and starts serving in the
  // background. Returns 0, or -1 with error set (address taken or not
  // valid, cache folder not usable).
  [[nodiscard]] int start(std::string& error);
  // Stops serving and ends the threads; also done by the destructor.
  void stop();
  // The port bound (after start).
  [[nodiscard]] int port() const;
  // "http://host:port/".
  [[nodiscard]] std::string url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The subcommand: serves until SIGINT or SIGTERM. Returns the exit status.
int serve_main(const Options& daemon, const ServeOptions& opt);
// Adds the subcommand "serve" to the tool's command line; its run sets rc.
void add_serve_command(CLI::App& app, Options& daemon, int& rc);

}  // namespace kpq
