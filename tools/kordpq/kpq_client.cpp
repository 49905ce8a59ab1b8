// The operator tool's session with the daemon: log-on, requests with a bounded
// wait, queue and job walks, chunked reports, and job submission.
#include "tools/kordpq/kpq_client.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "shar/pq_protocol.h"
#include "shar/pqd_rights.h"
#include "shar/pqi_stream.h"

namespace kpq {
namespace {

// The daemon numbers a job's data in 512-byte blocks; one write request
// carries as many whole blocks as fit one frame with their encoding.
constexpr int kBlock = 512;
constexpr int kBlocksPerWrite = 7;  // 3,584 bytes of a 4,096-byte frame
constexpr int kWriteBytes = kBlock * kBlocksPerWrite;
// Seven blocks make 3,584 bytes, and the 32 added here reserve room for the block number, the
// length and the encoding. An eighth block would fill 4,096 bytes by itself.
static_assert(kWriteBytes + 32 <= PQT_MAX_BODY, "a write request must fit one frame");
// Access code of a new build file: create, never replace another build.
constexpr int kCreateNew = 2;
// The daemon's answer to a create while clients hold as many job files open
// as it allows (the file interface's "too many files open"): a free one
// comes when another build is closed, so the create is asked again.
constexpr int kTooManyFiles = -22;
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// Close dispositions of request 19: keep the build file, or delete it.
constexpr int kCloseKeep = 0;
constexpr int kCloseDelete = 1;

// Copies text into a zero-filled fixed-width block.
template <std::size_t N>
std::array<char, N> block(std::string_view text) {
  // Longer text is cut to N bytes, and text of exactly N bytes fills the block without a closing
  // zero, so the result must be read by its width and not as a C string.
  std::array<char, N> b{};
  std::memcpy(b.data(), text.data(), std::min(text.size(), N));
  return b;
}

// What command_with returns when the arguments do not fit one message.
constexpr int kEncodeFailed = -1000;

}  // namespace

// Logs out only while the session is marked open, so nothing is sent after drop(). The wait is
// bounded by the alarm timer, as in open() and command().
Session::~Session() {
  if (open_) {
    alarm(static_cast<unsigned>(opt_.timeout));
    (void)xiPQI__Logout(0);
    alarm(0);
  }
}

// Cuts the link without a log-out. Clearing open_ keeps the destructor from trying to log out over
// a link that is already gone.
void Session::drop() {
  if (open_) (void)PQI__disconnect(0);
  open_ = false;
}

int Session::open(int kind) {
  PqiLogonRecord rec;
  rec.kind = kind;
  if (kind == PQI_KIND_SUBMITTER) {
    // A submitter may name a file of the queue directory; we build through
    // the daemon instead, so the name is empty.
    const int n = xiEnStream(std::span<char>(rec.send_block), PQI_FMT_LOGON_FILE, "");
    rec.send_length = n > 0 ? n : 0;
  }
  // A process has a single alarm timer, so this replaces any alarm already pending, and a timeout
  // of 0 sets no limit at all. It is cancelled right after the call so that it cannot go off later
  // in unrelated code.
  alarm(static_cast<unsigned>(opt_.timeout));
  const int r = PQI__Attach(opt_.node.empty() ? nullptr : opt_.node.c_str(), "kordpq operator tool.",
                            &rec, opt_.retries);
  alarm(0);
  switch (r) {
    case 0:
      open_ = true;
      return 0;
    case -1:
      fail("cannot reach the queue daemon" +
           (opt_.node.empty() ? std::string() : " on " + opt_.node) +
           " (is kordpqd running? check --node or KORD_PLOT_NODE)");
      break;
    case -4:
      fail("the daemon refused the log-on: protocol level too old");
      break;
    default:
      fail("log-on to the queue daemon failed (" + std::to_string(r) + ")");
      break;
  }
  // Every failure leaves here negative, so callers can test for r < 0: -4 stays -4, while an
  // unexpected positive result such as 3 becomes -1.
  return r < 0 ? r : -1;
}

// Sends one request and waits for its reply. The return value speaks only for the exchange itself:
// 0 means that an answer came, and the daemon's verdict on the request is then in status_, which
// the caller must still check. The answer's body stays in reply_ until the next request, so it has
// to be decoded before another one is sent.
int Session::command(int code, std::string_view body) {
  const auto out = request_.body_out();
  if (body.size() > out.size()) {
    fail("request too long for one message");
    return -1;
  }
  // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!body.empty()) std::memcpy(out.data(), body.data(), body.size());
  alarm(static_cast<unsigned>(opt_.timeout));
  const int r = PQI__command(request_, static_cast<int>(body.size()) + PQT_OVERHEAD, code, reply_, status_);
  alarm(0);
  if (r < 0) {
    fail("lost the link to the queue daemon (" + std::to_string(r) + ")");
    return r;
  }
  return 0;
}

// Encodes the arguments by the format that belongs to the request code, so their number, types and
// order must match that format. An encoding failure returns kEncodeFailed before anything is sent,
// which lets submit() tell it from a lost link.
template <class... A>
int Session::command_with(int code, const A&... args) {
  std::array<char, PQT_MAX_BODY> body{};
  const int n = xiEnStream(std::span<char>(body), pq_rq_format(code), args...);
  if (n < 0) {
    fail("request too long for one message");
    return kEncodeFailed;
  }
  return command(code, std::string_view(body.data(), static_cast<std::size_t>(n)));
}

// For requests whose answer is a plain yes or no. A negative status becomes -1 here, with the
// original still in status_. The argument what is only added to the error text and is not sent,
// which is why callers below pass the queue twice: once for the message and once as the request's
// own argument.
template <class... A>
int Session::checked(int code, std::string_view what, const A&... args) {
  if (const int r = command_with(code, args...); r < 0) return r;
  if (status_ < 0) {
    fail(status_text(code, status_) + (what.empty() ? "" : ": " + std::string(what)));
    return -1;
  }
  return 0;
}

// Unlike checked(), hands back the daemon's own negative status, so a caller can tell one refusal
// from another; a failed exchange or an unreadable answer gives -1.
int Session::queue_info(std::string_view name, QueueInfo& q) {
  if (command_with(PQD_RQ_QUEUE_INFO, name) < 0) return -1;
  if (status_ < 0) {
    fail(status_text(PQD_RQ_QUEUE_INFO, status_) + ": " + std::string(name));
    return status_;
  }
  if (pqi_decode_queue_info(reply_body(), q.def, q.position, q.stat) < 0) {
    fail("the daemon's queue information could not be read");
    return -1;
  }
  return 0;
}

// Finds the daemon's spelling of a queue name typed in any case. When the queues cannot be listed
// or none matches, the name comes back as given, and the daemon's answer to the next request
// settles it.
std::string Session::queue_name(std::string_view name) {
  std::vector<QueueInfo> list;
  if (all_queues(list) < 0) return std::string(name);
  auto folded = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string wanted = folded(name);
  // The exact spelling is tried over the whole list first. With queues "plot" and "PLOT", asking
  // for "PLOT" must not end at "plot" just because that one is listed earlier.
  for (const QueueInfo& q : list)
    if (field(q.def.plrid) == name) return std::string(name);
  for (const QueueInfo& q : list)
    if (folded(field(q.def.plrid)) == wanted) return field(q.def.plrid);
  return std::string(name);
}

// Walks the queues one request at a time: each answer carries the position that the next request
// asks for, and the first non-zero status ends the walk. Entries are appended, so a list that
// already has content keeps it.
int Session::all_queues(std::vector<QueueInfo>& list) {
  if (command(PQD_RQ_FIRST_QUEUE, {}) < 0) return -1;
  while (status_ == 0) {
    QueueInfo q;
    if (pqi_decode_queue_info(reply_body(), q.def, q.position, q.stat) < 0) {
      fail("the daemon's queue information could not be read");
      return -1;
    }
    list.push_back(q);
    if (command_with(PQD_RQ_QUEUE_AT, q.position) < 0) return -1;
  }
  return 0;
}

// A negative status is returned without setting an error text, so the caller has to word it. Both
// strings are cleared first and therefore stay empty when the answer has no body.
int Session::job_owner(std::string_view queue, std::string_view number, std::string& owner, std::string& reason) {
  owner.clear();
  reason.clear();
  const auto digits = block<PQI_SHORT_WIDTH>(number);
  if (command_with(PQD_RQ_JOB_OWNER, queue, std::span<const char>(digits)) < 0) return -1;
  if (status_ < 0) return status_;
  // An older daemon sends the owner only.
  std::array<char, 256> name{};
  std::array<char, PQT_MAX_BODY> why{};
  // One decoded field is enough to go on: the buffers start zero-filled, so a missing reason reads
  // as an empty string.
  if (reply_.length > PQT_OVERHEAD &&
      xiDeStream(reply_body(), pq_rp_format(PQD_RQ_JOB_OWNER), std::span<char>(name), std::span<char>(why)) > 0) {
    owner = name.data();
    reason = why.data();
  }
  return 0;
}

// Lists a queue's jobs by asking for the first one and then following next_position from answer to
// answer. The zero-filled name and number blocks and the two zeros form the empty filter. Jobs are
// appended to the list, and q.job_count is updated along the way.
int Session::queue_jobs(QueueInfo& q, std::vector<JobEntry>& jobs) {
  const std::string name = field(q.def.plrid);
  const auto none16 = block<16>("");
  const auto none4 = block<4>("");
  if (command_with(PQD_RQ_FIRST_JOB, name, std::span<const char>(none16), std::span<const char>(none4), 0, 0) < 0)
    return -1;
  if (status_ == -2) {
    fail(status_text(PQD_RQ_FIRST_JOB, status_) + ": " + name);
    return -2;
  }
  if (status_ == -1) {
    // No job passes the empty filter: the queue has none. (A daemon that
    // sends the job count with this answer gets it read.)
    std::int32_t count = 0;
    if (reply_.length > PQT_OVERHEAD && xiDeStream(reply_body(), PQI_FMT_NUMBER, &count) > 0) q.job_count = count;
    else q.job_count = 0;
    return 0;
  }
  for (bool first = true; status_ == 0; first = false) {
    JobEntry j;
    j.queue = name;
    if (pqi_decode_job_entry(reply_body(), j.e) < 0) {
      fail("the daemon's job listing could not be read");
      return -1;
    }
    // The count is taken from the first entry only, so later answers in the same walk do not
    // change it.
    if (first) q.job_count = j.e.job_count;
    jobs.push_back(j);
    if (command_with(PQD_RQ_NEXT_JOB, j.e.next_position) < 0) return -1;
  }
  return 0;
}

// Gathers a text that the daemon sends in pieces: first_code opens the report and carries the
// body, then more_code, with no body, fetches the rest. A refusal also returns 0, with empty text
// if it comes at once, so callers must look at status_. The turn limit ends the loop even if the
// daemon never reports an end.
int Session::report(int first_code, int more_code, std::string& text, std::string_view body) {
  text.clear();
  int code = first_code;
  for (int turn = 0; turn < 10000; ++turn) {
    if (command(code, code == first_code ? body : std::string_view()) < 0) return -1;
    if (status_ < 0) return 0;  // refused: no report follows (status() says why)
    std::int32_t count = 0;
    std::array<char, PQT_MAX_PAYLOAD> chunk{};
    if (xiDeStream(reply_body(), pq_rp_format(code), &count, std::span<char>(chunk)) < 0) {
      fail("the daemon's report could not be read");
      return -1;
    }
    text.append(chunk.data(), static_cast<std::size_t>(count));
    // The first reply gives the total size, every later one what is left.
    if (status_ <= 0 || (code == first_code && static_cast<int>(text.size()) >= status_)) break;
    code = more_code;
  }
  return 0;
}

int Session::history(std::string_view queue, int lines, std::string& text) {
  std::array<char, PQT_MAX_BODY> body{};
  const int n = xiEnStream(std::span<char>(body), pq_rq_format(PQD_RQ_HISTORY), queue, lines);
  if (n < 0) {
    fail("request too long for one message");
    return -1;
  }
  // A refused report still returns 0 here, so the status is tested separately below to turn it
  // into an error.
  if (report(PQD_RQ_HISTORY, PQD_RQ_QUEUE_LIST_MORE, text, std::string_view(body.data(), static_cast<std::size_t>(n))) < 0)
    return -1;
  if (status_ < 0) {
    fail(status_ == -2 ? "no such queue: " + std::string(queue) : "the daemon keeps no history (" + status_text(PQD_RQ_HISTORY, status_) + ")");
    return -1;
  }
  return 0;
}

int Session::connections(std::vector<ConnEntry>& list) {
  std::string text;
  if (report(PQD_RQ_CONN_LIST, PQD_RQ_CONN_LIST_MORE, text) < 0) return -1;
  std::vector<char> src(text.begin(), text.end());
  std::int32_t count = 0;
  // This first pass reads just the count, which sizes the arrays for the full pass. The upper
  // limit keeps a damaged count from asking for huge arrays.
  if (xiDeStream(std::span<char>(src), PQI_FMT_REPORT_COUNT, &count) < 0 || count < 0 || count > 10000) {
    fail("the daemon's connection list could not be read");
    return -1;
  }
  // Decode the whole list in one pass: count, then per connection its
  // offset, kind, node name and status text, then the size.
  std::string format = PQI_FMT_REPORT_COUNT;
  // Slot 0 takes the count, each connection takes two slots for offset and kind, and the last
  // takes the size. For 3 connections that is 8 slots: 0, then 1 to 6, then 7. Both arrays get
  // their full size now because outs is built from the addresses of their elements, which growing
  // them would invalidate.
  std::vector<std::int32_t> nums(2 * static_cast<std::size_t>(count) + 2);
  std::vector<char*> texts(2 * static_cast<std::size_t>(count), nullptr);
  std::vector<PqsOut> outs;
  outs.push_back(pqs_detail::out(&nums[0]));
  for (int i = 0; i < count; ++i) {
    // The format grows by one entry for every four outputs pushed, and the outputs must follow the
    // order of the fields in that entry.
    format += PQI_FMT_CONN_ENTRY;
    outs.push_back(pqs_detail::out(&nums[1 + 2 * i]));
    outs.push_back(pqs_detail::out(&nums[2 + 2 * i]));
    outs.push_back(pqs_detail::out(&texts[2 * i]));
    outs.push_back(pqs_detail::out(&texts[2 * i + 1]));
  }
  format += PQI_FMT_REPORT_COUNT;
  outs.push_back(pqs_detail::out(&nums.back()));
  // The full pass starts from a fresh copy of the report, with a closing zero added.
  src.assign(text.begin(), text.end());
  src.push_back('\0');
  if (xiDeStreamV(std::span<char>(src), format, outs) < 0) {
    fail("the daemon's connection list could not be read");
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    ConnEntry c;
    c.kind = nums[2 + 2 * i];
    c.node = texts[2 * i] ? texts[2 * i] : "";
    c.status = texts[2 * i + 1] ? texts[2 * i + 1] : "";
    list.push_back(c);
  }
  return 0;
}

// Hands over a plot in four stages on one connection: create a build file, write the data in
// blocks, close the file, then queue it as a job. Only the create and the submit name the queue,
// and no request names the file, so the stages must run in this order without another submission
// in between. Empty data is turned away before the first request, when the daemon holds nothing to
// clean up. The argument job is set only when the job was queued.
int Session::submit(std::string_view queue, std::string_view path, std::span<const char> data, const Submission& s,
                    int& job) {
  if (data.empty()) {
    fail("plot file " + std::string(path) + " is empty");
    return -1;
  }

  // Create the build file; a leftover build of an earlier daemon run may
  // hold the name, and the next create takes the next number.
  // A daemon whose files for clients are all in use is asked again until
  // one is free, for as long as one request may wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(opt_.timeout > 0 ? opt_.timeout : 60);
  // Only a name already taken (-4) counts as an attempt. Waiting for a free file does not use one
  // up and is bounded by give_up instead. After ten taken names the status is still -4, and the
  // check below the loop reports it.
  for (int attempt = 0; attempt < 10;) {
    if (command_with(PQD_RQ_CREATE_JOB, queue, kCreateNew, 0) < 0) return -1;
    if (status_ == kTooManyFiles && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    if (status_ != -4) break;
    ++attempt;
  }
  if (status_ < 0) {
    fail(status_text(PQD_RQ_CREATE_JOB, status_) + ": " + std::string(queue));
    return status_;
  }

  // Gives up a build that is still open, asking the daemon to delete it. The close request can set
  // an error of its own, so the first cause is put back afterwards.
  auto abandon = [&](const std::string& why) {
    fail(why);
    (void)command_with(PQD_RQ_CLOSE_JOB, kCloseDelete);
    error_ = why;
    return -1;
  };

  // The offset counts bytes while b counts 512-byte blocks, so they advance by 3,584 and 7
  // together. For 8,000 bytes the writes start at blocks 0, 7 and 14, and the last one carries the
  // remaining 832 bytes.
  for (std::size_t off = 0, b = 0; off < data.size(); off += kWriteBytes, b += kBlocksPerWrite) {
    const auto len = static_cast<int>(std::min<std::size_t>(kWriteBytes, data.size() - off));
    const int r = command_with(PQD_RQ_WRITE_BLOCK, static_cast<int>(b), len,
                               std::span<const char>(data.data() + off, static_cast<std::size_t>(len)));
    // Nothing was sent in this case, so the link still works and the build file can be deleted.
    // Any other negative result comes from the exchange itself, and no further request is tried.
    if (r == kEncodeFailed) return abandon("cannot encode a block of " + std::string(path));
    if (r < 0) return -1;
    if (status_ < 0) return abandon(status_text(PQD_RQ_WRITE_BLOCK, status_) + " (" + std::string(path) + ")");
  }

  // The file has to be closed before the submit, which the daemon answers with -2 while the build
  // file is still open.
  if (command_with(PQD_RQ_CLOSE_JOB, kCloseKeep) < 0) return -1;
  if (status_ < 0) {
    fail(status_text(PQD_RQ_CLOSE_JOB, status_));
    return status_;
  }

  // Name and text travel as fixed-width fields: a name beyond 16 bytes or a text beyond 44 is cut
  // without an error.
  const auto name = block<16>(s.name);
  const auto text = block<44>(s.text);
  if (command_with(PQD_RQ_SUBMIT, queue, std::span<const char>(name), std::span<const char>(text), s.media,
                   s.priority, s.copies, s.state) < 0)
    return -1;
  if (status_ < 0) {
    fail(status_text(PQD_RQ_SUBMIT, status_) + ": " + std::string(queue));
    // A build file that could not be queued is not left behind.
    (void)command(PQD_RQ_DROP_JOB, {});
    return status_;
  }
  // A status that is not negative is the number the daemon gave the new job.
  job = status_;
  return 0;
}

// The name is sent along with the changes, so a caller that only wants a new state must pass the
// job's present name, as run_action does.
int Session::modify_job(std::string_view queue, std::string_view name, int job, int media, int copies, int state,
                        int priority) {
  return checked(PQD_RQ_MODIFY_JOB, queue, queue, name, job, media, copies, state, priority);
}

// The source queue is the one named in the error text, even when the status is about the target.
int Session::move_job(std::string_view from, std::string_view to, int job) {
  return checked(PQD_RQ_MOVE_JOB, from, from, to, job);
}

// This request takes the job number as digits in a zero-filled field, where modify_job() and
// move_job() send it as an integer.
int Session::delete_job(std::string_view queue, int job) {
  const auto number = block<PQI_SHORT_WIDTH>(std::to_string(job));
  return checked(PQD_RQ_DELETE_JOB, queue, queue, std::span<const char>(number));
}

int Session::purge_queue(std::string_view queue) { return checked(PQD_RQ_PURGE_QUEUE, queue, queue); }

int Session::delete_queue(std::string_view queue) { return checked(PQD_RQ_DELETE_QUEUE, queue, queue); }

int Session::add_queue(const QinfoRecord& def) { return send_queue_def(PQD_RQ_ADD_QUEUE, field(def.plrid), def); }

int Session::modify_queue(std::string_view name, const QinfoRecord& def) {
  return send_queue_def(PQD_RQ_MODIFY_QUEUE, name, def);
}

// Shared by add_queue() and modify_queue(). Only the encoded definition is sent; name serves the
// error texts alone, so the daemon learns which queue is meant from def. A negative status becomes
// -1, as in checked().
int Session::send_queue_def(int code, std::string_view name, const QinfoRecord& def) {
  std::array<char, PQT_MAX_BODY> buf{};
  const int n = pqi_encode_queue_def(std::span<char>(buf), def);
  if (n < 0) {
    fail("the definition of " + std::string(name) + " does not fit one message");
    return -1;
  }
  if (command(code, std::string_view(buf.data(), static_cast<std::size_t>(n))) < 0) return -1;
  if (status_ < 0) {
    fail(status_text(code, status_) + ": " + std::string(name));
    return -1;
  }
  return 0;
}

// Name and job number go out as fixed-width blocks, so an empty string is sent as all zeros, the
// same form queue_jobs() uses for its empty filter.
int Session::set_filter(std::string_view queue, std::string_view name, std::string_view job, int media,
                        int priority) {
  const auto n16 = block<PQI_JOBNAME_WIDTH>(name);
  const auto n4 = block<PQI_SHORT_WIDTH>(job);
  return checked(PQD_RQ_SET_FILTER, queue, queue, std::span<const char>(n16), std::span<const char>(n4), media,
                 priority);
}

int Session::hold_queue(std::string_view queue, bool hold) {
  return checked(PQD_RQ_HOLD_QUEUE, queue, queue, hold ? 1 : 0);
}

int Session::set_outdir(std::string_view dir) { return checked(PQD_RQ_SET_OUTDIR, "", dir); }

int Session::set_msgln(std::string_view text) { return checked(PQD_RQ_SET_MSGLN, "", text); }

int Session::start_despooler(std::string_view queue) { return checked(PQD_RQ_START_DSP, queue, queue); }

// The stop word is passed through unchanged; its bits are the caller's to combine.
int Session::stop_despooler(std::string_view queue, int stop_word) {
  return checked(PQD_RQ_STOP_DSP, queue, queue, stop_word);
}

int Session::release(std::string_view queue) { return checked(PQD_RQ_RELEASE, queue, queue); }

int Session::resume(std::string_view queue, int how) { return checked(PQD_RQ_DSP_RESUME, queue, queue, how); }

int Session::shutdown() { return checked(PQD_RQ_SHUTDOWN, ""); }

// The same number means different things for different requests, so the lookup runs from the
// specific to the general: a row for this code and status, then a refusal for want of rights, then
// a failed save, then the shared meanings of -1 and -2, and last the bare number.
std::string status_text(int code, int status) {
  struct Row {
    int code, status;
    const char* text;
  };
  static constexpr Row rows[] = {
      {PQD_RQ_START_DSP, -1, "the despooler program could not be started"},
      {PQD_RQ_START_DSP, -2, "a despooler is already running for this queue"},
      {PQD_RQ_START_DSP, -3, "the despooler program does not exist (check dspnm and KORD_PLOT_DIR)"},
      {PQD_RQ_STOP_DSP, -1, "no such queue"},
      {PQD_RQ_STOP_DSP, -2, "no despooler is connected for this queue"},
      {PQD_RQ_STOP_DSP, -3, "the stop message could not be sent to the despooler"},
      {PQD_RQ_STOP_DSP, -4, "the despooler process could not be terminated"},
      {PQD_RQ_STOP_DSP, -5, "repeated kill without a despooler connection"},
      {PQD_RQ_CREATE_JOB, -100, "a file is already open on this connection"},
      {PQD_RQ_CREATE_JOB, kTooManyFiles, "the daemon has as many submissions in progress as it takes at once; try again"},
      {PQD_RQ_CLOSE_JOB, -101, "no file is open"},
      {PQD_RQ_SUBMIT, -1, "no build file to submit"},
      {PQD_RQ_SUBMIT, -2, "the build file is still open"},
      {PQD_RQ_SUBMIT, -3, "no such queue, or no job number left"},
      {PQD_RQ_SUBMIT, -4, "the build file could not be opened"},
      {PQD_RQ_SUBMIT, -5, "the job header could not be written"},
      {PQD_RQ_SUBMIT, -7, "the build file could not be renamed to its job file"},
      {PQD_RQ_FIRST_JOB, -2, "no such queue"},
      {PQD_RQ_MODIFY_JOB, -1, "no such job, or the job is being produced"},
      {PQD_RQ_MODIFY_JOB, -2, "the job file could not be opened"},
      {PQD_RQ_MOVE_JOB, -1, "no such target queue"},
      {PQD_RQ_MOVE_JOB, -2, "no such job in the source queue"},
      {PQD_RQ_MOVE_JOB, -3, "the job is being produced"},
      {PQD_RQ_MOVE_JOB, -4, "the job's path could not be formed"},
      {PQD_RQ_MOVE_JOB, -5, "the job file could not be renamed"},
      {PQD_RQ_DELETE_JOB, -1, "no such job, or the job is being produced"},
      {PQD_RQ_DELETE_JOB, -2, "the job is being produced"},
      {PQD_RQ_PURGE_QUEUE, -2, "stopped at a job that is being produced"},
      {PQD_RQ_MODIFY_QUEUE, -1, "no such queue, or its despooler is running"},
      {PQD_RQ_DELETE_QUEUE, -1, "no such queue, or it still has jobs or a despooler"},
      {PQD_RQ_SET_FILTER, -1, "no such queue"},
  };
  // Rows must be tried before the shared meanings: -2 to a purge means that it stopped at a job
  // being produced, while the general text would claim that the daemon has no queues.
  for (const Row& r : rows)
    if (r.code == code && r.status == status) return r.text;
  if (const char* refused = pqd_refusal_text(status)) return refused;
  if (status == PQ_STATUS_NOT_SAVED) return "the daemon could not save the change to its files (see its log)";
  if (status == -1 || status == -2) {
    // Only requests for which -1 and -2 carry these shared meanings belong here; for others the
    // plain number is shown instead of a wrong reason.
    if (code == PQD_RQ_QUEUE_INFO || code == PQD_RQ_HOLD_QUEUE || code == PQD_RQ_RELEASE ||
        code == PQD_RQ_DSP_RESUME || code == PQD_RQ_START_DSP || code == PQD_RQ_PURGE_QUEUE ||
        code == PQD_RQ_DELETE_QUEUE || code == PQD_RQ_CREATE_JOB)
      return status == -2 ? "the daemon has no queues" : "no such queue";
  }
  return "the daemon answered " + std::to_string(status);
}

}  // namespace kpq
