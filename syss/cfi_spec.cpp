// File interface: start-up (options, prefixes, status texts), the file-type
// table, specification resolution and the join and split routines.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "syss/cfi_internal.h"
#include "syss/env.h"
#include "syss/error.h"
#include "syss/os_file.h"
#include "syss/os_sys.h"

// Turns the file specifications callers pass into checked names, and holds the process-wide state
// this depends on. CFI__ensure_prefixes fills cfi once from the environment: folding mode, prefix
// characters, working directory and the two prefix directories. CFI__resolve reads those fields
// without setting them up, so the set-up has to come first. The type table supplies default
// extensions to CFI__resolve, fm1860 and fm1861 alike, through add_extension. The routines report
// failure as negative statuses, and the status table turns these into text for the error decoder.
CfiState cfi;

namespace {

// Sizes the text array and bounds the lookup in CFI_status_text. A code in kNamedTexts above this
// value would index past the array, so raise both together.
constexpr int kMaxNamedStatus = 183;

// Texts of the statuses with a name; the rest read "CFI error: -n".
constexpr ErrorCodeText kNamedTexts[] = {
    {1, "File not found"},          {2, "Open for read access"},
    {3, "Open for write access"},   {4, "File already exists"},
    {5, "Invalid file name"},       {6, "Invalid path name"},
    {7, "Cannot set current directory"}, {9, "No read access"},
    {10, "No write access"},        {11, "No supervisor access"},
    {13, "Privilege violation"},    {14, "File not open"},
    {15, "Directory not empty"},    {16, "File in use"},
    {20, "Directory not open"},     {21, "File is not a directory"},
    {22, "Too many files open"},    {23, "End of file on read"},
    {29, "Disk I/O system error"},  {37, "Invalid string length"},
    {38, "Invalid file format"},    {39, "Already initialized"},
    {42, "Directory not found"},    {44, "Level too deep"},
    {70, "Stale NFS handle"},       {71, "Network timed out"},
    {96, "Conversion error"},       {120, "Disk full"},
    {121, "Bad parameter"},         {122, "Out of memory"},
    {123, "Invalid request"},       {142, "Not initialized"},
    {143, "Parameter too big"},     {149, "Not a text file"},
    {150, "Not a part file"},       {151, "No write access"},
    {153, "Editor file not initialized."}, {157, "Unexpected end of file"},
    {158, "No more records"},       {171, "Filename out of range"},
    {172, "Filespec out of range"}, {174, "Invalid open mode"},
    {177, "Invalid copy mode"},     {178, "Cannot get process id"},
    {179, "Cannot set return status"}, {180, "Cannot get return status"},
    {181, "Operation failed"},      {182, "Illegal format"},
    {183, "Part file is a pre-V9 file"},
};

// Every text of statuses -1 to -183, built once (the decoder hands out
// pointers that must stay valid for the life of the process).
struct StatusTexts {
  std::array<std::string, kMaxNamedStatus + 1> text;
  StatusTexts() {
    // The generic text goes into every slot first and the named ones then overwrite theirs. In the
    // other order the names would be lost.
    for (int n = 1; n <= kMaxNamedStatus; ++n) text[n] = "CFI error: -" + std::to_string(n);
    for (const auto& e : kNamedTexts) text[e.code] = e.text;
  }
};
const StatusTexts& status_texts() {
  // Built on the first call and not changed afterwards, so the c_str() pointers handed out from it
  // stay valid.
  static const StatusTexts t;
  return t;
}

const char* decode_cfi(int code, const void* /*data*/) {
  // Decoder codes count up from CFI_ERROR_BASE while statuses are negative: base + 5 becomes -5,
  // "Invalid file name". The base itself, or anything above base + 183, yields nullptr.
  return CFI_status_text(-(code - CFI_ERROR_BASE));
}

// The file-type table: 129 rows, of which this system uses three.
struct TypeTable {
  std::array<CfiTypeRow, 129> rows;
  TypeTable() {
    rows.fill(CfiTypeRow{"    ", "", CFI_CLASS_BINARY});
    rows[34] = {"PLT ", "PLT", CFI_CLASS_TEXT};
    rows[47] = {"LOG ", "LOG", CFI_CLASS_TEXT};
    // Directories have a class but an empty extension, so add_extension leaves their names alone
    // and CFI__type_from_name cannot return 100.
    rows[100] = {"DIR ", "", CFI_CLASS_DIRECTORY};
  }
};
const TypeTable& type_table() {
  static const TypeTable t;
  return t;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string fold_text(std::string s, bool upper) {
  for (char& c : s)
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces but not tabs; an all-blank text becomes empty. The result is a view into the
// caller's characters.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Adds the type's default extension to name (the last component) when it
// does not already end in it. 0, or -5 for a name that would grow past 30.
int add_extension(std::string& name, int type) {
  bool keep_case = false;
  const CfiTypeRow& row = CFI__type_row(type, keep_case);
  std::string_view ext = row.extension;
  if (ext.empty() || name.empty()) return 0;
  // The size test comes first because the index of the dot would otherwise wrap below zero for
  // short names. The comparison ignores case, so "run.Log" with type 47 is left as it is.
  if (name.size() >= ext.size() + 1 && name[name.size() - ext.size() - 1] == '.' &&
      ieq(std::string_view(name).substr(name.size() - ext.size()), ext))
    return 0;
  // The 4 is the dot plus a three-letter extension. The test runs before anything is appended, so
  // a refused name is unchanged.
  if (name.size() > static_cast<std::size_t>(CFI_NAME_MAX - 4)) return CFI_INVALID_NAME;
  // The table holds upper-case extensions; they stay so only under UPPER or HINAME. Type 47 then
  // turns "RUN" into "RUN.LOG", while type 547 gives "RUN.log" because keep_case overrules the
  // folding.
  bool upper = !keep_case && (cfi.fold == CFI_FOLD_UPPER || cfi.fold == CFI_FOLD_HINAME);
  name += '.';
  name += fold_text(std::string(ext), upper);
  return 0;
}

// Splits a path into its non-empty components.
void split(std::string_view path, std::vector<std::string>& comps) {
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // Empty pieces are skipped, so "//a///b/" gives a and b. Components are appended to whatever
    // comps already holds.
    if (j > i) comps.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
}

// A directory value from the environment made absolute against the current
// directory ('\' taken as '/').
std::string absolute_dir(const char* value, const std::string& cwd) {
  std::string d(value);
  std::replace(d.begin(), d.end(), '\\', '/');
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // An empty value means the current directory. The loop above stops at one character, so "/"
  // survives as the root.
  if (d.empty()) return cwd;
  // A root cwd already ends in a slash; adding another would give "//lib" for the value "lib".
  if (d[0] != '/') d = cwd + (cwd == "/" ? "" : "/") + d;
  return d;
}

void read_options() {
  // Defaults come first, so an unset variable or an unknown word leaves them in force.
  cfi.fold = CFI_FOLD_NONE;
  cfi.prefix1 = '$';
  cfi.prefix2 = '!';
  const char* opt = ENV_translate_variable("KORD_OPTION");
  if (opt == nullptr) return;
  std::string_view all(opt);
  std::size_t i = 0;
  // Words are separated by '-' and compared without regard to case. "hiname-prefix=%+" selects
  // HINAME and makes '%' and '+' the prefixes. When two words set the same option, the later one
  // wins. Since '-' ends a word, it cannot serve as a prefix character.
  while (i <= all.size()) {
    std::size_t j = all.find('-', i);
    if (j == std::string_view::npos) j = all.size();
    std::string_view word = all.substr(i, j - i);
    std::string_view value;
    std::size_t eq = word.find('=');
    if (eq != std::string_view::npos) {
      value = word.substr(eq + 1);
      word = word.substr(0, eq);
    }
    std::string name = fold_text(std::string(word), true);
    if (name == "UPPER") cfi.fold = CFI_FOLD_UPPER;
    else if (name == "LOWER") cfi.fold = CFI_FOLD_LOWER;
    else if (name == "HINAME") cfi.fold = CFI_FOLD_HINAME;
    else if (name == "LONAME") cfi.fold = CFI_FOLD_LONAME;
    else if (name == "PREFIX" && value.size() == 2 &&
             std::ispunct(static_cast<unsigned char>(value[0])) &&
             std::ispunct(static_cast<unsigned char>(value[1])) && value[0] != value[1] &&
             value[0] != '/' && value[1] != '/' && value[0] != '\\' && value[1] != '\\') {
      // A separator cannot be a prefix: it would turn every absolute name into one.
      cfi.prefix1 = value[0];
      cfi.prefix2 = value[1];
    }
    i = j + 1;
  }
}

}  // namespace

const char* CFI_status_text(int status) {
  int n = -status;
  // Status 0 and positive values give n below 1 and so nullptr, as does anything below -183.
  if (n < 1 || n > kMaxNamedStatus) return nullptr;
  return status_texts().text[n].c_str();
}

void CFI__init_error_decoder() {
  if (cfi.decoder_registered) return;
  cfi.decoder_registered = true;
  ERROR_register_decoder_fn(CFI_ERROR_BASE, ERROR_RANGE_SIZE, decode_cfi, nullptr);
}

const CfiTypeRow& CFI__type_row(int type, bool& keep_case) {
  keep_case = false;
  // Thousands are dropped: 1047 selects row 47, and 1547 selects the same row with keep_case set.
  // Negative codes and those outside both 0 to 128 and 500 to 628 fall back to row 0, which has no
  // extension.
  int t = type % 1000;
  if (t < 0) t = 0;
  if (t >= 500 && t <= 628) {
    keep_case = true;
    t -= 500;
  }
  if (t > 128) t = 0;
  return type_table().rows[static_cast<std::size_t>(t)];
}

int CFI__type_from_name(std::string_view name) {
  // Needs a dot exactly four characters from the end, so "a.log" gives 47 but "a.logs" gives 0.
  if (name.size() < 4 || name[name.size() - 4] != '.') return 0;
  std::string_view ext = name.substr(name.size() - 3);
  const auto& rows = type_table().rows;
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].extension[0] != '\0' && ieq(ext, rows[i].extension)) return static_cast<int>(i);
  return 0;
}

int CFI__spec_arg(const CountedString& spec, std::string_view& text) {
  // Both length checks precede counted_view, so a bad length is not used to form a view. On
  // failure text keeps its old value.
  if (spec.len < 0) return CFI_INVALID_LENGTH;
  if (spec.len > CFI_SPEC_MAX) return CFI_SPEC_TOO_LONG;
  text = counted_view(spec);
  return 0;
}

int CFI__check_component(std::string_view comp, bool pattern) {
  // An empty component passes this check; callers that need a name test for emptiness themselves.
  if (comp.size() > static_cast<std::size_t>(CFI_NAME_MAX)) return CFI_INVALID_NAME;
  // Presence alone counts: MB_CHARS set to an empty value also switches to the wider rule, under
  // which bytes above 127 and embedded blanks are accepted.
  const char* mb = ENV_translate_variable("MB_CHARS");
  for (char ch : comp) {
    auto c = static_cast<unsigned char>(ch);
    if (mb != nullptr) {
      // Multi-byte names allowed: only what no path can hold is refused.
      if (c < 32 || c == 127 || c == '/' || c == '\\') return CFI_INVALID_NAME;
      if (!pattern && (c == '*' || c == '?')) return CFI_INVALID_NAME;
      continue;
    }
    // The limit of 128 keeps out high bytes that isalnum may accept in some locales.
    if (std::isalnum(c) && c < 128) continue;
    switch (c) {
      case '$': case '%': case '-': case '.': case ':': case '_':
        continue;
      case '*': case '?':
        if (pattern) continue;
        return CFI_INVALID_NAME;
      default:
        return CFI_INVALID_NAME;
    }
  }
  return 0;
}

int CFI__resolve(std::string_view spec, int type, const CfiResolve& how, std::string& out) {
  std::string s(trim_blanks(spec));
  std::replace(s.begin(), s.end(), '\\', '/');

  std::vector<std::string> comps;
  // A view into s, which must therefore not be modified from here on.
  std::string_view rest(s);
  bool rooted = false;
  if (!rest.empty() && rest[0] == '/') {
    rooted = true;
  } else if (!rest.empty() && (rest[0] == cfi.prefix1 || rest[0] == cfi.prefix2)) {
    split(rest[0] == cfi.prefix1 ? cfi.lib1 : cfi.lib2, comps);
    rooted = true;  // the prefix directories are absolute
    rest.remove_prefix(1);
  } else if (how.absolute) {
    split(cfi.cwd, comps);
    rooted = true;
  }
  // Counts the components that came from a prefix or the current directory. The extension step
  // compares against it to see whether the caller contributed a name.
  std::size_t first_own = comps.size();

  std::vector<std::string> own;
  split(rest, own);
  for (std::size_t i = 0; i < own.size(); ++i) {
    bool last = (i + 1 == own.size());
    // Wildcards are accepted in the last component alone. All of the caller's components are
    // checked before any is used; those from the prefix directories are not.
    if (int st = CFI__check_component(own[i], how.pattern && last); st != 0) return st;
  }
  for (auto& c : own) {
    // Dots are folded away only in a rooted name. In a relative result they remain as components,
    // because there is nothing known for ".." to climb from.
    if (rooted && c == ".") continue;
    if (rooted && c == "..") {
      // At the root ".." has no effect, so a name cannot climb above "/".
      if (!comps.empty()) comps.pop_back();
      // Keeps the count right once ".." has eaten into the base. With cwd /a/b, "../x" lowers it
      // to 1 and then pushes x, so x can take an extension; a plain ".." ends with one component
      // against a count of 1 and gets none.
      if (first_own > comps.size()) first_own = comps.size();
      continue;
    }
    comps.push_back(std::move(c));
  }

  bool keep_case = false;
  (void)CFI__type_row(type, keep_case);
  // UPPER and LOWER also fold the components taken from the prefix or the current directory. The
  // extension is added afterwards, with its case chosen by add_extension.
  if (!keep_case && !comps.empty()) {
    switch (cfi.fold) {
      case CFI_FOLD_UPPER:
      case CFI_FOLD_LOWER:
        for (auto& c : comps) c = fold_text(c, cfi.fold == CFI_FOLD_UPPER);
        break;
      case CFI_FOLD_HINAME:
      case CFI_FOLD_LONAME:
        comps.back() = fold_text(comps.back(), cfi.fold == CFI_FOLD_HINAME);
        break;
      default:
        break;
    }
  }
  // The extension belongs to a name the caller gave, not to a bare prefix.
  if (how.extension && comps.size() > first_own && !s.empty() && s.back() != '/') {
    if (int st = add_extension(comps.back(), type); st != 0) return st;
  }

  std::string r = rooted ? "/" : "";
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i > 0) r += '/';
    r += comps[i];
  }
  // Measured on the finished name, prefix included, so a short specification can still fail here.
  // out is assigned after this last check.
  if (r.size() > static_cast<std::size_t>(CFI_SPEC_MAX)) return CFI_INVALID_NAME;
  out = std::move(r);
  return 0;
}

int CFI__map_errno(int err) {
  switch (err) {
    case ENOENT: return CFI_FILE_NOT_FOUND;
    case ENOMEM: return -122;
    case EEXIST: return CFI_FILE_EXISTS;
    case ENOTDIR: return -21;
    case EFBIG:
    case ENOSPC: return -120;
    case EACCES:
    case EPERM:
    case EROFS: return -10;
    default:
      // Logs the system error number, since the shared status -59 no longer tells which one it
      // was.
      ERROR_NOTE("CFI -59 - system error %d", err);
      return CFI_SYSTEM_ERROR;
  }
}

int CFI__ensure_prefixes() {
  if (cfi.prefixes_ready) return 0;
  read_options();
  std::string cwd;
  if (const char* want = ENV_translate_variable("cwd"); want != nullptr && *want != '\0') {
    std::string d(want);
    std::replace(d.begin(), d.end(), '\\', '/');
    // Changes the directory of the whole process. This must precede OS_get_cwd, so that cfi.cwd
    // and relative prefix directories follow the new place.
    if (OS_set_cwd(d) != 0) return -7;
  }
  // X_OK on a directory asks for the right to search it, without which no file below it can be
  // reached.
  if (OS_get_cwd(cwd) != 0 || OS_access(cwd, X_OK) != 0) return -7;
  cfi.cwd = cwd;
  const char* v = ENV_translate_variable("KORD_LIB1");
  // With cwd /w, a value of "lib" becomes /w/lib; an unset variable makes the prefix stand for cwd
  // itself.
  cfi.lib1 = v != nullptr ? absolute_dir(v, cwd) : cwd;
  v = ENV_translate_variable("KORD_LIB2");
  cfi.lib2 = v != nullptr ? absolute_dir(v, cwd) : cwd;
  v = ENV_translate_variable("KORD_UTIL");
  cfi.util = v != nullptr ? v : "";
  v = ENV_translate_variable("KORD_PRINTER");
  cfi.printer = v != nullptr ? v : "";
  std::uint64_t t = 0;
  // Picks a 16-bit number that stays fixed for the process and becomes the hex part of temporary
  // names. The process id is used when the time cannot be read or is zero.
  cfi.temp_number = (OS_file_time(t) == 0 && t != 0) ? static_cast<unsigned>((t / 10000000u) & 0xFFFFu)
                                                     : static_cast<unsigned>(OS_process_id() & 0xFFFF);
  // Set last, so a call that failed with -7 is tried again in full on the next use.
  cfi.prefixes_ready = true;
  return 0;
}

std::string CFI__temp_name() {
  constexpr unsigned kWrap = 36u * 36u * 36u * 36u - 1u;
  // Runs up to 36^4 - 1 = 1679615, the largest value four base-36 digits can show ("zzzz"), then
  // restarts at 1.
  cfi.temp_counter = (cfi.temp_counter >= kWrap) ? 1 : cfi.temp_counter + 1;
  std::string user;
  if (OS_user_name(user) != 0) user.clear();
  std::string name;
  // At most four login characters are taken, and those not allowed in a file name are dropped. If
  // the login name cannot be read, the name starts with the hex part.
  for (char c : user.substr(0, 4))
    if (CFI__check_component(std::string_view(&c, 1), false) == 0) name += c;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", cfi.temp_number & 0xFFFFu);
  name += hex;
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  char b36[5] = {};
  unsigned n = cfi.temp_counter;
  // Digits are filled from the right with leading zeros: counter 37 gives "0011". The fifth byte
  // stays zero and ends the string. The full name has at most 12 characters.
  for (int i = 3; i >= 0; --i) {
    b36[i] = digits[n % 36];
    n /= 36;
  }
  name += b36;
  return name;
}

bool CFI__match(std::string_view pattern, std::string_view name) {
  // star remembers the latest '*' and back the place in name where its match currently ends. Going
  // back to the latest star is enough, because an earlier one need not take more.
  std::size_t p = 0, n = 0, star = std::string_view::npos, back = 0;
  auto lc = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lc(pattern[p]) == lc(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      back = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star swallows one more character and matching resumes behind it. For
      // "*.log" against "a.log.log", the first ".log" fits but text is left over, so the star
      // grows until the final ".log" matches.
      p = star + 1;
      n = ++back;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up; the match holds if only stars were left in the pattern.
  return p == pattern.size();
}

void fm1900(int& status) {
  if (cfi.initialized) {
    status = 0;
    return;
  }
  cfi.initialized = true;
  // Registered ahead of the prefix set-up, so that the decoder is already in place if that fails.
  CFI__init_error_decoder();
  // Channels opened before (which set the prefixes up on demand) stay open.
  status = CFI__ensure_prefixes();
}

void fm1860(const CountedString& dir, const int& type, const CountedString& name,
            CountedString& spec, int& status) {
  std::string_view d, n;
  if (int st = CFI__spec_arg(dir, d); st != 0) {
    status = st;
    return;
  }
  if (name.len < 0) {
    status = CFI_INVALID_LENGTH;
    return;
  }
  if (name.len > CFI_NAME_MAX) {
    status = CFI_NAME_TOO_LONG;
    return;
  }
  // The length test above counts trailing blanks; they are removed only here, and an all-blank
  // name is then refused as empty.
  n = trim_blanks(counted_view(name));
  std::string nm(n);
  if (nm.empty() || CFI__check_component(nm, false) != 0) {
    status = CFI_INVALID_NAME;
    return;
  }
  // Only the extension follows the folding option; the name keeps the case it was given.
  if (int st = add_extension(nm, type); st != 0) {
    status = st;
    return;
  }
  // The result is assembled in a local copy, so spec is written only on success. "/w" and "run"
  // with type 47 give "/w/run.log" when no folding is set.
  std::string r(trim_blanks(d));
  std::replace(r.begin(), r.end(), '\\', '/');
  // An empty directory leaves the name alone (never a name under "/").
  if (!r.empty() && r.back() != '/') r += '/';
  r += nm;
  // A merged result that does not fit is an invalid name (-5); -172 is kept
  // for a directory that is too long by itself.
  if (r.size() > static_cast<std::size_t>(CFI_SPEC_MAX)) {
    status = CFI_INVALID_NAME;
    return;
  }
  counted_set(spec, r);
  status = 0;
}

void fm1861(const CountedString& spec, const int& type, CountedString& dir,
            CountedString& name, int& status) {
  std::string_view sv;
  if (int st = CFI__spec_arg(spec, sv); st != 0) {
    status = st;
    return;
  }
  std::string s(trim_blanks(sv));
  std::replace(s.begin(), s.end(), '\\', '/');
  std::size_t slash = s.rfind('/');
  std::string d, nm;
  if (slash == std::string::npos) {
    nm = s;
  } else {
    // Keeps the slash for a file directly under the root: "/a.log" splits into "/" and "a.log".
    // Without any slash the directory comes back empty.
    d = slash == 0 ? std::string("/") : s.substr(0, slash);
    nm = s.substr(slash + 1);
  }
  if (nm.size() > static_cast<std::size_t>(CFI_NAME_MAX)) {
    status = CFI_NAME_TOO_LONG;
    return;
  }
  // A specification ending in a slash has no name part and is refused here.
  if (nm.empty() || CFI__check_component(nm, false) != 0) {
    status = CFI_INVALID_NAME;
    return;
  }
  if (int st = add_extension(nm, type); st != 0) {
    status = st;
    return;
  }
  // Both outputs are set after the last check, so a failure leaves them as they were.
  counted_set(dir, d);
  counted_set(name, nm);
  status = 0;
}
