// The despooler's message channel: operator messages to the message device or
// to the despooler log.
#include "plot/plotter/plotlog.h"

#include <fcntl.h>

#include <algorithm>
#include <string>

#include "plot/plotter/despooler.h"
#include "plot/plotter/plfix.h"
#include "syss/cfi.h"
#include "syss/env.h"
#include "syss/kord_types.h"
#include "syss/os_file.h"

namespace {

constexpr int kLogFileType = 47;  // log files: default extension "log"

// The first word of the message com line, in lower case, when it is a plain
// name; empty otherwise. A word with a separator or ".." could leave /dev, so
// such a word counts as no device at all.
[[nodiscard]] std::string message_device_word() {
  const auto& dev = despooler.job_loop.plodev;
  std::size_t i = 0;
  while (i < dev.size() && (dev[i] == ' ' || dev[i] == '\t')) ++i;
  std::string word;
  while (i < dev.size() && dev[i] != '\0' && dev[i] != ' ' && dev[i] != '\t') word.push_back(dev[i++]);
  if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos ||
      word.find("..") != std::string::npos)
    return {};
  std::transform(word.begin(), word.end(), word.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return word;
}

// The message text of a length and a text (a negative length is nothing).
[[nodiscard]] std::string_view message_text(const int& length, const char* text) {
  if (text == nullptr || length <= 0) return {};
  return std::string_view(text, static_cast<std::size_t>(length));
}

// Appends the text and a line feed to /dev/<word>; a device that cannot be
// opened drops the message. Only an existing device is opened: a misspelt
// word must not leave a new file under /dev (where root could create one).
void write_device(const std::string& word, std::string_view text) {
  OsFd fd;
  if (OS_open("/dev/" + word, O_WRONLY | O_APPEND, 0, fd) != 0) return;
  std::string line(text);
  line.push_back('\n');
  (void)OS_write(fd.get(), line);
}

// Appends the text as one record to the despooler log.
void write_despooler_log(std::string_view text) {
  const char* dir = ENV_translate_variable("KORD_PLOTQ_DIR");
  const char* name = ENV_translate_variable("KORD_PLOT_LOG");
  if (dir == nullptr || name == nullptr || *dir == '\0' || *name == '\0') return;
  const CountedString cdir = make_counted(dir);
  const CountedString cname = make_counted(name);
  CountedString spec;
  int status = 0;
  fm1860(cdir, kLogFileType, cname, spec, status);
  if (status < 0) return;
  int channel = -1;
  const int append = 4;  // appends, creating a missing text file
  fm1010(spec, append, kLogFileType, channel);
  if (channel < 0) return;
  int wst = 0;
  fm1210(channel, static_cast<int>(text.size()), text, wst);
  int cst = 0;
  const int keep = 0;
  fm1400(channel, keep, cst);
}

}  // namespace

void plot_ftn_write_log(const int& length, const char* text) {
  const std::string_view msg = message_text(length, text);
  const std::string word = message_device_word();
  if (!word.empty()) {
    write_device(word, msg);
  } else {
    write_despooler_log(msg);
  }
}

void pq301(const int& length, const char* text) {
  const std::string word = message_device_word();
  if (!word.empty()) write_device(word, message_text(length, text));
}

void pd_write_log(std::string_view text, bool with_queue) {
  const std::string msg = with_queue ? xledit(text, pd_queue_name()) : std::string(text.substr(0, 132));
  plot_ftn_write_log(static_cast<int>(msg.size()), msg.data());
}

void pd_write_dev(std::string_view text, bool with_queue) {
  const std::string msg = with_queue ? xledit(text, pd_queue_name()) : std::string(text.substr(0, 132));
  pq301(static_cast<int>(msg.size()), msg.data());
}
