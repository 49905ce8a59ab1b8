// The despooler's dialogue with the queue daemon (log-on, queue record, queue
// fields, next job, go-on check), and its console form in standalone mode.
#include "plot/plotter/pqattach.h"

#include <cstdio>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfix.h"
#include "plot/plotter/plotlog.h"
#include "shar/pqi.h"
#include "shar/pqi_d.h"
#include "shar/pqi_records.h"
#include "shar/tcif.h"
#include "syss/args.h"

namespace {

// The queue fields the despooler reads: number, console label, where the field
// lies in the record and how wide it is (0 for an integer).
struct PdField {
  int number;
  const char* label;
  std::size_t offset;
  int width;
};

#define PD_TEXT(n, label, member) \
  PdField{n, label, offsetof(QinfoRecord, member), static_cast<int>(sizeof(QinfoRecord::member))}
#define PD_INT(n, label, member) PdField{n, label, offsetof(QinfoRecord, member), 0}

constexpr PdField kFields[] = {
    PD_TEXT(PQF_SWITCHES, "switches", switches),
    PD_TEXT(PQF_MODEL, "model", model),
    PD_INT(PQF_HMAX, "horizontal max", hmax),
    PD_INT(PQF_VMAX, "vertical max", vmax),
    PD_INT(PQF_STPSZ, "steps per inch", stpsz),
    PD_INT(PQF_OPTLV, "optimization level", optlv),
    PD_INT(PQF_DXBET, "distance between plots", dxbet),
    PD_TEXT(PQF_COMLN, "plotter com line", comln),
    PD_TEXT(PQF_MSGLN, "message com line", msgln),
    PD_TEXT(PQF_OUTMOD, "output mode", outmod),
    PD_TEXT(PQF_QUENAM, "queue name", quenam),
    PD_TEXT(PQF_OUTDIR, "output directory", outdir),
};

#undef PD_TEXT
#undef PD_INT

[[nodiscard]] const PdField* find_field(int number) {
  for (const PdField& f : kFields)
    if (f.number == number) return &f;
  return nullptr;
}

[[nodiscard]] const char* field_base(const PdField& f) {
  return reinterpret_cast<const char*>(&despooler.attach.qinfo) + f.offset;
}

// A standalone answer read as a decimal integer; false when it does not parse.
[[nodiscard]] bool parse_int(const std::string& word, int& value) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return false;
  value = static_cast<int>(v);
  return true;
}

// Reads a standalone integer answer; returns false (dest unchanged) when the
// console gave nothing usable. `eof` is set at the end of the input.
bool prompt_int(const char* label, int& dest, bool* eof = nullptr) {
  std::string word = pd_prompt(label);
  if (eof != nullptr) *eof = std::feof(stdin) != 0 && word.empty();
  return parse_int(word, dest);
}

// Stores a text at dest + offset, at most length characters, NUL-filled to length.
void store_text(std::span<char> dest, int offset, int length, std::string_view text) {
  if (offset < 0 || length <= 0) return;
  for (int i = 0; i < length; ++i) {
    const std::size_t d = static_cast<std::size_t>(offset) + static_cast<std::size_t>(i);
    if (d >= dest.size()) break;
    dest[d] = static_cast<std::size_t>(i) < text.size() ? text[static_cast<std::size_t>(i)] : '\0';
  }
}

// --- network side (the queue protocol client) ---

int net_init() { return tc_init(); }

void net_login(std::array<char, PD_QNAME_LEN>& queue_name, int& status) {
  queue_name.fill('\0');
  pqd_login_despooler(std::span<char>(queue_name), status);
}

void net_logout() { (void)xiPQI__Logout(0); }

void net_get_queue(int& status) { pqd_ftn_get_queue(despooler.job_loop.mes322.data(), despooler.attach.qinfo, despooler.attach.qustat, status); }

void net_request(const int& copies_done, PdJobRequest& job, int& answer) {
  JobRequestRecord r{};
  pqd_ftn_request(copies_done, r, answer);
  if (answer != PQ_ANSWER_NEW_JOB && answer != PQ_ANSWER_COPY) return;
  job = PdJobRequest{};
  std::memcpy(job.jobid.data(), r.job_id, PD_JOBID_LEN);
  std::memcpy(job.jobnam.data(), r.job_name, PD_JOBNAME_LEN);
  job.copies = r.copies;
  // The path always ends in a NUL within the record.
  std::memcpy(job.fname.data(), r.file_name, PD_FNAME_LEN - 1);
  job.fnlen = static_cast<int>(strnlen(job.fname.data(), job.fname.size()));
}

int net_check() { return PQD_abck(); }

}  // namespace

bool pd_stand_alone() {
  if (despooler.attach.standalone < 0) {
    int status = 0;
    (void)ARG_get_switch("quartzfoxjumped", 3, status);
    despooler.attach.standalone = (status == 0 || status == 1) ? 1 : 0;
  }
  return despooler.attach.standalone == 1;
}

std::string pd_prompt(const char* label) {
  std::printf("%-*s:", 25, label);
  std::fflush(stdout);
  // One line of at most 79 characters; the rest of a longer line is dropped.
  std::string line;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    if (line.size() < 79) line.push_back(static_cast<char>(c));
  }
  const std::size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const std::size_t e = line.find_first_of(" \t\r", b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

void pdinit(const int& /*ignored*/, int& status) {
  if (net_init() != 0) {
    std::fprintf(stderr, "Unable to initialize TCP/IP\n");
    std::exit(1);
  }
  if (pd_stand_alone()) {
    std::printf("despooler running standalone.\n");
    std::fflush(stdout);
  }
  status = 0;
}

void pdlogn(std::array<char, PD_QNAME_LEN>& queue_name, int& status) {
  if (pd_stand_alone()) {
    queue_name.fill('\0');
    std::memcpy(queue_name.data(), "standalone", 10);
    status = 0;
    return;
  }
  net_login(queue_name, status);
}

void pqexit() {
  if (pd_stand_alone()) {
    std::printf("standalone despooler finished!\n");
    std::fflush(stdout);
    return;
  }
  net_logout();
}

void pdloff() { pqexit(); }

void pq000(const int& /*ignored*/, int& status) {
  if (pd_stand_alone()) return;
  despooler.attach.qinfo = QinfoRecord{};
  despooler.attach.qustat = QustatRecord{};
  net_get_queue(status);
}

void pq001(const int& /*ignored1*/, const int& /*ignored2*/, const int& field, const int& length,
           std::span<char> dest, const int& offset, const int& /*direction*/, int& /*status*/) {
  const PdField* f = find_field(field);
  if (f == nullptr || f->width == 0) return;
  if (pd_stand_alone()) {
    const std::string word = pd_prompt(f->label);
    if (!word.empty()) store_text(dest, offset, length, std::string_view(word).substr(0, static_cast<std::size_t>(std::max(length, 0))));
    return;
  }
  const char* base = field_base(*f);
  std::string_view text(base, static_cast<std::size_t>(f->width));
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  store_text(dest, offset, length, text);
}

void pq001(const int& /*ignored1*/, const int& /*ignored2*/, const int& field, const int& /*length*/,
           int& dest, const int& /*offset*/, const int& /*direction*/, int& /*status*/) {
  const PdField* f = find_field(field);
  if (f == nullptr || f->width != 0) return;
  if (pd_stand_alone()) {
    (void)prompt_int(f->label, dest);
    return;
  }
  std::int32_t v = 0;
  std::memcpy(&v, field_base(*f), sizeof v);
  dest = v;
}

void pq302(const int& ignored1, const int& ignored2, const int& field, const int& length,
           int& dest, const int& direction, int& status) {
  if (field != PQF_OPTLV && field != PQF_DXBET) return;
  const int zero = 0;
  pq001(ignored1, ignored2, field, length, dest, zero, direction, status);
}

void plot_ftn_get_log(const int& length, std::span<char> dest, const int& /*ignored*/, int& status) {
  const int zero = 0;
  int st = 0;
  pq001(zero, zero, PQF_MSGLN, length, dest, zero, zero, st);
  status = 0;
}

void pdreq(const int& copies_done, PdJobRequest& job, int& answer) {
  if (!pd_stand_alone()) {
    net_request(copies_done, job, answer);
    despooler.attach.last_answer = answer;
    return;
  }
  int id = 0;
  bool eof = false;
  (void)prompt_int("jobid", id, &eof);
  // The end of the console input ends the run as -1 does; otherwise the same
  // job would be asked for forever.
  if (id < 0 || eof) {
    answer = PQ_ANSWER_END;
    return;
  }
  answer = PQ_ANSWER_NEW_JOB;
  job = PdJobRequest{};
  char idtext[16];
  std::snprintf(idtext, sizeof idtext, "%4.4d", id);
  std::memcpy(job.jobid.data(), idtext, PD_JOBID_LEN);
  const std::string name = pd_prompt("jobname");
  store_text(job.jobnam, 0, PD_JOBNAME_LEN, std::string_view(name).substr(0, PD_JOBNAME_LEN));
  job.copies = 1;
  const std::string file = pd_prompt("generic plot file");
  store_text(job.fname, 0, PD_FNAME_LEN - 1, std::string_view(file).substr(0, PD_FNAME_LEN - 1));
  job.fnlen = static_cast<int>(std::strlen(job.fname.data()));
}

void pq303() {
  // The queue name in groups of four characters, up to the first group that
  // holds only blanks and NULs (at most 16 characters).
  std::string name;
  const auto& q = despooler.job_loop.mes322;
  for (std::size_t g = 0; g < 16; g += 4) {
    bool blank = true;
    for (std::size_t i = g; i < g + 4; ++i)
      if (q[i] != ' ' && q[i] != '\0') blank = false;
    if (blank) break;
    for (std::size_t i = g; i < g + 4; ++i) name.push_back(q[i]);
  }
  // A short last group ("AB" of "AB\0\0") is trimmed too: the message never
  // carries the NULs or blanks that pad the queue name.
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  std::string msg = "**** " + name + " HAS BEEN INTERRUPTED";
  if (msg.size() > 77) msg.resize(77);
  pq301(static_cast<int>(msg.size()), msg.data());
}


void pq322(int& status) {
  status = 0;
  if (despooler.attach.test_answer != nullptr) {
    despooler.attach.abort = despooler.attach.test_answer();
  } else {
    if (pd_stand_alone()) return;
    despooler.attach.abort = net_check();
  }
  if (despooler.attach.abort > 1) pq303();
}
