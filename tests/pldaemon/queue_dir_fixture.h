// Shared pieces of the tests of the queue-definition file and table: a
// private queue directory for the queue-file module, and a complete sample
// definition.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shar/pqread.h"
#include "shar/pqwrt.h"
#include "tests/pldaemon/daemon_fixture.h"

namespace kord_test {

// A definition that reads back as it stands: every required field and the
// output-mode field of mode 3 set, the depend numbers given.
inline qinfo sample_queue(const char* name, const char* number, const char* switches = "") {
  qinfo q = qinfo_defaults();
  qi_set(q.plrid, name);
  qi_set(q.integrity_id, number);
  qi_set(q.dspnm, "KORDPS");
  qi_set(q.pltven, "ACME");
  qi_set(q.outmod, "3");
  qi_set(q.outdir, "/OUT");
  qi_set(q.switches, switches);
  q.npens = 8;
  q.dxbet = 0;
  return q;
}

// The queue-file module works in a fresh directory for each test; the
// directory it had before comes back afterwards and nothing stays open.
class QueueDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("pqueues");
    ASSERT_FALSE(dir_.empty()) << "mkdtemp failed";
    saved_ = pqfile.qdir;
    pqfile.qdir = dir_;
  }
  void TearDown() override {
    int st = 0;
    pqwrt(nullptr, 7, st);  // a file a failed test left open
    pqfile.qdir = saved_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File() const { return read_file(dir_ + "/plot.queues"); }
  std::string dir_, saved_;
};

}  // namespace kord_test
