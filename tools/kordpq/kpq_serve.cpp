// The status server: the poller that keeps the daemon's snapshot, the HTTP
// routes of the pages and the JSON API, and the subcommand around them.
#include "tools/kordpq/kpq_serve.h"

#include <httplib.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "shar/plt_get_env.h"
#include "shar/pqi.h"
#include "shar/pqt_peer.h"
#include "syss/os_ident.h"
#include "syss/os_file.h"
#include "tools/kordpq/kpq_actions.h"
#include "tools/kordpq/kpq_json.h"
#include "tools/kordpq/kpq_preview.h"
#include "tools/kordpq/kpq_status.h"
#include "tools/kordpq/kpq_web_assets.h"

namespace kpq {
namespace {

// Longest wait of a handler for a fresh snapshot when a name is not in the
// one it has (a job submitted a moment ago).
constexpr int kFreshWaitMs = 3000;
// Longest wait of a handler for the daemon's answer to an action.
constexpr int kActionWaitMs = 20000;
// Header that carries the server's token with every action.
constexpr const char* kTokenHeader = "X-Kordpq-Token";

// A new random token of 32 hex digits.
std::string new_token() {
  std::random_device rd;
  std::string t;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
    t += buf;
  }
  return t;
}

// An IPv4 address and port of a request's connection; false when it is not one.
bool socket_address(const std::string& addr, int port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  return port > 0 && port <= 65535 && inet_pton(AF_INET, addr.c_str(), &out.sin_addr) == 1;
}

extern "C" void on_alarm_quiet(int) {}

// The session's bounded waits use alarm(): its signal must interrupt the
// poller's wait and nothing else, never end the process.
void take_alarm_quietly() {
  struct sigaction sa {};
  sa.sa_handler = on_alarm_quiet;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the blocked receive must fail
  sigaction(SIGALRM, &sa, nullptr);
}

void set_alarm_blocked(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Blocks SIGALRM in this thread while it lives (threads started meanwhile
// inherit the block), then restores the thread's mask.
class AlarmBlock {
 public:
  AlarmBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~AlarmBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AlarmBlock(const AlarmBlock&) = delete;
  AlarmBlock& operator=(const AlarmBlock&) = delete;

 private:
  sigset_t saved_;
};

// "host:port" into its parts; false when it is not of that form.
bool split_listen(const std::string& listen, std::string& host, int& port) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) return false;
  host = listen.substr(0, colon);
  const char* b = listen.data() + colon + 1;
  const char* e = listen.data() + listen.size();
  const auto [end, ec] = std::from_chars(b, e, port);
  return ec == std::errc() && end == e && port >= 0 && port <= 65535;
}

const char* content_type(std::string_view name) {
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

const char* preview_state_text(PreviewState s) {
  switch (s) {
    case PreviewState::kReady: return "ready";
    case PreviewState::kFailed: return "failed";
    case PreviewState::kPending: break;
  }
  return "pending";
}

std::string url_encode(std::string_view s) {
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

struct StatusServer::Impl {
  Impl(Options d, ServeOptions o) : daemon(std::move(d)), opt(std::move(o)), preview(preview_config(opt)) {}

  static PreviewConfig preview_config(const ServeOptions& o) {
    PreviewConfig c;
    c.cache_dir = o.cache_dir;
    if (!o.despooler.empty()) c.despooler = o.despooler;
    c.ghostscript = o.ghostscript;
    return c;
  }

  Options daemon;
  ServeOptions opt;
  std::string host;
  int port = 0;
  std::set<std::string> hosts;  // Host header values this server answers to
  httplib::Server http;
  std::thread http_thread;
  std::thread poll_thread;
  PreviewMaker preview;
  bool running = false;
  const std::string token = new_token();  // proves that an action comes from this server's pages

  // Shared between the poller and the handlers.
  std::mutex mutex;
  std::condition_variable changed;     // a fetch ended, or stop
  std::shared_ptr<const Snapshot> snap;  // the latest good snapshot; null before the first
  std::string daemon_error;            // why the latest fetch failed; empty when it did not
  std::uint64_t started = 0;           // fetches begun
  std::uint64_t done = 0;              // fetches ended
  std::uint64_t wanted = 0;            // a handler waits for the fetch of this number
  bool stopping = false;

  // Actions wait here for the poller, which alone talks to the daemon.
  struct ActionResult {
    int status = 0;       // 0 done; negative the daemon's status or a link failure
    bool refused = false; // the daemon refused it for want of rights
    std::string error;    // what went wrong
  };
  struct PendingAction {
    Action action;
    std::promise<ActionResult> result;
  };
  std::deque<PendingAction> actions;  // guarded by mutex

  void poll_loop();
  void fetch_once(std::unique_ptr<Session>& session);
  // The latest snapshot, or with fresh set one taken after this call
  // (bounded wait); null when the daemon has never answered.
  std::shared_ptr<const Snapshot> current(bool fresh, std::string& error);
  void routes();
  void action_routes();
  bool host_allowed(const httplib::Request& req) const;
  // Whether a request may act; why not in why.
  bool may_act(const httplib::Request& req, std::string& why) const;
  // The part of may_act that does not depend on the request's headers:
  // whether this server acts at all, and for the peer of this request.
  bool may_act_here(const httplib::Request& req, std::string& why) const;
  // Hands the action to the poller and answers with its result.
  void act(Action a, httplib::Response& res);

  // Queue and job named by a request, checked against the daemon's answers.
  struct Found {
    std::shared_ptr<const Snapshot> snap;
    const QueueStatus* queue = nullptr;
    const JobStatus* job = nullptr;
    std::string error;
  };
  Found find(const std::string& queue, const std::string* job);

  nlohmann::ordered_json daemon_json(const Snapshot* s);
  static void send_json(httplib::Response& res, int status, const Json& body);
  void send_page(httplib::Response& res, int status);
};

// Logs on when there is no session; false (error set) when that fails.
bool open_session(const Options& daemon, std::unique_ptr<Session>& session, std::string& error) {
  if (session) return true;
  session = std::make_unique<Session>(daemon);
  if (session->open(PQI_KIND_OPERATOR) == 0) return true;
  error = session->error();
  session.reset();
  return false;
}

void StatusServer::Impl::fetch_once(std::unique_ptr<Session>& session) {
  std::string error;
  Snapshot s;
  if (open_session(daemon, session, error) && fetch_snapshot(*session, s) < 0) {
    // A failed request leaves the link in doubt: start afresh next time.
    error = session->error();
    session->drop();
    session.reset();
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (error.empty()) snap = std::make_shared<const Snapshot>(std::move(s));
  daemon_error = error;
}

void StatusServer::Impl::poll_loop() {
  set_alarm_blocked(false);
  std::unique_ptr<Session> session;
  for (;;) {
    std::deque<PendingAction> todo;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++started;
      todo.swap(actions);
    }
    // Actions first, so the snapshot after them shows what they did.
    for (PendingAction& p : todo) {
      ActionResult r;
      if (!open_session(daemon, session, r.error)) {
        r.status = -1;
      } else if ((r.status = run_action(*session, p.action, r.error, r.refused)) < 0 && !r.refused &&
                 session->status() >= 0) {
        // Not an answer of the daemon but a failed link: start afresh.
        session->drop();
        session.reset();
      }
      p.result.set_value(r);
    }
    fetch_once(session);
    std::unique_lock<std::mutex> lock(mutex);
    done = started;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(opt.refresh_ms),
                     [&] { return stopping || wanted > done || !actions.empty(); });
    if (stopping) break;
  }
  // Actions that came too late are answered, not left waiting.
  std::lock_guard<std::mutex> lock(mutex);
  for (PendingAction& p : actions) p.result.set_value(ActionResult{-1, false, "the status server stops"});
  actions.clear();
  // The session's destructor logs off, its wait bounded by the alarm.
}

std::shared_ptr<const Snapshot> StatusServer::Impl::current(bool fresh, std::string& error) {
  std::unique_lock<std::mutex> lock(mutex);
  if (fresh) {
    // A fetch that begins after this moment.
    const std::uint64_t want = started + 1;
    wanted = std::max(wanted, want);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(kFreshWaitMs), [&] { return stopping || done >= want; });
  }
  error = daemon_error;
  return snap;
}

StatusServer::Impl::Found StatusServer::Impl::find(const std::string& queue, const std::string* job) {
  Found f;
  for (const bool fresh : {false, true}) {
    f.snap = current(fresh, f.error);
    if (!f.snap) continue;
    f.queue = find_queue(*f.snap, queue);
    f.job = (f.queue != nullptr && job != nullptr) ? find_job(*f.queue, *job) : nullptr;
    if (f.queue != nullptr && (job == nullptr || f.job != nullptr)) return f;
  }
  return f;
}

Json StatusServer::Impl::daemon_json(const Snapshot* s) {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(mutex);
    error = daemon_error;
  }
  Json d;
  d["ok"] = error.empty();
  d["error"] = error;
  d["taken"] = s != nullptr ? s->taken : 0;
  return d;
}

void StatusServer::Impl::send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(json_text(body) + "\n", "application/json");
}

void StatusServer::Impl::send_page(httplib::Response& res, int status) {
  res.status = status;
  const std::string_view page = web_asset(status == 200 ? "index.html" : "missing.html");
  res.set_content(std::string(page), "text/html; charset=utf-8");
}

bool StatusServer::Impl::host_allowed(const httplib::Request& req) const {
  // A page of another site that makes its name point at this address
  // (DNS rebinding) sends its own name as Host: such requests are refused.
  return hosts.count(req.get_header_value("Host")) != 0;
}

void StatusServer::Impl::routes() {
  http.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
  });
  http.set_payload_max_length(64 * 1024);
  http.set_read_timeout(5);
  http.set_write_timeout(5);
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 421;
    res.set_content("This server answers only to its own address.\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (req.path.rfind("/api/", 0) == 0) {
      send_json(res, res.status, Json{{"error", res.status == 404 ? "no such resource" : "request refused"}});
    } else {
      res.set_content(std::string(web_asset("missing.html")), "text/html; charset=utf-8");
    }
  });

  // Pages: one document; its script reads the address and asks the API.
  auto page = [this](const httplib::Request&, httplib::Response& res) { send_page(res, 200); };
  http.Get("/", page);
  http.Get("/connections", page);
  http.Get(R"(/queues/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const Found f = find(req.matches[1], nullptr);
    send_page(res, f.queue != nullptr ? 200 : 404);
  });
  http.Get(R"(/queues/([^/]+)/jobs/([0-9]{1,4}))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string job = req.matches[2];
    const Found f = find(req.matches[1], &job);
    send_page(res, f.job != nullptr ? 200 : 404);
  });
  http.Get(R"(/static/([a-z]+\.(css|js)))", [](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const std::string_view body = web_asset(name);
    if (body.empty()) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(body), content_type(name));
  });

  // The JSON API (docs/web-api.md).
  http.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) {
    std::string error;
    const auto s = current(false, error);
    Json j;
    j["daemon"] = daemon_json(s.get());
    std::string why;
    const bool acting = may_act_here(req, why);
    j["read_only"] = !acting;
    j["actions"] = Json::array();
    if (acting)
      for (const char* const* w = action_words(); *w != nullptr; ++w) j["actions"].push_back(*w);
    j["token"] = acting ? token : std::string();
    j["why_read_only"] = acting ? std::string() : why;
    send_json(res, 200, j);
  });
  action_routes();
  http.Get("/api/queues", [this](const httplib::Request&, httplib::Response& res) {
    std::string error;
    const auto s = current(false, error);
    if (!s) return send_json(res, 503, Json{{"error", "the queue daemon has not answered: " + error}});
    Json j;
    j["daemon"] = daemon_json(s.get());
    j["queues"] = Json::array();
    for (const QueueStatus& q : s->queues) j["queues"].push_back(queue_json(q));
    send_json(res, 200, j);
  });
  http.Get(R"(/api/queues/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const Found f = find(req.matches[1], nullptr);
    if (!f.snap) return send_json(res, 503, Json{{"error", "the queue daemon has not answered: " + f.error}});
    if (f.queue == nullptr) return send_json(res, 404, Json{{"error", "no such queue"}});
    Json j;
    j["daemon"] = daemon_json(f.snap.get());
    j["queue"] = queue_json(*f.queue);
    j["definition"] = queue_definition_json(f.queue->def, f.queue->stat);
    j["jobs"] = Json::array();
    for (const JobStatus& job : f.queue->jobs) j["jobs"].push_back(job_json(job));
    j["history"] = Json::array();
    for (const HistoryEntry& h : f.snap->history)
      if (h.queue == f.queue->name) j["history"].push_back(history_json(h));
    send_json(res, 200, j);
  });
  http.Get(R"(/api/queues/([^/]+)/jobs/([0-9]{1,4}))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string number = req.matches[2];
    const Found f = find(req.matches[1], &number);
    if (!f.snap) return send_json(res, 503, Json{{"error", "the queue daemon has not answered: " + f.error}});
    if (f.job == nullptr) return send_json(res, 404, Json{{"error", f.queue ? "no such job" : "no such queue"}});
    const PreviewInfo p = preview.request(*f.queue, *f.job);
    Json j;
    j["daemon"] = daemon_json(f.snap.get());
    j["queue"] = queue_json(*f.queue);
    j["job"] = job_json(*f.job);
    Json pj;
    pj["state"] = preview_state_text(p.state);
    pj["url"] = p.state == PreviewState::kReady ? Json("/api/queues/" + url_encode(f.queue->name) + "/jobs/" +
                                                       url_encode(f.job->number) + "/preview.png?v=" + p.key)
                                                : Json(nullptr);
    pj["error"] = p.error;
    j["preview"] = pj;
    send_json(res, 200, j);
  });
  http.Get(R"(/api/queues/([^/]+)/jobs/([0-9]{1,4})/preview\.png)",
           [this](const httplib::Request& req, httplib::Response& res) {
             const std::string number = req.matches[2];
             const Found f = find(req.matches[1], &number);
             if (f.job == nullptr) return send_json(res, 404, Json{{"error", "no such job"}});
             const PreviewInfo p = preview.request(*f.queue, *f.job);
             // Only a file this server made, under a name it made.
             const std::string path = p.state == PreviewState::kReady ? preview.ready_path(p.key) : std::string();
             std::ifstream in(path, std::ios::binary);
             if (path.empty() || !in)
               return send_json(res, 404, Json{{"error", "no preview yet"}, {"state", preview_state_text(p.state)}});
             std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             res.set_header("Cache-Control", "private, max-age=300");
             res.set_content(std::move(png), "image/png");
           });
  http.Get("/api/connections", [this](const httplib::Request&, httplib::Response& res) {
    std::string error;
    const auto s = current(false, error);
    if (!s) return send_json(res, 503, Json{{"error", "the queue daemon has not answered: " + error}});
    Json j;
    j["daemon"] = daemon_json(s.get());
    j["connections"] = Json::array();
    for (const ConnEntry& c : s->connections) j["connections"].push_back(connection_json(c));
    send_json(res, 200, j);
  });
  http.Get("/api/history", [this](const httplib::Request&, httplib::Response& res) {
    std::string error;
    const auto s = current(false, error);
    if (!s) return send_json(res, 503, Json{{"error", "the queue daemon has not answered: " + error}});
    Json j;
    j["daemon"] = daemon_json(s.get());
    j["history"] = Json::array();
    for (const HistoryEntry& h : s->history) j["history"].push_back(history_json(h));
    send_json(res, 200, j);
  });
}

bool StatusServer::Impl::may_act_here(const httplib::Request& req, std::string& why) const {
  if (opt.read_only) {
    why = "the status server was started with --read-only";
    return false;
  }
  // Only the user who runs the server may use its rights: its pages give
  // other local users nothing that they could not do themselves.
  sockaddr_in local{}, remote{};
  PqtPeer peer;
  if (!socket_address(req.local_addr, req.local_port, local) ||
      !socket_address(req.remote_addr, req.remote_port, remote) || pqt_peer_of_tcp(local, remote, peer) != 0 ||
      peer.kind != PqtPeerKind::Local || peer.uid != OS_effective_uid()) {
    why = "actions are only for the user who runs the status server, on this host";
    return false;
  }
  return true;
}

bool StatusServer::Impl::may_act(const httplib::Request& req, std::string& why) const {
  if (!may_act_here(req, why)) return false;
  // A page of another site can neither read the token nor send this
  // header and content type without the browser asking first (and this
  // server never allows it).
  if (req.get_header_value(kTokenHeader) != token) {
    why = "the request lacks this server's token (reload the page)";
    return false;
  }
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    why = "an action is a JSON request";
    return false;
  }
  if (const std::string origin = req.get_header_value("Origin");
      !origin.empty() && origin != "http://" + req.get_header_value("Host")) {
    why = "the request comes from another site";
    return false;
  }
  return true;
}

void StatusServer::Impl::act(Action a, httplib::Response& res) {
  std::future<ActionResult> done_future;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return send_json(res, 503, Json{{"error", "the status server stops"}});
    actions.push_back(PendingAction{std::move(a), {}});
    done_future = actions.back().result.get_future();
  }
  changed.notify_all();
  if (done_future.wait_for(std::chrono::milliseconds(kActionWaitMs)) != std::future_status::ready)
    return send_json(res, 504, Json{{"error", "the queue daemon did not answer in time"}});
  const ActionResult r = done_future.get();
  if (r.status >= 0) return send_json(res, 200, Json{{"ok", true}});
  send_json(res, r.refused ? 403 : 409, Json{{"error", r.error}});
}

void StatusServer::Impl::action_routes() {
  http.Post(R"(/api/queues/([^/]+)/(hold|release|start|stop))",
            [this](const httplib::Request& req, httplib::Response& res) {
              std::string why;
              if (!may_act(req, why)) return send_json(res, 403, Json{{"error", why}});
              Action a;
              if (!queue_action(req.matches[2].str(), a.kind)) return send_json(res, 404, Json{{"error", "no such action"}});
              const Found f = find(req.matches[1], nullptr);
              if (f.queue == nullptr) return send_json(res, 404, Json{{"error", "no such queue"}});
              a.queue = f.queue->name;
              act(std::move(a), res);
            });
  http.Post(R"(/api/queues/([^/]+)/jobs/([0-9]{1,4})/(hold|release|delete|move))",
            [this](const httplib::Request& req, httplib::Response& res) {
              std::string why;
              if (!may_act(req, why)) return send_json(res, 403, Json{{"error", why}});
              Action a;
              if (!job_action(req.matches[3].str(), a.kind)) return send_json(res, 404, Json{{"error", "no such action"}});
              const std::string number = req.matches[2];
              const Found f = find(req.matches[1], &number);
              if (f.job == nullptr) return send_json(res, 404, Json{{"error", f.queue ? "no such job" : "no such queue"}});
              a.queue = f.queue->name;
              a.job = *f.job;
              if (a.kind == ActionKind::kMoveJob) {
                const Json body = Json::parse(req.body, nullptr, false);
                const QueueStatus* target = nullptr;
                if (body.is_object() && body.contains("target") && body["target"].is_string())
                  target = find_queue(*f.snap, body["target"].get<std::string>());
                if (target == nullptr) return send_json(res, 400, Json{{"error", "move needs a target queue the daemon knows"}});
                if (target->name == f.queue->name) return send_json(res, 400, Json{{"error", "the job is in that queue already"}});
                a.target = target->name;
              }
              act(std::move(a), res);
            });
}

StatusServer::StatusServer(Options daemon, ServeOptions opt)
    : impl_(std::make_unique<Impl>(std::move(daemon), std::move(opt))) {}

StatusServer::~StatusServer() { stop(); }

int StatusServer::start(std::string& error) {
  Impl& s = *impl_;
  if (!split_listen(s.opt.listen, s.host, s.port)) {
    error = "--listen wants ADDRESS:PORT, not '" + s.opt.listen + "'";
    return -1;
  }
  if (s.opt.refresh_ms < 100) s.opt.refresh_ms = 100;
  take_alarm_quietly();
  // Threads started from here inherit a blocked SIGALRM; the poller takes it.
  const AlarmBlock block;
  s.routes();
  if (s.port == 0) {
    s.port = s.http.bind_to_any_port(s.host);
    if (s.port <= 0) {
      error = "cannot listen on " + s.host;
      return -1;
    }
  } else if (!s.http.bind_to_port(s.host, s.port)) {
    error = "cannot listen on " + s.opt.listen + " (address in use, or not one of this host)";
    return -1;
  }
  const std::string p = ":" + std::to_string(s.port);
  s.hosts = {s.host + p, "localhost" + p, "127.0.0.1" + p};
  if (s.preview.start(error) != 0) return -1;
  // A daemon that hangs must not hold the snapshot back for long.
  if (s.daemon.timeout <= 0 || s.daemon.timeout > 10) s.daemon.timeout = 10;
  s.poll_thread = std::thread([&s] { s.poll_loop(); });
  s.http_thread = std::thread([&s] { s.http.listen_after_bind(); });
  s.running = true;
  // The first answers before the first page (bounded).
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait_for(lock, std::chrono::seconds(5), [&] { return s.done >= 1; });
  return 0;
}

void StatusServer::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  s.http.stop();
  if (s.http_thread.joinable()) s.http_thread.join();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  if (s.poll_thread.joinable()) s.poll_thread.join();
  s.preview.stop();
}

int StatusServer::port() const { return impl_->port; }

std::string StatusServer::url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port) + "/"; }

namespace {

// The cache folder of this user: $XDG_CACHE_HOME/kordpq, else ~/.cache/kordpq
// (the folders are made when missing); empty when neither is known.
std::string default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return {};
  }
  OsFileInfo info;
  if (OS_stat(base, info) != 0) (void)OS_make_dir(base, 0700);
  return base + "/kordpq";
}

}  // namespace

int serve_main(const Options& daemon, const ServeOptions& given) {
  ServeOptions opt = given;
  if (opt.cache_dir.empty()) opt.cache_dir = default_cache_dir();
  if (opt.cache_dir.empty()) {
    std::cerr << "kordpq: no cache folder for previews (set HOME or XDG_CACHE_HOME, or give --cache)\n";
    return 1;
  }
  if (opt.despooler.empty()) opt.despooler = default_despooler();
  // SIGINT and SIGTERM end the server; this thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  StatusServer server(daemon, opt);
  std::string error;
  if (server.start(error) != 0) {
    std::cerr << "kordpq: " << error << "\n";
    return 1;
  }
  std::cout << "kordpq: status pages on " << server.url() << (opt.read_only ? " (read-only)" : "") << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}

void add_serve_command(CLI::App& app, Options& daemon, int& rc) {
  auto opt = std::make_shared<ServeOptions>();
  auto* serve = app.add_subcommand("serve", "serve status pages and a JSON API over HTTP");
  serve->add_option("--listen", opt->listen, "ADDRESS:PORT to listen on (port 0: any free port)")
      ->capture_default_str();
  serve->add_option("--cache", opt->cache_dir, "preview cache folder (default: ~/.cache/kordpq)");
  serve->add_option("--despooler", opt->despooler,
                    "despooler program for previews (default: the one the daemon starts)");
  serve->add_flag("--read-only", opt->read_only, "offer no actions, only the status");
  serve->add_option("--refresh", opt->refresh_ms, "milliseconds between questions to the daemon")
      ->capture_default_str()
      ->check(CLI::Range(100, 60000));
  serve->callback([&daemon, &rc, opt] { rc = serve_main(daemon, *opt); });
}

}  // namespace kpq
