// The status server's JSON API and pages against the real daemon: queues,
// jobs in several states, connections, previews, names that the daemon does
// not know, foreign Host headers, and a daemon that goes away.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/tools/kpq_serve_fixture.h"

namespace {

using kord_test::ServeFixture;
using kord_test::write_file;
using nlohmann::json;

// The result points into the array, so it holds only while the reply that owns the array is
// neither reassigned nor destroyed. Entries without the key are passed over, because reading a
// missing key of a const object is not allowed. Null means no match.
const json* find_by(const json& array, const char* key, const std::string& value) {
  for (const json& e : array)
    if (e.contains(key) && e[key] == value) return &e;
  return nullptr;
}

// The tests start the daemon before the server, since the server is given the daemon's node. The
// inherited TearDown stops them in the reverse order.
class ServeTest : public ServeFixture {};

TEST_F(ServeTest, ApiShowsQueuesJobsAndDespoolers) {
  StartDaemonWithJobs();
  StartServer();

  Reply r = Get("/api/queues");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.type, "application/json");
  EXPECT_TRUE(r.json["daemon"]["ok"].get<bool>());
  // This reference and the two pointers found through it look into r, so they must be used up
  // before r takes the next reply.
  const json& queues = r.json["queues"];
  ASSERT_EQ(queues.size(), 2u) << r.body;
  const json* pen = find_by(queues, "name", "PENQ");
  const json* hold = find_by(queues, "name", "HOLDQ");
  ASSERT_TRUE(pen && hold) << r.body;
  EXPECT_EQ((*pen)["number"], 3);
  EXPECT_EQ((*pen)["despooler"], "running");
  // The whole object is compared, so a further key would fail too. The job is a string, while the
  // copies are a number.
  EXPECT_EQ((*pen)["in_hand"], (json{{"job", "0"}, {"name", "inhand"}, {"copies", 2}}));
  // The only job of this queue is in the despooler's hand and no longer counts as waiting.
  EXPECT_EQ((*pen)["waiting"], 0);
  EXPECT_EQ((*hold)["despooler"], "not running");
  EXPECT_EQ((*hold)["jobs"], 5);
  // Job 4 waits for an operator and still counts here: 5 jobs less the held 1 and 5 leaves 3.
  EXPECT_EQ((*hold)["waiting"], 3);  // two are held
  EXPECT_TRUE((*hold)["in_hand"].is_null());

  // The queue page's data: every job with its state in words, best ranked
  // first; owners, reasons and history stay empty while the daemon has none.
  r = Get("/api/queues/HOLDQ");
  ASSERT_EQ(r.status, 200) << r.body;
  const json& jobs = r.json["jobs"];
  ASSERT_EQ(jobs.size(), 5u) << r.body;
  // Job 3 was submitted after 1 and 2 but has priority 5, which puts it on top.
  EXPECT_EQ(jobs[0]["name"], kMarkupName);
  struct Want {
    const char* job;
    const char* state;
    const char* text;
  };
  // Jobs are looked up by number, so this loop does not depend on the ranking. Job 4 has the state
  // word of an ordinary waiting job, and only its text sets it apart.
  for (const Want& w : {Want{"1", "held", ""}, Want{"2", "waiting", ""}, Want{"3", "waiting", ""},
                        Want{"4", "waiting", "call me"}, Want{"5", "held", ""}}) {
    SCOPED_TRACE(w.job);
    const json* j = find_by(jobs, "job", w.job);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ((*j)["state_text"], w.state);
    EXPECT_EQ((*j)["text"], w.text);
    EXPECT_EQ((*j)["queue"], "HOLDQ");
    EXPECT_EQ((*j)["owner"], "");
    EXPECT_EQ((*j)["reason"], "");
  }
  EXPECT_EQ(r.json["history"], json::array());
  // The value comes from the STPSZ line of the queue record that the fixture wrote.
  EXPECT_EQ(r.json["definition"]["stpsz"], 1440);
  EXPECT_EQ(r.json["definition"]["plrid"], "HOLDQ");

  // Names are matched as the daemon matches them, and answered as it names them.
  r = Get("/api/queues/penq");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["queue"]["name"], "PENQ");
  ASSERT_EQ(r.json["jobs"].size(), 1u);
  EXPECT_EQ(r.json["jobs"][0]["state_text"], "printing");
  EXPECT_EQ(r.json["jobs"][0]["active"], 1);

  r = Get("/api/queues/HOLDQ/jobs/2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["job"]["name"], "waiting");
  EXPECT_EQ(r.json["queue"]["name"], "HOLDQ");
  EXPECT_TRUE(r.json["preview"].contains("state"));

  r = Get("/api/connections");
  ASSERT_EQ(r.status, 200) << r.body;
  // Other connections may be listed in any order, so one matching entry is enough to set a flag.
  // For the operator the status text must match as well as the kind.
  bool despooler = false, self = false;
  for (const json& c : r.json["connections"]) {
    despooler = despooler || c["kind_text"] == "despooler";
    self = self || (c["kind_text"] == "operator" && c["status"] == "kordpq operator tool.");
  }
  EXPECT_TRUE(despooler) << r.body;
  EXPECT_TRUE(self) << r.body;

  // The despooler finishes its copy and goes on: the pages follow.
  Go("go");
  // The job was submitted with 2 copies. Once the first is done the count falls to 1, and the
  // despooler's script then stops at its next wait, so the value can be polled.
  r = WaitFor("/api/queues/PENQ", [](const Reply& x) {
    // The check runs on every reply, failed ones included. The status and the empty list are
    // tested first because jobs[0] exists only after both.
    return x.status == 200 && !x.json["jobs"].empty() && x.json["jobs"][0]["copies"] == 1;
  });
  // WaitFor also returns its last reply when time runs out, so the value has to be checked again.
  EXPECT_EQ(r.json["jobs"][0]["copies"], 1) << r.body;
}

TEST_F(ServeTest, NamesTheDaemonDoesNotKnowAreNotFound) {
  StartDaemonWithJobs();
  StartServer();
  struct Case {
    const char* target;
    int status;
    bool json;
  };
  // Paths under /api/ report an error as JSON, the others as an HTML page. A job number counts
  // only together with its own queue, so job 0 is unknown here although it exists elsewhere.
  const Case cases[] = {
      {"/api/queues/NOPE", 404, true},
      {"/api/queues/HOLDQ/jobs/99", 404, true},
      {"/api/queues/NOPE/jobs/1", 404, true},
      {"/api/queues/HOLDQ/jobs/0", 404, true},  // job 0 is on PENQ
      {"/api/queues/HOLDQ/jobs/12345", 404, true},
      {"/api/queues/HOLDQ/jobs/-1", 404, true},
      {"/api/queues/..%2F..%2Fetc%2Fpasswd", 404, true},
      {"/api/queues/HOLDQ/jobs/99/preview.png", 404, true},
      {"/api/nothing", 404, true},
      {"/queues/NOPE", 404, false},
      {"/queues/HOLDQ/jobs/77", 404, false},
      {"/static/..%2Fkpq_serve.cpp", 404, false},
      {"/static/missing.css", 404, false},
      {"/queues/HOLDQ", 200, false},
      {"/queues/HOLDQ/jobs/3", 200, false},
      {"/connections", 200, false},
      {"/", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.json) {
      EXPECT_EQ(r.type, "application/json");
      EXPECT_TRUE(r.json.contains("error")) << r.body;
      // The unknown name is not echoed back.
      EXPECT_EQ(r.body.find("NOPE"), std::string::npos);
    } else {
      // Only the start of the type is compared, so a charset may follow it.
      EXPECT_EQ(r.type.rfind("text/html", 0), 0u) << r.type;
    }
  }
}

TEST_F(ServeTest, DaemonTextIsEscapedAndPagesAreStatic) {
  StartDaemonWithJobs();
  StartServer();
  const Reply r = Get("/api/queues/HOLDQ/jobs/3");
  ASSERT_EQ(r.status, 200) << r.body;
  // JSON carries the name as a string; no markup reaches a page except
  // through the script, which sets it as text.
  EXPECT_EQ(r.json["job"]["name"], kMarkupName);
  // The raw body is searched because parsing would hide the escaping. Of the characters in this
  // name only the double quote needs a backslash in JSON.
  EXPECT_NE(r.body.find(R"("name":"<b>x</b>&\"'")"), std::string::npos) << r.body;
  const Reply page = Get("/queues/HOLDQ/jobs/3");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  // The job page and the overview are the same bytes, so a page cannot carry anything that depends
  // on the job.
  EXPECT_EQ(page.body, Get("/").body);
  // Scripts and styles only from this server; the pages cannot be framed.
  httplib::Client c("127.0.0.1", server_->port());
  // A client of its own is used because Reply keeps no header except the content type.
  const auto res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(Get("/static/app.js").body.find("textContent"), std::string::npos);
}

TEST_F(ServeTest, OnlyItsOwnHostNamesAreAnswered) {
  StartDaemonWithJobs();
  StartServer();
  // The fixture listens on port 0, so the system picks the port and it is known only after the
  // start.
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string host;
    int status;
  };
  // The header must match in both name and port, so the right address without its port is refused
  // as well. A foreign name that resolves to loopback would still be sent as Host by a browser,
  // which is how such a request is told apart.
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"attacker.example:" + port, 421},
      {"127.0.0.1", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Get("/api/queues", {{"Host", c.host}}).status, c.status);
  }
}

TEST_F(ServeTest, PreviewsAreMadeInTheBackgroundAndCached) {
  // The shell gives a nonzero status when gs cannot be found. The test is skipped here, before a
  // daemon is started.
  if (std::system("gs --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  StartDaemonWithJobs();
  StartServer();
  const Reply first = Get("/api/queues/HOLDQ/jobs/1");
  ASSERT_EQ(first.status, 200) << first.body;
  // Asked once, made meanwhile: the page never waited for it.
  Reply r = WaitFor("/api/queues/HOLDQ/jobs/1", [](const Reply& x) {
    // Waiting for anything but pending also ends on a failure, which then shows at once with its
    // reason instead of after the whole timeout.
    return x.status == 200 && x.json["preview"]["state"] != "pending";
  });
  // This must hold before the next line, since a failed preview has a null url and turning that
  // into a string would throw.
  ASSERT_EQ(r.json["preview"]["state"], "ready") << r.body;
  const std::string url = r.json["preview"]["url"];
  // The value after v= is not fixed, so only the part before it is compared.
  EXPECT_EQ(url.rfind("/api/queues/HOLDQ/jobs/1/preview.png?v=", 0), 0u) << url;
  const Reply png = Get(url);
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.type, "image/png");
  // These eight bytes are the signature at the start of every PNG file.
  EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The file is the server's own, in its cache folder.
  int pngs = 0;
  for (const auto& e : std::filesystem::directory_iterator(cache_)) pngs += e.path().extension() == ".png";
  // Only job 1 has been asked for so far. A single file shows that previews are made on request
  // and that repeated polling reuses the first one.
  EXPECT_EQ(pngs, 1);

  // Data that is no plot file: the preview fails with a reason, once.
  r = WaitFor("/api/queues/HOLDQ/jobs/5", [](const Reply& x) {
    return x.status == 200 && x.json["preview"]["state"] != "pending";
  });
  // Job 5 holds 600 letters z. It has a page like any other job, but no url, and its picture is
  // not found.
  EXPECT_EQ(r.json["preview"]["state"], "failed") << r.body;
  EXPECT_FALSE(r.json["preview"]["error"].get<std::string>().empty());
  EXPECT_TRUE(r.json["preview"]["url"].is_null());
  EXPECT_EQ(Get("/api/queues/HOLDQ/jobs/5/preview.png").status, 404);
}

TEST_F(ServeTest, OnlyOldPreviewsOfItsOwnAreRemovedAtStart) {
  namespace fs = std::filesystem;
  fs::create_directories(path("cache"));
  // Thirty days must stay above the age at which the server drops a preview.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  struct Case {
    const char* name;
    bool old;
    bool kept;
  };
  // A file goes only if it is old and its whole name has the server's form. A fresh file stays,
  // and so do old ones with another name, with something after .png or with capital hex digits.
  const Case cases[] = {{"q3-j1-0123456789abcdef.png", true, false},
                        {"q3-j2-0123456789abcdef.png", false, true},
                        {"notes.png", true, true},
                        {"q3-j1-0123456789abcdef.png.keep", true, true},
                        {"q3-j1-0123456789ABCDEF.png", true, true}};
  for (const Case& c : cases) {
    write_file(path("cache/") + c.name, "x");
    // Writing the file gives it the present time, so it can be aged only afterwards.
    if (c.old) fs::last_write_time(path("cache/") + c.name, old);
  }
  // The clean-up needs no daemon, so the server is pointed at a port that refuses connections.
  const kord_test::RefusingPort nobody;
  StartServer("gs", plt_port_token(nobody.port()) + "@127.0.0.1");
  // There is no polling here: the old files must be gone by the time start() returns.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(path("cache/") + c.name), c.kept) << c.name;
}

TEST_F(ServeTest, MissingGhostscriptFailsThePreviewNotThePage) {
  StartDaemonWithJobs();
  // Nothing creates this path, so the program cannot be run. Job 1 is a real plot file, which
  // leaves the missing program as the cause of the failure. The test needs no installed
  // Ghostscript.
  StartServer(path("no-such-gs"));
  const Reply r = WaitFor("/api/queues/HOLDQ/jobs/1", [](const Reply& x) {
    return x.status == 200 && x.json["preview"]["state"] != "pending";
  });
  EXPECT_EQ(r.json["preview"]["state"], "failed") << r.body;
  EXPECT_NE(r.json["preview"]["error"].get<std::string>().find("could not be started"), std::string::npos)
      << r.body;
}

TEST_F(ServeTest, ADaemonThatGoesAwayIsShownWithTheLastData) {
  StartDaemonWithJobs();
  StartServer();
  // The server must have answered with data once, or it would have nothing to show after the
  // daemon has stopped.
  ASSERT_EQ(Get("/api/queues").status, 200);
  Go("go");
  StopDaemon();
  // The server finds out on its own that the daemon is gone, so the flag is polled. The status
  // stays 200 because the last data is still served.
  const Reply r = WaitFor("/api/queues", [](const Reply& x) {
    return x.status == 200 && x.json["daemon"]["ok"] == false;
  });
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["daemon"]["ok"], false) << r.body;
  EXPECT_FALSE(r.json["daemon"]["error"].get<std::string>().empty());
  EXPECT_EQ(r.json["queues"].size(), 2u);
}

// Unlike a server that has lost its daemon, this one has no earlier data to fall back on, so the
// API answers 503. The page itself needs no daemon and still loads.
TEST_F(ServeTest, NoDaemonAtAll) {
  // Nothing listens on the port: the API says so instead of inventing data.
  const kord_test::RefusingPort nobody;
  StartServer("gs", plt_port_token(nobody.port()) + "@127.0.0.1");
  const Reply r = Get("/api/queues");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.json["error"].get<std::string>().find("has not answered"), std::string::npos) << r.body;
  EXPECT_EQ(Get("/").status, 200);
}

// ---- actions ----------------------------------------------------------------

TEST_F(ServeTest, ActionsChangeQueuesAndJobs) {
  StartDaemonWithJobs();
  StartServer();
  const Reply status = Get("/api/status");
  EXPECT_EQ(status.json["read_only"], false);
  EXPECT_EQ(status.json["actions"].size(), 8u) << status.body;
  EXPECT_EQ(status.json["token"].get<std::string>().size(), 32u);

  struct Step {
    const char* action;
    const char* body;
    const char* check;              // data to wait for ...
    std::function<bool(const json&)> holds;  // ... until this holds
  };
  // The steps run in this order and build on each other. HOLDQ starts with 5 jobs: moving job 2
  // leaves 4, and deleting job 3 leaves the 3 that are checked. PENQ grows from 1 to 2 by the
  // move. Queue names in small letters are accepted in the path and in the body.
  const Step steps[] = {
      {"/api/queues/HOLDQ/hold", "{}", "/api/queues/HOLDQ",
       [](const json& j) { return j["queue"]["hold"] == 1; }},
      {"/api/queues/HOLDQ/release", "{}", "/api/queues/HOLDQ",
       [](const json& j) { return j["queue"]["hold"] == 0; }},
      {"/api/queues/HOLDQ/jobs/1/release", "{}", "/api/queues/HOLDQ/jobs/1",
       [](const json& j) { return j["job"]["state_text"] == "waiting"; }},
      {"/api/queues/holdq/jobs/2/hold", "{}", "/api/queues/HOLDQ/jobs/2",
       [](const json& j) { return j["job"]["state_text"] == "held" && j["job"]["name"] == "waiting"; }},
      {"/api/queues/HOLDQ/jobs/2/move", R"({"target":"penq"})", "/api/queues/PENQ",
       [](const json& j) { return j["jobs"].size() == 2; }},
      {"/api/queues/HOLDQ/jobs/3/delete", "{}", "/api/queues/HOLDQ",
       [](const json& j) { return j["jobs"].size() == 3; }},
      {"/api/queues/PENQ/stop", "{}", "/api/queues/PENQ",
       [](const json& j) { return j["queue"]["stop"] == 0x21; }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.action);
    const Reply r = Act(s.action, s.body);
    EXPECT_EQ(r.status, 200) << r.body;
    // The reply to an action may come before the server's data shows its effect, so the result is
    // polled.
    const Reply after = WaitFor(s.check, [&](const Reply& x) { return x.status == 200 && s.holds(x.json); });
    EXPECT_TRUE(s.holds(after.json)) << after.body;
  }
  // The daemon's own refusal comes back with its words.
  const Reply r = Act("/api/queues/PENQ/jobs/0/delete");
  // Job 0 is still in the despooler's hand, since its script was never told to go on. The server
  // passes this refusal on as a conflict.
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(r.json["error"].get<std::string>().find("produced"), std::string::npos) << r.body;
}

TEST_F(ServeTest, ActionsNeedTheTokenAJsonBodyAndThePagesOrigin) {
  StartDaemonWithJobs();
  StartServer();
  // One token is good for many requests, so it is read once and shared by all the cases.
  const std::string token = Token();
  const std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    const char* what;
    const char* target;
    httplib::Headers headers;
    const char* type;
    const char* body;
    int status;
  };
  // Each case spoils one thing in an otherwise proper request. A missing token, a wrong body type
  // or a foreign origin gives 403. An unknown name in the path gives 404, and a bad or missing
  // target in the body gives 400.
  const Case cases[] = {
      {"no token", "/api/queues/HOLDQ/hold", {}, "application/json", "{}", 403},
      {"another token", "/api/queues/HOLDQ/hold", {{"X-Kordpq-Token", std::string(32, '0')}}, "application/json",
       "{}", 403},
      {"a form", "/api/queues/HOLDQ/hold", {{"X-Kordpq-Token", token}}, "application/x-www-form-urlencoded", "a=1",
       403},
      {"another site", "/api/queues/HOLDQ/hold", {{"X-Kordpq-Token", token}, {"Origin", "http://attacker.example"}},
       "application/json", "{}", 403},
      {"unknown queue", "/api/queues/NOPE/hold", {{"X-Kordpq-Token", token}}, "application/json", "{}", 404},
      {"unknown job", "/api/queues/HOLDQ/jobs/42/delete", {{"X-Kordpq-Token", token}}, "application/json", "{}",
       404},
      {"unknown action", "/api/queues/HOLDQ/purge", {{"X-Kordpq-Token", token}}, "application/json", "{}", 404},
      {"move without target", "/api/queues/HOLDQ/jobs/1/move", {{"X-Kordpq-Token", token}}, "application/json",
       "{}", 400},
      {"move to unknown queue", "/api/queues/HOLDQ/jobs/1/move", {{"X-Kordpq-Token", token}}, "application/json",
       R"({"target":"NOPE"})", 400},
      {"move into its own queue", "/api/queues/HOLDQ/jobs/1/move", {{"X-Kordpq-Token", token}},
       "application/json", R"({"target":"HOLDQ"})", 400},
      {"body that is no JSON", "/api/queues/HOLDQ/jobs/1/move", {{"X-Kordpq-Token", token}}, "application/json",
       "{target", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Post is called directly because Act would add the valid token to every request.
    const Reply r = Post(c.target, c.body, c.headers, c.type);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_TRUE(r.json.contains("error")) << r.body;
  }
  // Nothing changed.
  const Reply q = Get("/api/queues/HOLDQ");
  // This has to come before the last request of the test, which does put the queue on hold.
  EXPECT_EQ(q.json["queue"]["hold"], 0);
  EXPECT_EQ(q.json["jobs"].size(), 5u);
  // The pages' own origin is fine.
  EXPECT_EQ(Post("/api/queues/HOLDQ/hold", "{}", {{"X-Kordpq-Token", token}, {"Origin", origin}}).status, 200);
}

TEST_F(ServeTest, ReadOnlyServerOffersNoActions) {
  // StartServer copies the flag into its options, so it must be set before that call.
  read_only_ = true;
  StartDaemonWithJobs();
  StartServer();
  const Reply status = Get("/api/status");
  EXPECT_EQ(status.json["read_only"], true);
  EXPECT_EQ(status.json["actions"], json::array());
  EXPECT_EQ(status.json["token"], "");
  // Sending back exactly what the status gave as token does not open the way to an action.
  EXPECT_EQ(Post("/api/queues/HOLDQ/hold", "{}", {{"X-Kordpq-Token", ""}}).status, 403);
}

TEST_F(ServeTest, OtherLocalUsersCannotUseTheServersRights) {
  // Only root may switch to another user and group.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  StartDaemonWithJobs();
  StartServer();
  // The token is read before the fork, so the child knows the valid one. Its refusal must then
  // come from who is asking and not from a wrong token.
  const std::string token = Token();
  const std::string port = std::to_string(server_->port());
  // A child that becomes nobody asks for the status and tries an action.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, because after setuid the child would no longer have the right to
    // do it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    // The server's threads exist only in the parent, so the child reaches it over the socket like
    // any other client.
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(10);
    const auto st = c.Get("/api/status");
    // This user may read the status but must find no token in it.
    if (!st || st->body.find(R"("token":"")") == std::string::npos) _exit(11);
    const auto r = c.Post("/api/queues/HOLDQ/hold", {{"X-Kordpq-Token", token}}, "{}", "application/json");
    // Assertions in the child would not reach the parent, so the outcome travels as an exit code:
    // 12 for no answer, 13 for a status other than 403, 0 for success. _exit also keeps the child
    // from running the parent's clean-up.
    _exit(!r ? 12 : r->status == 403 ? 0 : 13);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // Asked by the parent, the queue must still be free, whatever answer the child got.
  EXPECT_EQ(Get("/api/queues/HOLDQ").json["queue"]["hold"], 0);
}

TEST_F(ServeTest, TheSubcommandServesUntilSigterm) {
  StartDaemonWithJobs();
  const std::string out = path("serve.out"), err = path("serve.err");
  // The node option stands before the subcommand, and the options after serve belong to it. With
  // port 0 the real port has to be read from the program's output.
  std::vector<std::string> argv = {KORD_BIN_DIR "/kordpq", "--node", node(), "serve", "--listen", "127.0.0.1:0",
                                   "--cache", path("cache"), "--read-only"};
  // These pointers look into the strings of argv, which must stay unchanged until the program is
  // started. The null at the end marks the end of the list.
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means that it worked.
  ASSERT_EQ(posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // It names its address when it serves.
  std::string url;
  // Up to 400 rounds of 25 ms give the program about 10 seconds to start.
  for (int i = 0; i < 400 && url.empty(); ++i) {
    const std::string text = kord_test::read_file(out);
    // The file may be read while it is being written. Waiting for the end of the line makes sure
    // that the port is complete and not cut after a few digits.
    if (const auto at = text.find("http://127.0.0.1:"); at != std::string::npos && text.find('\n', at) != std::string::npos)
      url = text.substr(at, text.find_first_of(" \n", at) - at);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(url.empty()) << kord_test::read_file(err);
  // atoi stops at the first character that is no digit, so something after the port does no harm.
  const int port = std::atoi(url.substr(std::string("http://127.0.0.1:").size()).c_str());
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10);
  const auto res = c.Get("/api/queues");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"name\":\"HOLDQ\""), std::string::npos) << res->body;
  const auto status = c.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"read_only\":true"), std::string::npos) << status->body;
  kill(pid, SIGTERM);
  int st = 0;
  // waitpid gives 0 while the program still runs. After about 10 seconds, in the last round, it is
  // killed and collected so that no process outlives the test.
  for (int i = 0; i < 400 && waitpid(pid, &st, WNOHANG) != pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (i == 399) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      ADD_FAILURE() << "kordpq serve did not end on SIGTERM";
    }
  }
  // A program ended by a signal fails here too: SIGTERM must lead to an orderly exit with status
  // 0.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << kord_test::read_file(err);
}

TEST_F(ServeTest, ListenAddressErrors) {
  struct Case {
    const char* listen;
    const char* error;
  };
  // The first four are refused for their form: no address, no port, a port above 65535 and a port
  // that is no number. The last is well formed, but its address is from a range reserved for
  // documentation, so this machine cannot listen on it.
  const Case cases[] = {{"8631", "ADDRESS:PORT"}, {"127.0.0.1:", "ADDRESS:PORT"}, {"127.0.0.1:99999", "ADDRESS:PORT"},
                        {"127.0.0.1:x", "ADDRESS:PORT"}, {"192.0.2.1:8631", "cannot listen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    kpq::ServeOptions opt;
    opt.listen = c.listen;
    opt.cache_dir = path("cache");
    // No daemon runs in this test. The server is also destroyed after a failed start without a
    // call of stop(), which its destructor has to allow.
    kpq::StatusServer s(kpq::Options{}, opt);
    std::string error;
    EXPECT_EQ(s.start(error), -1);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
