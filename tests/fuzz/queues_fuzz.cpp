// Fuzz target of the queue definition file: the input is plot.queues, loaded
// as the daemon loads it at start-up; each queue is then read by name as its
// despooler reads it, and the table is saved and loaded again, which must
// give the same definitions (a restart of the daemon changes no queue).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plot/pldaemon/pqd_context.h"
#include "plot/pldaemon/pqdqueues.h"
#include "plot/pldaemon/pqread.h"
#include "syss/cfi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<qinfo> definitions(const PqdContext& ctx) {
  std::vector<qinfo> v;
  for (const PqdQueue& q : ctx.queues) v.push_back(q.info);
  return v;
}

bool same(const qinfo& a, const qinfo& b) {
  // The status word tells how the record was read, not what it defines.
  qinfo x = a, y = b;
  x.status = y.status = 0;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    int st = 0;
    fm1900(st);
    pqfile.qdir = kord_fuzz::work_dir();
    return kord_fuzz::work_dir();
  }();
  KORD_FUZZ_CHECK(kord_fuzz::write_file(dir + "/plot.queues", data, size));

  PqdContext ctx;
  ctx.qdir = dir;
  if (PQD__load_queues(ctx) != 0) return 0;
  const std::vector<qinfo> loaded = definitions(ctx);

  for (const qinfo& def : loaded) {
    std::string name(qi_view(def.plrid));
    qinfo q = qinfo_defaults();
    pqread(name, 0, q);
  }

  KORD_FUZZ_CHECK(PQD__save_queues(ctx) == 0);  // the directory is writable
  PqdContext again;
  again.qdir = dir;
  KORD_FUZZ_CHECK(PQD__load_queues(again) == 0);
  const std::vector<qinfo> reloaded = definitions(again);
  KORD_FUZZ_CHECK(reloaded.size() == loaded.size());
  for (std::size_t i = 0; i < loaded.size(); ++i)
    KORD_FUZZ_CHECK(same(loaded[i], reloaded[i]));
  return 0;
}
