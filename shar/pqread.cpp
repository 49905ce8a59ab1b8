// Reader of plot.queues: the field table, the line parser, the record lister
// (pqget_qnam) and the reader of one queue definition (pqread).
#include "shar/pqread.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>

#include "shar/pqwrt.h"
#include "syss/cfi.h"
#include "syss/env.h"
#include "syss/mach.h"

PqFileState pqfile;

namespace {

constexpr int kQueueFileType = 5000;  // no type, no default extension


const QiField kFields[] = {
    QiField{"plrid", "PLRID", QiClass::require, "", 0, 132, offsetof(qinfo, plrid), true},
    QiField{"integrity_id", "INTEGRITY_ID", QiClass::require, "", 0, 132, offsetof(qinfo, integrity_id), true},
    QiField{"dspnm", "DSPNM", QiClass::require, "", 0, 132, offsetof(qinfo, dspnm), false},
    QiField{"pltven", "PLTVEN", QiClass::require, "", 0, 132, offsetof(qinfo, pltven), false},
    QiField{"type", "TYPE", QiClass::dflt, "P", 0, 132, offsetof(qinfo, type), false},
    QiField{"cntlr", "CNTLR", QiClass::dflt, "", 0, 132, offsetof(qinfo, cntlr), false},
    QiField{"model", "MODEL", QiClass::dflt, "", 0, 132, offsetof(qinfo, model), true},
    QiField{"switches", "SWITCHES", QiClass::dflt, "", 0, 132, offsetof(qinfo, switches), false},
    QiField{"media", "MEDIA", QiClass::dflt, "C", 0, 132, offsetof(qinfo, media), false},
    QiField{"outmod", "OUTMOD", QiClass::depend, "1", 0, 4, offsetof(qinfo, outmod), true},
    QiField{"comln", "COMLN", QiClass::depend, "", 0, 132, offsetof(qinfo, comln), false},
    QiField{"quenam", "QUENAM", QiClass::depend, "", 0, 132, offsetof(qinfo, quenam), true},
    QiField{"outdir", "OUTDIR", QiClass::depend, "", 0, 132, offsetof(qinfo, outdir), false},
    QiField{"msgint", "MSGINT", QiClass::dflt, "", 0, 4, offsetof(qinfo, msgint), true},
    QiField{"msgln", "MSGLN", QiClass::dflt, "", 0, 132, offsetof(qinfo, msgln), false},
    QiField{"jobnam", "JOBNAM", QiClass::dflt, "", 0, 16, offsetof(qinfo, jobnam), false},
    QiField{"jobid", "JOBID", QiClass::dflt, "", 0, 4, offsetof(qinfo, jobid), true},
    QiField{"npens", "NPENS", QiClass::depend, "", QINFO_UNSET, 0, offsetof(qinfo, npens), false},
    QiField{"dxbet", "DXBET", QiClass::depend, "", QINFO_UNSET, 0, offsetof(qinfo, dxbet), false},
    QiField{"idens", "IDENS", QiClass::dflt, "", 1600, 0, offsetof(qinfo, idens), false},
    QiField{"hmax", "HMAX", QiClass::dflt, "", 0, 0, offsetof(qinfo, hmax), false},
    QiField{"vmax", "VMAX", QiClass::dflt, "", 0, 0, offsetof(qinfo, vmax), false},
    QiField{"stpsz", "STPSZ", QiClass::dflt, "", 0, 0, offsetof(qinfo, stpsz), false},
    QiField{"optlv", "OPTLV", QiClass::dflt, "", 0, 0, offsetof(qinfo, optlv), false},
    QiField{"jobmedia", "JOBMEDIA", QiClass::dflt, "", 0, 0, offsetof(qinfo, jobmedia), false},
    QiField{"priority", "PRIORITY", QiClass::dflt, "", 0, 0, offsetof(qinfo, priority), false},
};
static_assert(std::size(kFields) == QINFO_TEXT_FIELDS + QINFO_NUM_FIELDS);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal conversion of a digit-only value; values beyond the 32-bit range
// saturate instead of wrapping.
std::int32_t to_int(std::string_view s) {
  long long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

// One line as the record parser sees it: name folded to lower case and value
// folded to upper case, both trimmed, the value cut at a control character as
// the writer cuts it. False for a comment, a line without "="
// or with an empty name or value (reject set then, except for comments).
bool split_line(std::string_view line, std::string& name, std::string& value, bool& reject) {
  reject = false;
  if (!line.empty() && line.front() == '#') return false;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) {
    reject = true;
    return false;
  }
  std::string_view n = trim(line.substr(0, eq));
  std::string_view v = line.substr(eq + 1);
  if (const auto caret = v.find('^'); caret != std::string_view::npos) v = v.substr(0, caret);
  v = trim(pq_line_safe(trim(v)));
  if (n.empty() || v.empty()) {
    reject = true;
    return false;
  }
  name.assign(n);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  value.assign(v);
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

bool is_record_end(std::string_view line) { return !line.empty() && line.front() == '-'; }

// Reads the next line of a text channel. False at the end of the file or on
// an error (status then holds it).
bool next_line(int channel, std::string& line, int& status) {
  std::array<char, CFI_TEXT_RECORD + 1> buf{};
  int len = 0;
  fm1110(channel, len, buf, status);
  if (status < 0) return false;
  if (len < 0) len = 0;
  if (len > CFI_TEXT_RECORD) len = CFI_TEXT_RECORD;
  line.assign(buf.data(), static_cast<std::size_t>(len));
  return true;
}

void close_channel(int& channel) {
  int st = 0;
  if (channel >= 0) fm1400(channel, 0, st);
  channel = -1;
}

}  // namespace

std::span<const QiField> qinfo_fields() { return kFields; }

std::span<char> qinfo_text(qinfo& q, int field) {
  const QiField& f = kFields[field];
  return std::span<char>(reinterpret_cast<char*>(&q) + f.offset, f.width);
}

std::span<const char> qinfo_text(const qinfo& q, int field) {
  const QiField& f = kFields[field];
  return std::span<const char>(reinterpret_cast<const char*>(&q) + f.offset, f.width);
}

std::int32_t& qinfo_number(qinfo& q, int field) {
  return *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(&q) + kFields[field].offset);
}

std::int32_t qinfo_number(const qinfo& q, int field) {
  std::int32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(&q) + kFields[field].offset, sizeof v);
  return v;
}

std::string_view qinfo_view(const qinfo& q, int field) {
  const auto t = qinfo_text(q, field);
  std::size_t n = 0;
  while (n < t.size() && t[n] != '\0') ++n;
  return std::string_view(t.data(), n);
}

void qinfo_set_text(qinfo& q, int field, std::string_view value) {
  auto t = qinfo_text(q, field);
  const std::size_t cap = t.size() <= 16 ? t.size() : t.size() - 1;
  const std::size_t n = std::min(value.size(), cap);
  std::fill(t.begin(), t.end(), '\0');
  std::copy_n(value.begin(), n, t.begin());
}

qinfo qinfo_defaults() {
  qinfo q{};
  for (int i = 0; i < QINFO_TEXT_FIELDS + QINFO_NUM_FIELDS; ++i) {
    if (kFields[i].width > 0)
      qinfo_set_text(q, i, kFields[i].text_dflt);
    else
      qinfo_number(q, i) = kFields[i].num_dflt;
  }
  q.status = 0;
  return q;
}

int qinfo_queue_number(const qinfo& q) {
  int v = 0;
  std::size_t i = 0;
  while (i < 4 && q.integrity_id[i] == ' ') ++i;
  for (; i < 4 && q.integrity_id[i] >= '0' && q.integrity_id[i] <= '9'; ++i)
    v = v * 10 + (q.integrity_id[i] - '0');
  return v;
}

void pq_get_env() {
  if (const char* d = ENV_translate_variable("KORD_PLOTQ_DIR")) pqfile.qdir = d;
}

bool pq_queue_path(std::string_view name, std::string& path) {
  const CountedString dir = make_counted(pqfile.qdir);
  const CountedString nm = make_counted(name);
  CountedString spec;
  int st = 0;
  fm1860(dir, kQueueFileType, nm, spec, st);
  if (st < 0) return false;
  path = counted_str(spec);
  return true;
}

void pq_parse_line(std::string_view line, qinfo& work) {
  work.status = QI_OK;
  std::string name, value;
  bool reject = false;
  if (!split_line(line, name, value, reject)) {
    if (reject) work.status = QI_BAD_LINE;
    return;
  }
  for (int i = 0; i < QINFO_TEXT_FIELDS + QINFO_NUM_FIELDS; ++i) {
    const QiField& f = kFields[i];
    if (name != f.name) continue;
    const bool numeric = all_digits(value) && !f.always_text;
    if (numeric && f.width == 0) {
      qinfo_number(work, i) = to_int(value);
      return;
    }
    if (!numeric && f.width > 0) {
      // Cut to the field, never beyond it; blanks the cut leaves at the end go
      // too, as they would when the saved line is read again.
      const std::size_t cap = f.width <= 16 ? f.width : f.width - 1;
      qinfo_set_text(work, i, trim(std::string_view(value).substr(0, cap)));
      return;
    }
    break;  // the name has no field of this kind
  }
  work.status = QI_UNKNOWN_NAME;
}

void pqget_qnam(const int& channel, std::vector<PqNameEntry>& list, int& status) {
  list.clear();
  status = 0;
  PqNameEntry cur;
  bool have_name = false, have_number = false;
  std::string line, name, value;
  int st = 0;
  while (next_line(channel, line, st)) {
    if (is_record_end(line)) {
      if (!have_name) cur.name = "  ";
      if (!have_number) cur.number = "  ";
      list.push_back(cur);
      cur = PqNameEntry{};
      have_name = have_number = false;
      continue;
    }
    bool reject = false;
    if (!split_line(line, name, value, reject)) continue;
    if (name == "plrid") {
      cur.name = value.substr(0, 32);
      have_name = true;
    } else if (name == "integrity_id") {
      cur.number = value.substr(0, 34);
      have_number = true;
    } else if (name == "optlv" && all_digits(value)) {
      cur.optlv = to_int(value);
    }
  }
  if (st != CFI_END_OF_FILE) status = st;
}

void pqread(std::string& name, const int& position, qinfo& q) {
  std::string path;
  if (!pq_queue_path(PQ_QUEUES_FILE, path)) {
    q.status = QI_NO_PATH;
    return;
  }
  int ch = -1;
  const CountedString spec = make_counted(path);
  fm1010(spec, 1, kQueueFileType, ch);
  if (ch < 0) {
    q.status = QI_NO_OPEN;
    return;
  }
  int size = 0, st = 0;
  fm1440(ch, 6, size, st);
  if (st < 0 || size == 0) {
    close_channel(ch);
    q.status = QI_EMPTY;
    return;
  }

  // Which record: by name or by position.
  fm1320(ch, st);
  std::vector<PqNameEntry> list;
  pqget_qnam(ch, list, st);
  std::size_t index = 0;
  if (position <= 0) {
    std::string n(trim(name));
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    name = n;
    auto it = std::find_if(list.begin(), list.end(), [&](const PqNameEntry& e) { return e.name == n; });
    if (it == list.end()) {
      close_channel(ch);
      q.status = QI_NOT_FOUND;
      return;
    }
    index = static_cast<std::size_t>(it - list.begin());
  } else {
    if (static_cast<std::size_t>(position) > list.size()) {
      close_channel(ch);
      q.status = QI_BEYOND;
      return;
    }
    index = static_cast<std::size_t>(position - 1);
  }

  // Skip the records before it, then parse its lines into a working copy
  // that starts at every field's default.
  fm1320(ch, st);
  std::string line;
  std::size_t seen = 0;
  while (seen < index && next_line(ch, line, st))
    if (is_record_end(line)) ++seen;
  qinfo work = qinfo_defaults();
  while (next_line(ch, line, st) && !is_record_end(line)) pq_parse_line(line, work);
  close_channel(ch);

  std::string field, problem;
  (void)pq_complete(work, field, problem);
  q = work;
}

int pq_complete(qinfo& work, std::string& field, std::string& problem) {
  field.clear();
  problem.clear();
  auto refuse = [&](const char* name, const std::string& what) {
    field = name;
    problem = what;
    work.status = QI_REQUIRED;
    return QI_REQUIRED;
  };
  for (int i = 0; i < QINFO_TEXT_FIELDS; ++i)
    if (kFields[i].cls == QiClass::require && qinfo_view(work, i).empty())
      return refuse(kFields[i].name, "missing; every queue needs it");
  if (qi_view(work.dspnm) == "KORD925") qi_set(work.outmod, " ");
  if (work.npens == QINFO_UNSET) work.npens = work.pltven[0] == 'G' ? 24 : 8;
  if (work.dxbet == QINFO_UNSET) work.dxbet = work.media[0] == 'C' ? 0 : 255;

  const std::string_view om = trim(qi_view(work.outmod));
  int m = 0;
  for (char c : om) {
    if (c < '0' || c > '9') break;
    m = m * 10 + (c - '0');
  }
  const std::string mode = "output mode " + std::to_string(m);
  const int mach = MACH_ask_local_machine();
  const bool device_mode = m == 1 || m == 4 || m == 6 || m == 7;
  if (device_mode && (mach == 14 || mach == 15)) return refuse("outmod", mode + " is not allowed on this host");
  if (device_mode && qi_view(work.comln).empty()) return refuse("comln", "missing; " + mode + " needs the device");
  if ((m == 2 || m == 5) && qi_view(work.quenam).empty())
    return refuse("quenam", "missing; " + mode + " needs the spooler queue");
  if ((m == 3 || m == 4 || m == 5 || m == 7) && qi_view(work.outdir).empty())
    return refuse("outdir", "missing; " + mode + " needs the output directory");
  return work.status;
}

std::string qinfo_status_text(int status) {
  switch (status) {
    case QI_OK: return "success";
    case QI_BAD_LINE: return "its last line has no name or no value";
    case QI_UNKNOWN_NAME: return "its last line names no field";
    case QI_NOT_FOUND: return "the queue's name is not found in plot.queues";
    case QI_BEYOND: return "there is no record at that position in plot.queues";
    case QI_NO_OPEN: return "plot.queues cannot be opened for reading";
    case QI_EMPTY: return "plot.queues is empty";
    case QI_DIR_SEARCH: return "the queue directory cannot be searched for job files";
    case QI_OPEN_FAIL: return "plot.queues or a job file cannot be opened";
    case QI_NO_PATH: return "the path of plot.queues cannot be formed";
    case QI_WRITE_FAIL: return "writing plot.queues failed";
    case QI_CLOSE_FAIL: return "closing plot.queues failed";
    case QI_NO_NUMBER: return "the queue's record in plot.queues has no queue number";
    case QI_REQUIRED: return "a required field is empty or the output mode's fields are missing";
    default: return "status " + std::to_string(status);
  }
}
