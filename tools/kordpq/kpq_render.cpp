// PostScript output rendered to one PNG file per page (see kpq_render.h).
#include "tools/kordpq/kpq_render.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "syss/os_file.h"
#include "syss/os_proc.h"

namespace kpq {
namespace {

// The page number of a name "page-N.png" that Ghostscript wrote, or 0.
int page_number(const std::string& name) {
  constexpr std::string_view kHead = "page-", kTail = ".png";
  // The strict size test leaves room for at least one digit: "page-.png" has 9 characters, the
  // same as head and tail together, and gives 0.
  if (name.size() <= kHead.size() + kTail.size() || name.rfind(kHead, 0) != 0 ||
      name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
    return 0;
  const std::string digits = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  // At most six digits, so atoi cannot overflow. "page-12.png" gives 12; "page-0.png" gives 0,
  // which the caller drops like a foreign name.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return 0;
  return std::atoi(digits.c_str());
}

// Removes the private folder and what is left in it.
void remove_folder(const std::string& dir) {
  // Files go first because a folder must be empty to be removed. Failures are ignored: the
  // caller's own result matters more than a leftover.
  std::vector<std::string> names;
  if (OS_list_directory(dir, names) == 0)
    for (const std::string& n : names) (void)OS_remove_file(dir + "/" + n);
  (void)OS_remove_dir(dir);
}

}  // namespace

int render_preview(const std::string& ps, const std::string& png, int dpi, std::vector<std::string>& written,
                   std::string& error) {
  written.clear();
  OsFileInfo info;
  if (OS_stat(ps, info) != 0 || !info.is_regular) {
    error = "cannot read " + ps;
    return -1;
  }
  const auto slash = png.find_last_of('/');
  // "out.png" gives ".", "/out.png" gives "/" and "a/out.png" gives "a".
  const std::string folder = slash == std::string::npos ? "." : png.substr(0, slash == 0 ? 1 : slash);
  // A bare ".png" has no stem to cut, so it is kept whole.
  const std::string stem = png.size() > 4 && png.compare(png.size() - 4, 4, ".png") == 0
                               ? png.substr(0, png.size() - 4)
                               : png;
  // Being beside png keeps the later renames within one folder tree; the process id keeps
  // simultaneous runs of the program apart.
  const std::string work = folder + "/.kordpq-preview-" + std::to_string(getpid());
  if (const int e = OS_make_dir(work, 0700); e != 0) {
    error = "cannot write into " + folder;
    return -1;
  }
  // Ghostscript numbers the pages itself ("%d"): a "%" of the folder's own
  // name is doubled so that it stays a plain character.
  std::string pattern;
  for (const char c : work + "/page-") pattern += c == '%' ? std::string("%%") : std::string(1, c);
  // Without -dNOPAUSE and -dBATCH Ghostscript would wait for a key after each page and stay at its
  // prompt at the end. After "--" a ps name that begins with "-" is still taken as a file.
  const std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                                         "-r" + std::to_string(dpi), "-sOutputFile=" + pattern + "%d.png",
                                         "--", ps};
  pid_t pid = 0;
  int wait_status = 0;
  if (OS_spawn(args, false, pid) != 0) {
    remove_folder(work);
    error = "Ghostscript (gs) is not installed or could not be started";
    return -1;
  }
  if (OS_wait_child(pid, wait_status) != 0 || OS_exit_code(wait_status) != 0) {
    remove_folder(work);
    error = "Ghostscript could not render " + ps;
    return -1;
  }
  std::vector<std::string> names;
  std::vector<int> pages;
  if (OS_list_directory(work, names) == 0)
    for (const std::string& n : names)
      if (const int p = page_number(n); p > 0) pages.push_back(p);
  // Sorted as numbers, since a folder listing has no useful order and by name page 10 would come
  // before page 2.
  std::sort(pages.begin(), pages.end());
  if (pages.empty()) {
    remove_folder(work);
    error = "no page rendered from " + ps + " (is it PostScript with a showpage?)";
    return -1;
  }
  for (const int p : pages) {
    const std::string to = pages.size() == 1 ? png : stem + "-" + std::to_string(p) + ".png";
    if (OS_rename(work + "/page-" + std::to_string(p) + ".png", to) != 0) {
      remove_folder(work);
      error = "cannot write " + to;
      return -1;
    }
    written.push_back(to);
  }
  remove_folder(work);
  return 0;
}

}  // namespace kpq
