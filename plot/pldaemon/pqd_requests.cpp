// The request table: one entry per code 0..61, with the name, the stream
// formats of request and reply, and the handler.
#include "plot/pldaemon/pqd_requests.h"

#include <array>

#include "plot/pldaemon/pqd_jobs.h"
#include "plot/pldaemon/pqd_pqi.h"
#include "plot/pldaemon/pqdqueues.h"
#include "plot/pldaemon/pqdreports.h"
#include "plot/pldaemon/pqdsplr.h"
#include "plot/pldaemon/pqdsubmit.h"

namespace {

constexpr std::array<PqdRequest, PQD_RQ_TABLE_SIZE> make_table() {
  std::array<PqdRequest, PQD_RQ_TABLE_SIZE> t{};
  for (int i = 0; i < PQD_RQ_TABLE_SIZE; ++i) t[i] = PqdRequest{i, nullptr, nullptr, "", ""};
  auto set = [&t](int code, const char* name, PqdHandler h, const char* rq, const char* rp) {
    t[code] = PqdRequest{code, name, h, rq, rp};
  };
  set(PQD_RQ_NONE, "PQD_RQ_NONE", nullptr, "", "");
  set(PQD_RQ_LOGON, "PQD_RQ_LOGON", PQD__rq_logon, " %2d %3s %B ", " %B ");
  set(PQD_RQ_LOGOFF, "PQD_RQ_LOGOFF", PQD__rq_logoff, "", "");
  set(PQD_RQ_DSP_CHECK, "PQD_RQ_DSP_CHECK", PQD__rq_dsp_check, "", "");
  set(PQD_RQ_DSP_NEXT, "PQD_RQ_DSP_NEXT", PQD__rq_dsp_next, " %2d ", " %B %2b %d ");
  set(PQD_RQ_START_DSP, "PQD_RQ_START_DSP", PQD__rq_start_dsp, " %S ", " %s %6d ");
  set(PQD_RQ_STOP_DSP, "PQD_RQ_STOP_DSP", PQD__rq_stop_dsp, " %S %d ", "");
  set(PQD_RQ_RELEASE, "PQD_RQ_RELEASE", PQD__rq_release, " %S ", "");
  set(PQD_RQ_DSP_RESUME, "PQD_RQ_DSP_RESUME", PQD__rq_dsp_resume, " %S %d ", " %d ");
  set(PQD_RQ_CREATE_JOB, "PQD_RQ_CREATE_JOB", PQD__rq_create_job, " %S %2d ", " %s ");
  set(PQD_RQ_OPEN_JOB, "PQD_RQ_OPEN_JOB", PQD__rq_open_job, " %S %3d ", "");
  set(PQD_RQ_READ_BLOCK, "PQD_RQ_READ_BLOCK", PQD__rq_read_block, " %2d ", " %b ");
  set(PQD_RQ_WRITE_BLOCK, "PQD_RQ_WRITE_BLOCK", PQD__rq_write_block, " %2d %w ", "");
  set(PQD_RQ_CLOSE_JOB, "PQD_RQ_CLOSE_JOB", PQD__rq_close_job, " %d ", "");
  set(PQD_RQ_REOPEN_JOB, "PQD_RQ_REOPEN_JOB", PQD__rq_reopen_job, " %2d ", "");
  set(PQD_RQ_DROP_JOB, "PQD_RQ_DROP_JOB", PQD__rq_drop_job, "", "");
  set(PQD_RQ_SUBMIT, "PQD_RQ_SUBMIT", PQD__rq_submit, " %S %2b %4d ", " %d ");
  set(PQD_RQ_FIRST_JOB, "PQD_RQ_FIRST_JOB", PQD__rq_first_job, " %S %2b %2d ", " %4b %8d ");
  set(PQD_RQ_NEXT_JOB, "PQD_RQ_NEXT_JOB", PQD__rq_next_job, " %d ", " %4b %8d ");
  set(PQD_RQ_MODIFY_JOB, "PQD_RQ_MODIFY_JOB", PQD__rq_modify_job, " %2S %5d ", "");
  set(PQD_RQ_MOVE_JOB, "PQD_RQ_MOVE_JOB", PQD__rq_move_job, " %2S %d ", "");
  set(PQD_RQ_DELETE_JOB, "PQD_RQ_DELETE_JOB", PQD__rq_delete_job, " %S %b ", "");
  set(PQD_RQ_PURGE_QUEUE, "PQD_RQ_PURGE_QUEUE", PQD__rq_purge_queue, " %S ", "");
  set(PQD_RQ_ADD_QUEUE, "PQD_RQ_ADD_QUEUE", PQD__rq_add_queue, " %17b %9d ", "");
  set(PQD_RQ_DELETE_QUEUE, "PQD_RQ_DELETE_QUEUE", PQD__rq_delete_queue, " %S ", "");
  set(PQD_RQ_QUEUE_INFO, "PQD_RQ_QUEUE_INFO", PQD__rq_queue_info, " %S ", " %17b %18d ");
  set(PQD_RQ_FIRST_QUEUE, "PQD_RQ_FIRST_QUEUE", PQD__rq_first_queue, "", " %17b %18d ");
  set(PQD_RQ_QUEUE_AT, "PQD_RQ_QUEUE_AT", PQD__rq_queue_at, " %d ", " %17b %18d ");
  set(PQD_RQ_MODIFY_QUEUE, "PQD_RQ_MODIFY_QUEUE", PQD__rq_modify_queue, " %17b %9d ", "");
  set(PQD_RQ_QUEUE_LIST, "PQD_RQ_QUEUE_LIST", PQD__rq_queue_list, "", " %B ");
  set(PQD_RQ_QUEUE_LIST_MORE, "PQD_RQ_QUEUE_LIST_MORE", PQD__rq_queue_list_more, "", " %B ");
  set(PQD_RQ_QUEUE_STPSZ, "PQD_RQ_QUEUE_STPSZ", PQD__rq_queue_stpsz, " %S ", " %d ");
  set(PQD_RQ_SET_FILTER, "PQD_RQ_SET_FILTER", PQD__rq_set_filter, " %S %2b, %2d ", "");
  set(PQD_RQ_HOLD_QUEUE, "PQD_RQ_HOLD_QUEUE", PQD__rq_hold_queue, " %S %d ", "");
  set(PQD_RQ_SET_STATUS, "PQD_RQ_SET_STATUS", PQD__rq_set_status, " %s ", "");
  set(PQD_RQ_CONN_LIST, "PQD_RQ_CONN_LIST", PQD__rq_conn_list, "", " %B ");
  set(PQD_RQ_CONN_LIST_MORE, "PQD_RQ_CONN_LIST_MORE", PQD__rq_conn_list_more, "", " %B ");
  set(PQD_RQ_SET_OUTDIR, "PQD_RQ_SET_OUTDIR", PQD__rq_set_outdir, " %S ", "");
  set(PQD_RQ_SET_MSGLN, "PQD_RQ_SET_MSGLN", PQD__rq_set_msgln, " %S ", "");
  set(PQD_RQ_SHUTDOWN, "PQD_RQ_SHUTDOWN", PQD__rq_shutdown, "", "");
  set(PQD_RQ_MACHINE, "PQD_RQ_MACHINE", PQD__rq_machine, "", "%2d");
  return t;
}

constinit const std::array<PqdRequest, PQD_RQ_TABLE_SIZE> kRequests = make_table();

}  // namespace

std::span<const PqdRequest> PQD__request_table() { return kRequests; }

const PqdRequest* PQD__request(int code) {
  if (code < 0 || code >= PQD_RQ_TABLE_SIZE) return nullptr;
  return &kRequests[static_cast<std::size_t>(code)];
}
