// Reader of plot.queues: the field table, the line parser, the parser of a
// whole file in one pass with the line of every problem, the record lister
// (pqget_qnam) and the reader of one queue definition (pqread).
#include "shar/pqread.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "shar/pqwrt.h"
#include "syss/cfi.h"
#include "syss/env.h"
#include "syss/mach.h"
#include "syss/os_file.h"

// Turns the text of plot.queues into queue definitions and collects problems with their line
// numbers. The text goes from pq_read_queues to pq_parse_queues, which hands its lines to
// pq_parse_field and closes a record at a hyphen line; pq_complete then fills derived defaults and
// checks the whole record before its name and number are compared with earlier ones. pqread runs
// this full pass on each call and picks one record by name or position, while pqget_qnam lists
// records from an open channel without those checks. Both paths cut lines with split_line, so they
// agree on what a setting is. The directory in pqfile is kept between calls, so pq_get_env has to
// run before a path is formed if the environment is to decide it.
PqFileState pqfile;

namespace {

constexpr int kQueueFileType = 5000;  // no type, no default extension

// Row order matters: the text rows come first because pq_complete walks only the first
// QINFO_TEXT_FIELDS rows, and rows 0 and 1 must stay plrid and integrity_id because they are
// addressed by number. A width above 0 is the byte width of a text field; width 0 marks a 32-bit
// number, whose default is the number column. Names in the first column must be lower case, as
// split_line folds what it reads.
const QiField kFields[] = {
    QiField{"plrid", "PLRID", QiClass::require, "", 0, 132, offsetof(qinfo, plrid)},
    QiField{"integrity_id", "INTEGRITY_ID", QiClass::require, "", 0, 132, offsetof(qinfo, integrity_id)},
    QiField{"dspnm", "DSPNM", QiClass::require, "", 0, 132, offsetof(qinfo, dspnm)},
    QiField{"pltven", "PLTVEN", QiClass::require, "", 0, 132, offsetof(qinfo, pltven)},
    QiField{"type", "TYPE", QiClass::dflt, "P", 0, 132, offsetof(qinfo, type)},
    QiField{"cntlr", "CNTLR", QiClass::dflt, "", 0, 132, offsetof(qinfo, cntlr)},
    QiField{"model", "MODEL", QiClass::dflt, "", 0, 132, offsetof(qinfo, model)},
    QiField{"switches", "SWITCHES", QiClass::dflt, "", 0, 132, offsetof(qinfo, switches)},
    QiField{"media", "MEDIA", QiClass::dflt, "C", 0, 132, offsetof(qinfo, media)},
    QiField{"outmod", "OUTMOD", QiClass::depend, "1", 0, 4, offsetof(qinfo, outmod)},
    QiField{"comln", "COMLN", QiClass::depend, "", 0, 132, offsetof(qinfo, comln)},
    QiField{"quenam", "QUENAM", QiClass::depend, "", 0, 132, offsetof(qinfo, quenam)},
    QiField{"outdir", "OUTDIR", QiClass::depend, "", 0, 132, offsetof(qinfo, outdir)},
    QiField{"msgint", "MSGINT", QiClass::dflt, "", 0, 4, offsetof(qinfo, msgint)},
    QiField{"msgln", "MSGLN", QiClass::dflt, "", 0, 132, offsetof(qinfo, msgln)},
    QiField{"jobnam", "JOBNAM", QiClass::dflt, "", 0, 16, offsetof(qinfo, jobnam)},
    QiField{"jobid", "JOBID", QiClass::dflt, "", 0, 4, offsetof(qinfo, jobid)},
    QiField{"npens", "NPENS", QiClass::depend, "", QINFO_UNSET, 0, offsetof(qinfo, npens)},
    QiField{"dxbet", "DXBET", QiClass::depend, "", QINFO_UNSET, 0, offsetof(qinfo, dxbet)},
    QiField{"idens", "IDENS", QiClass::dflt, "", 1600, 0, offsetof(qinfo, idens)},
    QiField{"hmax", "HMAX", QiClass::dflt, "", 0, 0, offsetof(qinfo, hmax)},
    QiField{"vmax", "VMAX", QiClass::dflt, "", 0, 0, offsetof(qinfo, vmax)},
    QiField{"stpsz", "STPSZ", QiClass::dflt, "", 0, 0, offsetof(qinfo, stpsz)},
    QiField{"optlv", "OPTLV", QiClass::dflt, "", 0, 0, offsetof(qinfo, optlv)},
    QiField{"jobmedia", "JOBMEDIA", QiClass::dflt, "", 0, 0, offsetof(qinfo, jobmedia)},
    QiField{"priority", "PRIORITY", QiClass::dflt, "", 0, 0, offsetof(qinfo, priority)},
};
// Loops over the table and the per-field line array are sized by these two counts, so a row added
// without raising one of them must not compile.
static_assert(std::size(kFields) == QINFO_TEXT_FIELDS + QINFO_NUM_FIELDS);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// True for an empty text as well, so callers rule that out themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One line as the record parser sees it: the name trimmed and folded to
// lower case, the value trimmed and cut at "^" and at a control character as
// the writer cuts it, in the case it was written in. False for a line that
// holds no setting: a comment or a blank line (bad false), or a line without
// "=" or with an empty name (bad true).
bool split_line(std::string_view line, std::string& name, std::string& value, bool& bad) {
  bad = false;
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == '#') return false;
  // Searched in the untrimmed line so that eq also indexes the value part below; without a "=" the
  // name stays empty and the line is reported as bad.
  const auto eq = line.find('=');
  std::string_view n = eq == std::string_view::npos ? std::string_view{} : trim(line.substr(0, eq));
  if (n.empty()) {
    bad = true;
    return false;
  }
  std::string_view v = line.substr(eq + 1);
  // The caret is cut before trimming, so blanks in front of it go too: " PLRID = Plot1 ^ note"
  // gives the name "plrid" and the value "Plot1".
  if (const auto caret = v.find('^'); caret != std::string_view::npos) v = v.substr(0, caret);
  // Trimmed again because the cut at a control character can leave blanks at the new end.
  v = trim(pq_line_safe(trim(v)));
  name.assign(n);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  value.assign(v);
  return true;
}

// A name or value as a problem report shows it: printable characters only,
// at most 40 of them.
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    out += u >= 0x20 && u < 0x7F ? c : '?';
  }
  // Marks a shortened text: 45 characters show as the first 40 and three dots.
  if (s.size() > 40) out += "...";
  return out;
}

// A whole number of the 32-bit range, an optional "-" first; false for
// anything else.
bool to_int(std::string_view s, std::int32_t& out) {
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  // Ten digits are enough for the 32-bit range and keep the sum below far from overflowing 64
  // bits. Leading zeros count towards the ten, and a "+" is refused because it is no digit.
  if (s.empty() || s.size() > 10 || !all_digits(s)) return false;
  long long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (negative) v = -v;
  // Tested after the sign is applied, because the range is not symmetric: "-2147483648" passes and
  // "2147483648" does not.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// The field table's row of a lower-case name, or -1.
int field_index(std::string_view name) {
  for (int i = 0; i < QINFO_TEXT_FIELDS + QINFO_NUM_FIELDS; ++i)
    if (name == kFields[i].name) return i;
  return -1;
}

// Looks at the first character of the raw line, so an indented hyphen ends no record, while a line
// such as "-x=1" does.
bool is_record_end(std::string_view line) { return !line.empty() && line.front() == '-'; }

// Reads the next line of a text channel. False at the end of the file or on
// an error (status then holds it).
bool next_line(int channel, std::string& line, int& status) {
  std::array<char, CFI_TEXT_RECORD + 1> buf{};
  int len = 0;
  fm1110(channel, len, buf, status);
  // The end of the file arrives here as a negative status too; the caller tells it from a real
  // error by CFI_END_OF_FILE.
  if (status < 0) return false;
  // The reported length is held within the buffer before it is used to copy from it.
  if (len < 0) len = 0;
  if (len > CFI_TEXT_RECORD) len = CFI_TEXT_RECORD;
  line.assign(buf.data(), static_cast<std::size_t>(len));
  return true;
}


}  // namespace

std::span<const QiField> qinfo_fields() { return kFields; }

// The view covers the full width of the field, zero bytes included, and points into q, so it lives
// no longer than q. The field index is not checked and must name a text row.
std::span<char> qinfo_text(qinfo& q, int field) {
  const QiField& f = kFields[field];
  return std::span<char>(reinterpret_cast<char*>(&q) + f.offset, f.width);
}

std::span<const char> qinfo_text(const qinfo& q, int field) {
  const QiField& f = kFields[field];
  return std::span<const char>(reinterpret_cast<const char*>(&q) + f.offset, f.width);
}

// Valid only for rows of width 0, whose offset is that of an int32_t member; the index is not
// checked.
std::int32_t& qinfo_number(qinfo& q, int field) {
  return *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(&q) + kFields[field].offset);
}

std::int32_t qinfo_number(const qinfo& q, int field) {
  std::int32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(&q) + kFields[field].offset, sizeof v);
  return v;
}

// Stops at the field's width when there is no zero byte, which happens when a field of 16 bytes or
// less is completely filled.
std::string_view qinfo_view(const qinfo& q, int field) {
  const auto t = qinfo_text(q, field);
  std::size_t n = 0;
  while (n < t.size() && t[n] != '\0') ++n;
  return std::string_view(t.data(), n);
}

void qinfo_set_text(qinfo& q, int field, std::string_view value) {
  auto t = qinfo_text(q, field);
  // Fields up to 16 bytes may use every byte and then carry no terminator; wider ones keep their
  // last byte zero. So outmod (4) holds 4 characters and plrid (132) holds 131. pq_parse_field
  // uses the same rule to report a value that is too long, so both must change together.
  const std::size_t cap = t.size() <= 16 ? t.size() : t.size() - 1;
  const std::size_t n = std::min(value.size(), cap);
  // The whole field is cleared first, so no rest of a longer earlier value survives behind a
  // shorter one.
  std::fill(t.begin(), t.end(), '\0');
  std::copy_n(value.begin(), n, t.begin());
}

// npens and dxbet start as QINFO_UNSET, which lets pq_complete tell a field left out from one
// given, and derive its value from other fields.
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

// Reads at most the first four characters: leading blanks are skipped and the first non-digit ends
// the number. "12" and "0012" both give 12, so they count as the same queue number; a text without
// digits gives 0.
int qinfo_queue_number(const qinfo& q) {
  int v = 0;
  std::size_t i = 0;
  while (i < 4 && q.integrity_id[i] == ' ') ++i;
  for (; i < 4 && q.integrity_id[i] >= '0' && q.integrity_id[i] <= '9'; ++i)
    v = v * 10 + (q.integrity_id[i] - '0');
  return v;
}

void pq_get_env() {
  // An unset variable leaves the directory as it was.
  if (const char* d = ENV_translate_variable("KORD_PLOTQ_DIR")) pqfile.qdir = d;
}

bool pq_queue_path(std::string_view name, std::string& path) {
  const CountedString dir = make_counted(pqfile.qdir);
  const CountedString nm = make_counted(name);
  CountedString spec;
  int st = 0;
  fm1860(dir, kQueueFileType, nm, spec, st);
  // On failure path keeps its old content, so callers must test the result.
  if (st < 0) return false;
  path = counted_str(spec);
  return true;
}

// Applies one line to work and says what it was. A setting returns QI_OK with its name in field,
// and a comment or blank line returns QI_OK with field empty, which is how pq_parse_queues tells
// them apart. Any other status comes with a problem text. Hyphen lines must be taken out by the
// caller beforehand.
int pq_parse_field(std::string_view line, qinfo& work, std::string& field, std::string& problem) {
  field.clear();
  problem.clear();
  std::string name, value;
  bool bad = false;
  if (!split_line(line, name, value, bad)) {
    if (!bad) return QI_OK;
    field = "-";
    problem = line.find('=') == std::string_view::npos ? "not a setting: a line is FIELD=VALUE or a # comment"
                                                       : "no field name before '='";
    return QI_BAD_LINE;
  }
  field = shown(name);
  const int i = field_index(name);
  if (i < 0) {
    problem = "unknown field";
    return QI_UNKNOWN_NAME;
  }
  const QiField& f = kFields[i];
  // Numbers have no usable empty form, so "NPENS=" is refused. An empty text value is accepted and
  // replaces the default: "TYPE=" clears the "P".
  if (f.width == 0) {
    std::int32_t v = 0;
    if (!to_int(value, v)) {
      problem = value.empty() ? "no value; give a whole number or leave the line out"
                              : "'" + shown(value) + "' is not a whole number";
      return QI_BAD_VALUE;
    }
    qinfo_number(work, i) = v;
    return QI_OK;
  }
  const std::size_t cap = f.width <= 16 ? f.width : f.width - 1;
  // The cut value is stored although the line is reported, and trimmed again because the cut may
  // fall just after a blank.
  if (value.size() > cap) {
    // Cut to the field all the same, never beyond it.
    qinfo_set_text(work, i, trim(std::string_view(value).substr(0, cap)));
    problem = "longer than " + std::to_string(cap) + " characters";
    return QI_BAD_VALUE;
  }
  qinfo_set_text(work, i, value);
  return QI_OK;
}

// Each call overwrites work.status, so a failure is lost unless the caller looks at it before
// passing the next line.
void pq_parse_line(std::string_view line, qinfo& work) {
  std::string field, problem;
  work.status = pq_parse_field(line, work, field, problem);
}

std::string pq_problem_text(const PqProblem& p, std::string_view file) {
  // Gives, for example, "plot.queues:12: npens: no value; give a whole number or leave the line
  // out".
  return std::string(file) + ":" + std::to_string(p.line) + ": " + p.field + ": " + p.what;
}

bool pq_same_name(std::string_view a, std::string_view b) {
  // The lengths must be compared first: std::equal takes only the start of b and would otherwise
  // read past its end.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {

bool same_name(std::string_view a, std::string_view b) { return pq_same_name(a, b); }

// The first letter of a text field, in upper case ('\0' when empty).
char first_upper(const char* field) { return static_cast<char>(std::toupper(static_cast<unsigned char>(field[0]))); }

// The record being read: its definition, the line of its first setting and
// the line of every field given.
struct RecordInProgress {
  qinfo work = qinfo_defaults();
  int first_line = 0;
  // Indexed like the field table; 0 means the field was not given. A field given twice keeps the
  // line of its last setting, which is also the value that stands.
  std::array<int, QINFO_TEXT_FIELDS + QINFO_NUM_FIELDS> lines{};
  std::vector<PqProblem> problems;
};

// The usable records read so far by name (in lower case) and by number, each
// to its place in the records: a new record is checked against them at once,
// not against every record before it (a file of thousands of queues took
// seconds to read).
struct UsedKeys {
  // Places are indices into the record list, so they stay valid while that list grows. Refused
  // records are not entered and therefore do not block their name or number for a later record.
  std::unordered_map<std::string, std::size_t> names;
  std::unordered_map<int, std::size_t> numbers;
};

// Must fold case just as pq_same_name does, or the duplicate check and the lookup in pqread would
// disagree about equal names.
std::string name_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Closes one record: completes it, checks it against the earlier ones, and appends it with its
// problems. A refused record is appended too, so that positions in the list still count every
// record.
void finish_record(RecordInProgress& r, UsedKeys& used, PqQueuesText& out) {
  PqRecord rec;
  rec.line = r.first_line;
  rec.q = r.work;
  rec.q.status = QI_OK;
  std::string field, problem;
  // Whole-record checks run only when each line was accepted, since a bad line could itself be the
  // cause of a missing field. A record with a bad line therefore may still hold QINFO_UNSET in
  // npens or dxbet.
  if (r.problems.empty()) {
    if (const int st = pq_complete(rec.q, field, problem); st != QI_OK) {
      const int i = field_index(field);
      // Points at the line that set the refused field, or at the start of the record when the
      // field was never given.
      const int at = i >= 0 && r.lines[static_cast<std::size_t>(i)] > 0 ? r.lines[static_cast<std::size_t>(i)]
                                                                         : r.first_line;
      r.problems.push_back(PqProblem{at, field, problem, st});
    }
  }
  if (r.problems.empty()) {
    // A queue is found by its name and by its number: both must be its own.
    // The earliest usable record that has either is named, by its name when
    // it has both.
    const std::string key = name_key(qi_view(rec.q.plrid));
    const int number = qinfo_queue_number(rec.q);
    const auto by_name = used.names.find(key);
    const auto by_number = used.numbers.find(number);
    // Stands for "not found": it is one past the last index, so it compares greater than any place
    // found.
    const std::size_t none = out.records.size();
    const std::size_t n = by_name != used.names.end() ? by_name->second : none;
    const std::size_t m = by_number != used.numbers.end() ? by_number->second : none;
    // The earlier of the two matches is reported. With the name at place 2 and the number at place
    // 0, the number is reported; with both at place 0, or no match for the number, the name is.
    if (n != none && n <= m) {
      const PqRecord& e = out.records[n];
      r.problems.push_back(PqProblem{r.lines[0], "plrid",
                                     "queue " + shown(qi_view(rec.q.plrid)) + " is already defined at line " +
                                         std::to_string(e.line),
                                     QI_DUPLICATE});
    } else if (m != none) {
      const PqRecord& e = out.records[m];
      r.problems.push_back(PqProblem{r.lines[1], "integrity_id",
                                     "queue number " + std::to_string(number) + " is already used by queue " +
                                         shown(qi_view(e.q.plrid)) + " at line " + std::to_string(e.line),
                                     QI_DUPLICATE});
    } else {
      // The size is the index this record is about to get, so these entries must be made before it
      // is appended below.
      used.names.emplace(key, out.records.size());
      used.numbers.emplace(number, out.records.size());
    }
  }
  // The first problem found becomes the record's status, which is what a caller of pqread gets to
  // see.
  if (!r.problems.empty()) rec.q.status = r.problems.front().status;
  for (PqProblem& p : r.problems) out.problems.push_back(std::move(p));
  out.records.push_back(rec);
  // Back to the defaults, so nothing of this record leaks into the next.
  r = RecordInProgress{};
}

}  // namespace

void pq_parse_queues(std::string_view text, PqQueuesText& out) {
  out.records.clear();
  out.problems.clear();
  RecordInProgress r;
  UsedKeys used;
  int number = 0;
  int unended = 0;  // first setting after the last hyphen line
  std::string field, problem;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A last line without a newline is still parsed, and a newline at the very end adds no further
    // line.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    if (is_record_end(line)) {
      // A run of hyphen lines, comments or blanks defines no queue.
      if (r.first_line > 0) finish_record(r, used, out);
      unended = 0;
      continue;
    }
    const int st = pq_parse_field(line, r.work, field, problem);
    if (st == QI_OK && field.empty()) continue;  // a comment or a blank line
    // A faulty line counts as the start of a record too, so a record made only of bad lines is
    // still closed and reported.
    if (r.first_line == 0) r.first_line = number;
    if (unended == 0) unended = number;
    if (st != QI_OK) {
      r.problems.push_back(PqProblem{number, field, problem, st});
      continue;
    }
    // On success field holds a name from the table, so the lookup gives the row just set.
    if (const int i = field_index(field); i >= 0) r.lines[static_cast<std::size_t>(i)] = number;
  }
  // These settings form no record, and problems found in them are dropped in favour of this single
  // report at the first of them.
  if (unended > 0)
    out.problems.push_back(PqProblem{unended, "-",
                                     "settings after the last hyphen line belong to no queue; end the record with "
                                     "a line of hyphens",
                                     QI_BAD_LINE});
  std::stable_sort(out.problems.begin(), out.problems.end(),
                   [](const PqProblem& a, const PqProblem& b) { return a.line < b.line; });
}

// QI_OK says only that the file was read and parsed; problems of single records are in
// out.problems and in each record's status. The result is emptied first, so a failure leaves
// nothing from an earlier call.
int pq_read_queues(const std::string& path, PqQueuesText& out) {
  out.records.clear();
  out.problems.clear();
  std::string text;
  if (OS_read_file(path, text) != 0) return QI_NO_OPEN;
  if (text.empty()) return QI_EMPTY;
  pq_parse_queues(text, out);
  return QI_OK;
}

void pqget_qnam(const int& channel, std::vector<PqNameEntry>& list, int& status) {
  list.clear();
  status = 0;
  PqNameEntry cur;
  bool have_name = false, have_number = false;
  std::string line, name, value;
  int st = 0;
  while (next_line(channel, line, st)) {
    // Every hyphen line adds an entry, even with no settings before it; name and number are then
    // two blanks each. Settings after the last hyphen line are not listed.
    if (is_record_end(line)) {
      if (!have_name) cur.name = "  ";
      if (!have_number) cur.number = "  ";
      list.push_back(cur);
      cur = PqNameEntry{};
      have_name = have_number = false;
      continue;
    }
    bool bad = false;
    // Malformed lines are passed over in silence here; only the full parser reports them.
    if (!split_line(line, name, value, bad)) continue;
    std::int32_t v = 0;
    if (name == "plrid") {
      cur.name = value.substr(0, 32);
      have_name = true;
    } else if (name == "integrity_id") {
      cur.number = value.substr(0, 34);
      // An optlv that is no whole number falls through and leaves the entry's value untouched.
      have_number = true;
    } else if (name == "optlv" && to_int(value, v)) {
      cur.optlv = v;
    }
  }
  // The end of the file is the normal way out and leaves status 0. On any other error the list
  // keeps the entries read so far.
  if (st != CFI_END_OF_FILE) status = st;
}

// A position of 0 or less searches by name; a positive one counts records from 1. On failure only
// q.status is changed.
void pqread(std::string& name, const int& position, qinfo& q) {
  std::string path;
  if (!pq_queue_path(PQ_QUEUES_FILE, path)) {
    q.status = QI_NO_PATH;
    return;
  }
  PqQueuesText file;
  if (const int st = pq_read_queues(path, file); st != QI_OK) {
    q.status = st;
    return;
  }
  if (position <= 0) {
    // The caller's string is trimmed in place, not just a copy for the search.
    name = std::string(trim(name));
    const auto it = std::find_if(file.records.begin(), file.records.end(),
                                 [&](const PqRecord& r) { return same_name(qi_view(r.q.plrid), name); });
    if (it == file.records.end()) {
      q.status = QI_NOT_FOUND;
      return;
    }
    // The first record of that name is taken even if it was refused, and its status comes with it,
    // so q.status must be checked after a match as well.
    q = it->q;
    return;
  }
  if (static_cast<std::size_t>(position) > file.records.size()) {
    q.status = QI_BEYOND;
    return;
  }
  q = file.records[static_cast<std::size_t>(position - 1)].q;
}

// Expects a work that started from qinfo_defaults and has had its lines applied. It stops at the
// first failure and sets work.status only then; on success the status is left as the caller had
// it.
int pq_complete(qinfo& work, std::string& field, std::string& problem) {
  field.clear();
  problem.clear();
  auto refuse = [&](const char* name, const std::string& what, int status = QI_REQUIRED) {
    field = name;
    problem = what;
    work.status = status;
    return status;
  };
  for (int i = 0; i < QINFO_TEXT_FIELDS; ++i)
    if (kFields[i].cls == QiClass::require && qinfo_view(work, i).empty())
      return refuse(kFields[i].name, "missing; every queue needs it");
  const std::string_view id = qinfo_view(work, 1);
  // Four digits at most, matching the four characters qinfo_queue_number reads.
  if (id.size() > 4 || !all_digits(id))
    return refuse("integrity_id", "'" + shown(id) + "' is not a queue number (0 to 9999)", QI_BAD_VALUE);
  const bool kord925 = same_name(qi_view(work.dspnm), "KORD925");
  // For this display name the output mode is blanked and the mode checks below are skipped, so
  // comln, quenam and outdir may stay empty.
  if (kord925) qi_set(work.outmod, " ");
  // Derived only when left out: a pltven starting with "G" or "g" gives 24 pens, any other 8.
  // dxbet follows media likewise, and since media defaults to "C", a record giving neither ends
  // with 0.
  if (work.npens == QINFO_UNSET) work.npens = first_upper(work.pltven) == 'G' ? 24 : 8;
  if (work.dxbet == QINFO_UNSET) work.dxbet = first_upper(work.media) == 'C' ? 0 : 255;
  if (kord925) return QI_OK;

  const std::string_view om = trim(qi_view(work.outmod));
  if (om.size() != 1 || om[0] < '1' || om[0] > '7')
    return refuse("outmod", "'" + shown(om) + "' is not an output mode (1 to 7)", QI_BAD_VALUE);
  const int m = om[0] - '0';
  const std::string mode = "output mode " + std::to_string(m);
  const int mach = MACH_ask_local_machine();
  // What a mode needs adds up over the tests below: mode 7 needs both comln and outdir, mode 5
  // both quenam and outdir, mode 6 only comln. The host is tested first, so a mode it does not
  // allow is reported before any missing field.
  const bool device_mode = m == 1 || m == 4 || m == 6 || m == 7;
  if (device_mode && (mach == 14 || mach == 15)) return refuse("outmod", mode + " is not allowed on this host");
  if (device_mode && qi_view(work.comln).empty()) return refuse("comln", "missing; " + mode + " needs the device");
  if ((m == 2 || m == 5) && qi_view(work.quenam).empty())
    return refuse("quenam", "missing; " + mode + " needs the spooler queue");
  if ((m == 3 || m == 4 || m == 5 || m == 7) && qi_view(work.outdir).empty())
    return refuse("outdir", "missing; " + mode + " needs the output directory");
  return QI_OK;
}

std::string qinfo_status_text(int status) {
  switch (status) {
    case QI_OK: return "success";
    case QI_BAD_LINE: return "a line of its record is not FIELD=VALUE";
    case QI_UNKNOWN_NAME: return "its record names an unknown field";
    case QI_BAD_VALUE: return "a value of its record does not fit its field";
    case QI_DUPLICATE: return "its name or number is already taken by an earlier record";
    case QI_NOT_FOUND: return "the queue's name is not found in plot.queues";
    case QI_BEYOND: return "there is no record at that position in plot.queues";
    case QI_NO_OPEN: return "plot.queues cannot be opened for reading";
    case QI_EMPTY: return "plot.queues is empty";
    case QI_DIR_SEARCH: return "the queue directory cannot be searched for job files";
    case QI_OPEN_FAIL: return "plot.queues or a job file cannot be opened";
    case QI_NO_PATH: return "the path of plot.queues cannot be formed";
    case QI_WRITE_FAIL: return "writing plot.queues failed";
    case QI_CLOSE_FAIL: return "closing plot.queues failed";
    case QI_NO_NUMBER: return "the queue's definition has no queue number";
    case QI_REQUIRED: return "a required field is empty or the output mode's fields are missing";
    // An unknown status is still shown by its number, so the result is never empty.
    default: return "status " + std::to_string(status);
  }
}
