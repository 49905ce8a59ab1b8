// Fuzz target of the queue definition file: the input is plot.queues, loaded
// as the daemon loads it at start-up; each queue is then read by name as its
// despooler reads it. The text the daemon saves for the table it loaded must
// read back to the same definitions (a restart of the daemon changes no
// queue). plot.queues is a memory file (kord_fuzz::MemoryFile), and the
// saved text is parsed from memory: writing it durably is the file layer's
// work, tested on its own, and would take most of the time of an input.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqd_queues.h"
#include "shar/pqread.h"
#include "shar/pqwrt.h"
#include "syss/cfi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<qinfo> definitions(const PqdContext& ctx) {
  std::vector<qinfo> v;
  for (const PqdQueue& q : ctx.queues) v.push_back(q.info);
  return v;
}

// A value with its unprintable bytes as \ooo.
std::string shown(std::string_view v) {
  std::string s;
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) {
      s += c;
    } else {
      char oct[8];
      std::snprintf(oct, sizeof oct, "\\%03o", u);
      s += oct;
    }
  }
  return s;
}

// Whether two definitions are the same; the first field that differs is
// named on standard error. The status word tells how a record was read, not
// what it defines.
bool same(const qinfo& a, const qinfo& b) {
  const std::span<const QiField> fields = qinfo_fields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const bool text = fields[i].width > 0;
    if (text ? qinfo_view(a, i) == qinfo_view(b, i) : qinfo_number(a, i) == qinfo_number(b, i)) continue;
    if (text) {
      std::fprintf(stderr, "%s: \"%s\" became \"%s\"\n", fields[i].name, shown(qinfo_view(a, i)).c_str(),
                   shown(qinfo_view(b, i)).c_str());
    } else {
      std::fprintf(stderr, "%s: %d became %d\n", fields[i].name, qinfo_number(a, i), qinfo_number(b, i));
    }
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kord_fuzz::MemoryFile file(PQ_QUEUES_FILE);
  static const std::string dir = [] {
    int st = 0;
    fm1900(st);
    pqfile.qdir = kord_fuzz::work_dir();
    return kord_fuzz::work_dir();
  }();
  KORD_FUZZ_CHECK(file.set(data, size));

  PqdContext ctx;
  ctx.qdir = dir;
  if (PQD__load_queues(ctx) != 0) return 0;
  const std::vector<qinfo> loaded = definitions(ctx);

  for (const qinfo& def : loaded) {
    std::string name(qi_view(def.plrid));
    qinfo q = qinfo_defaults();
    pqread(name, 0, q);
  }

  // The text the daemon's save writes: each definition's lines and the
  // hyphen line that ends a record.
  std::string saved;
  for (const qinfo& def : loaded) {
    for (const std::string& line : pqwrt_lines(def)) saved.append(line).push_back('\n');
    saved.append(PQ_RECORD_END).push_back('\n');
  }
  PqQueuesText again;
  pq_parse_queues(saved, again);
  KORD_FUZZ_CHECK(again.problems.empty());
  KORD_FUZZ_CHECK(again.records.size() == loaded.size());
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    KORD_FUZZ_CHECK(again.records[i].q.status == QI_OK);
    KORD_FUZZ_CHECK(same(loaded[i], again.records[i].q));
  }
  return 0;
}
