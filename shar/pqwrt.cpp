// Writer of plot.queues: the lines of one record, and pqwrt with its open,
// write and close modes (the open file of modes 2, 5, 6, 7 is held here).
#include "shar/pqwrt.h"

#include <algorithm>
#include <cstdio>

#include "syss/cfi.h"

namespace {

constexpr int kQueueFileType = 5000;

// The queue file that modes 2, 5 and 6 leave open for the next call.
struct PqWriterState {
  int channel = -1;  // open text channel, -1 when none
};
PqWriterState pqw;

void close_queue_file(int& status) {
  int st = 0;
  if (pqw.channel >= 0) fm1400(pqw.channel, 0, st);
  pqw.channel = -1;
  if (st < 0 && status == QI_OK) status = QI_CLOSE_FAIL;
}

// Creates plot.queues empty, with the rights of a new file: only the
// daemon's user may change the definitions (a queue names the program that
// its despooler runs).
bool create_empty(const CountedString& spec) {
  int ch = -1, st = 0;
  fm1010(spec, 3, kQueueFileType, ch);
  if (ch < 0) return false;
  fm1400(ch, 0, st);
  return st >= 0;
}

}  // namespace

std::string_view pq_line_safe(std::string_view v) {
  const auto it = std::find_if(v.begin(), v.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  return v.substr(0, static_cast<std::size_t>(it - v.begin()));
}

std::vector<std::string> pqwrt_lines(const qinfo& q) {
  std::vector<std::string> lines;
  const auto fields = qinfo_fields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const QiField& f = fields[static_cast<std::size_t>(i)];
    std::string line = std::string(f.upper) + "=";
    if (f.width > 0) {
      const std::string_view v = pq_line_safe(qinfo_view(q, i));
      // Left out only when it is its default: a value that merely starts like
      // it (a type "PX", a media "CUT") would read back as the default.
      if (f.cls == QiClass::dflt && v == f.text_dflt) continue;
      line.append(v);
    } else {
      const std::int32_t v = qinfo_number(q, i);
      if (f.cls == QiClass::dflt && v == f.num_dflt) continue;
      line += std::to_string(v);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void pqwrt(const qinfo* rec, const int& mode, int& status) {
  status = QI_OK;
  const bool opens = mode == 1 || mode == 2 || mode == 3 || mode == 8;
  const bool writes = mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 6;
  const bool closes = mode == 1 || mode == 3 || mode == 6 || mode == 7;
  if (!opens && !writes && !closes) {
    status = -1;
    return;
  }
  if (writes && rec == nullptr) {
    status = -1;
    return;
  }

  if (opens) {
    std::string path;
    if (!pq_queue_path(PQ_QUEUES_FILE, path)) {
      status = QI_NO_PATH;
      return;
    }
    if (pqw.channel >= 0) {  // a file left open by an abandoned save
      int st = 0;
      fm1400(pqw.channel, 0, st);
      pqw.channel = -1;
    }
    const CountedString spec = make_counted(path);
    if (mode != 3 && !create_empty(spec)) {
      status = QI_OPEN_FAIL;
      return;
    }
    if (mode == 8) return;
    fm1010(spec, 4, kQueueFileType, pqw.channel);
    if (pqw.channel < 0) {
      pqw.channel = -1;
      status = QI_OPEN_FAIL;
      return;
    }
  } else if (pqw.channel < 0) {
    status = QI_OPEN_FAIL;  // modes 5, 6, 7 need the file that mode 2 opened
    return;
  }

  if (writes) {
    std::vector<std::string> lines = pqwrt_lines(*rec);
    lines.emplace_back(PQ_RECORD_END);
    for (const std::string& line : lines) {
      int st = 0;
      fm1210(pqw.channel, static_cast<int>(line.size()), line, st);
      if (st < 0) {
        int ignored = QI_OK;
        close_queue_file(ignored);
        status = QI_WRITE_FAIL;
        return;
      }
    }
  }
  if (closes) close_queue_file(status);
}
