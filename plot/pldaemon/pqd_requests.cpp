// The daemon's request table: the protocol's table of codes, names and
// formats (shar/pq_protocol.h), each code joined to its handler.
#include "plot/pldaemon/pqd_requests.h"

#include <array>

#include "plot/pldaemon/pqd_jobrequests.h"
#include "plot/pldaemon/pqd_outcomes.h"
#include "plot/pldaemon/pqd_session.h"
#include "plot/pldaemon/pqd_queues.h"
#include "plot/pldaemon/pqd_reports.h"
#include "plot/pldaemon/pqd_despooler.h"
#include "plot/pldaemon/pqd_submit.h"

namespace {

// Builds, at compile time, a constant array in which a request code is its own index, so finding a
// request's handler takes one bounds check and no search. make_table lays three passes over each
// other: placeholders, then the protocol's names and formats, then the handlers. The accessors
// hand out views of that one array, which nothing changes at run time.
struct HandlerEntry {
  int code;
  PqdHandler handler;
};

// Order is free here, since entries are placed by code; if a code appeared twice, the later
// handler would replace the earlier.
constexpr HandlerEntry kHandlers[] = {
    {PQD_RQ_LOGON, PQD__rq_logon},
    {PQD_RQ_LOGOFF, PQD__rq_logoff},
    {PQD_RQ_DSP_CHECK, PQD__rq_dsp_check},
    {PQD_RQ_DSP_NEXT, PQD__rq_dsp_next},
    {PQD_RQ_START_DSP, PQD__rq_start_dsp},
    {PQD_RQ_STOP_DSP, PQD__rq_stop_dsp},
    {PQD_RQ_RELEASE, PQD__rq_release},
    {PQD_RQ_DSP_RESUME, PQD__rq_dsp_resume},
    {PQD_RQ_CREATE_JOB, PQD__rq_create_job},
    {PQD_RQ_OPEN_JOB, PQD__rq_open_job},
    {PQD_RQ_READ_BLOCK, PQD__rq_read_block},
    {PQD_RQ_WRITE_BLOCK, PQD__rq_write_block},
    {PQD_RQ_CLOSE_JOB, PQD__rq_close_job},
    {PQD_RQ_REOPEN_JOB, PQD__rq_reopen_job},
    {PQD_RQ_DROP_JOB, PQD__rq_drop_job},
    {PQD_RQ_SUBMIT, PQD__rq_submit},
    {PQD_RQ_FIRST_JOB, PQD__rq_first_job},
    {PQD_RQ_NEXT_JOB, PQD__rq_next_job},
    {PQD_RQ_MODIFY_JOB, PQD__rq_modify_job},
    {PQD_RQ_MOVE_JOB, PQD__rq_move_job},
    {PQD_RQ_DELETE_JOB, PQD__rq_delete_job},
    {PQD_RQ_PURGE_QUEUE, PQD__rq_purge_queue},
    {PQD_RQ_ADD_QUEUE, PQD__rq_add_queue},
    {PQD_RQ_DELETE_QUEUE, PQD__rq_delete_queue},
    {PQD_RQ_QUEUE_INFO, PQD__rq_queue_info},
    {PQD_RQ_FIRST_QUEUE, PQD__rq_first_queue},
    {PQD_RQ_QUEUE_AT, PQD__rq_queue_at},
    {PQD_RQ_MODIFY_QUEUE, PQD__rq_modify_queue},
    {PQD_RQ_QUEUE_LIST, PQD__rq_queue_list},
    {PQD_RQ_QUEUE_LIST_MORE, PQD__rq_queue_list_more},
    {PQD_RQ_QUEUE_STPSZ, PQD__rq_queue_stpsz},
    {PQD_RQ_SET_FILTER, PQD__rq_set_filter},
    {PQD_RQ_HOLD_QUEUE, PQD__rq_hold_queue},
    {PQD_RQ_SET_STATUS, PQD__rq_set_status},
    {PQD_RQ_CONN_LIST, PQD__rq_conn_list},
    {PQD_RQ_CONN_LIST_MORE, PQD__rq_conn_list_more},
    {PQD_RQ_SET_OUTDIR, PQD__rq_set_outdir},
    {PQD_RQ_SET_MSGLN, PQD__rq_set_msgln},
    {PQD_RQ_SHUTDOWN, PQD__rq_shutdown},
    {PQD_RQ_MACHINE, PQD__rq_machine},
    {PQD_RQ_JOB_OWNER, PQD__rq_job_owner},
    {PQD_RQ_DSP_OUTCOME, PQD__rq_dsp_outcome},
    {PQD_RQ_HISTORY, PQD__rq_history},
};

constexpr std::array<PqdRequest, PQD_RQ_TABLE_SIZE> make_table() {
  std::array<PqdRequest, PQD_RQ_TABLE_SIZE> t{};
  // A code without a protocol entry or handler still holds its own number, a null name and empty
  // formats.
  for (int i = 0; i < PQD_RQ_TABLE_SIZE; ++i) t[i] = PqdRequest{i, nullptr, nullptr, "", ""};
  for (const PqRequestSpec& r : PQ_REQUESTS)
    if (r.code >= 0 && r.code < PQD_RQ_TABLE_SIZE)
      t[r.code] = PqdRequest{r.code, r.name, nullptr, r.rq_format, r.rp_format};
  // Must follow the pass above, which stores whole entries and would reset the handler to null.
  // There is no range check: a code outside the table stops the constant evaluation, so the build
  // fails.
  for (const HandlerEntry& h : kHandlers) t[h.code].handler = h.handler;
  return t;
}

// constinit rules out run-time initialization, so other static initializers can already read the
// table.
constinit const std::array<PqdRequest, PQD_RQ_TABLE_SIZE> kRequests = make_table();

}  // namespace

std::span<const PqdRequest> PQD__request_table() { return kRequests; }

// A non-null result may still have a null handler, so callers must test that too.
const PqdRequest* PQD__request(int code) {
  // With 62 entries, 61 gives the last one, while -1, 62 and 250 give nullptr.
  if (code < 0 || code >= PQD_RQ_TABLE_SIZE) return nullptr;
  return &kRequests[static_cast<std::size_t>(code)];
}
