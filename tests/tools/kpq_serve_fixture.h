// The status server against the real daemon: queues with jobs in several
// states (held, waiting, waiting for an operator, in a despooler's hand),
// the server in this process on a free loopback port, and an HTTP client.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/pldaemon/pqd_jobs_fixture.h"
#include "tools/kordpq/kpq_serve.h"

namespace kord_test {

class ServeFixture : public JobsDaemon {
 protected:
  // A job name with markup in it: it must reach every page as text.
  static constexpr const char* kMarkupName = "<b>x</b>&\"'";

  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    JobsDaemon::TearDown();
  }

  // Queues PENQ (3, served by the test despooler, which takes the first
  // job and keeps it in hand) and HOLDQ (12, no despooler) with jobs:
  //   PENQ  0  "inhand"  2 copies, in the despooler's hand
  //   HOLDQ 1  "held"    held (state 0), a real plot file
  //   HOLDQ 2  "waiting" waiting
  //   HOLDQ 3  markup    waiting, priority 5
  //   HOLDQ 4  "noted"   waiting for an operator (state 2 with a job text)
  //   HOLDQ 5  "junk"    held, data that is no plot file
  void StartDaemonWithJobs() {
    WriteQueues(Qrec("PENQ", "0003", "STPSZ=1440\nNPENS=8\n") + Qrec("HOLDQ", "0012", "STPSZ=1440\nNPENS=8\n"));
    Script(3, "next 0\nwait go\nnext 1\nwait more\n");
    ASSERT_TRUE(StartDaemon());
    const std::string plot = read_file(KORD_SOURCE_DIR "/examples/drawing.plt");
    ASSERT_FALSE(plot.empty());
    ASSERT_EQ(SubmitJob("PENQ", plot, "inhand", 1, 2), 0);
    ASSERT_EQ(SubmitJob("HOLDQ", plot, "held", 1, 1, 0), 1);
    ASSERT_EQ(SubmitJob("HOLDQ", plot, "waiting"), 2);
    ASSERT_EQ(SubmitJob("HOLDQ", plot, kMarkupName, 5), 3);
    ASSERT_EQ(SubmitJob("HOLDQ", plot, "noted", 1, 1, 2, "call me"), 4);
    ASSERT_EQ(SubmitJob("HOLDQ", std::string(600, 'z'), "junk", 1, 1, 0), 5);
    RawClient op = Operator();
    int st = -1000;
    ASSERT_TRUE(StartDsp(op, "PENQ", st));
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(WaitLog(3, "next 3"));  // the job is in hand
  }

  // Starts the status server on a free port of loopback.
  // The daemon is this fixture's unless node names another.
  void StartServer(const std::string& ghostscript = "gs", const std::string& daemon_node = {}) {
    cache_ = path("cache");
    kpq::Options daemon;
    daemon.node = daemon_node.empty() ? node() : daemon_node;
    daemon.timeout = 10;
    kpq::ServeOptions opt;
    opt.listen = "127.0.0.1:0";
    opt.cache_dir = cache_;
    opt.despooler = KORD_BIN_DIR "/kordps";
    opt.ghostscript = ghostscript;
    opt.refresh_ms = 200;
    opt.read_only = read_only_;
    server_ = std::make_unique<kpq::StatusServer>(daemon, opt);
    std::string error;
    ASSERT_EQ(server_->start(error), 0) << error;
  }

  struct Reply {
    int status = 0;             // HTTP status; 0 when no answer came
    std::string body;
    std::string type;           // Content-Type
    nlohmann::json json;        // the body parsed, when it is JSON
  };

  Reply Get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    Reply r;
    const auto res = c.Get(target, headers);
    if (!res) return r;
    r.status = res->status;
    r.body = res->body;
    r.type = res->get_header_value("Content-Type");
    if (r.type.rfind("application/json", 0) == 0) r.json = nlohmann::json::parse(r.body, nullptr, false);
    return r;
  }

  Reply Post(const std::string& target, const std::string& body, const httplib::Headers& headers,
             const char* type = "application/json") {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(30);
    Reply r;
    const auto res = c.Post(target, headers, body, type);
    if (!res) return r;
    r.status = res->status;
    r.body = res->body;
    r.type = res->get_header_value("Content-Type");
    if (r.type.rfind("application/json", 0) == 0) r.json = nlohmann::json::parse(r.body, nullptr, false);
    return r;
  }
  // The server's token, from its status.
  std::string Token() {
    const Reply r = Get("/api/status");
    return r.json.value("token", std::string());
  }
  // An action as the pages send it.
  Reply Act(const std::string& target, const std::string& body = "{}") {
    return Post(target, body, {{"X-Kordpq-Token", Token()}});
  }

  // Polls the target until the check holds (bounded); the last reply.
  Reply WaitFor(const std::string& target, const std::function<bool(const Reply&)>& check, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Reply r;
    for (;;) {
      r = Get(target);
      if (check(r) || std::chrono::steady_clock::now() > end) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  bool read_only_ = false;  // for the next StartServer
  std::unique_ptr<kpq::StatusServer> server_;
  std::string cache_;
};

}  // namespace kord_test
