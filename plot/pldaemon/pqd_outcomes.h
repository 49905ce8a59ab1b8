// What became of a job the despooler had in hand: the reason a failed job
// is kept with (in memory and in a record beside its job file, so that the
// failed state outlives a restart of the daemon) and the despooler's word on
// a job (request 59).
#pragma once

#include <string>
#include <string_view>

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdConnection;

// Longest failure reason or output note kept (longer texts are cut).
inline constexpr std::size_t PQD_REASON_MAX = 400;

// Keeps a job whose production failed (job.failure holds the reason): it
// stays in its queue, not waiting, its header says so and its reason is
// written to "<job file>.failed". conn is the despooler's connection.
void PQD__keep_failed_job(PqdContext& ctx, PqdConnection& conn, PqdJob& job);

// Reads the failure record of a job loaded from its file (only a job that is
// not waiting can have one); job.failure stays empty without a record.
void PQD__load_failure(PqdJob& job);

// Forgets the failure of a job that waits again; its record is removed.
void PQD__clear_failure(PqdJob& job);

// The failure record follows its job file (a move) or goes with it (a
// deletion). A record that is not there is no error. 0 or -1.
[[nodiscard]] int PQD__failure_record_move(std::string_view from_job_path, std::string_view to_job_path);
[[nodiscard]] int PQD__failure_record_remove(std::string_view job_path);

// 59: the despooler's outcome of the job in its hand.
int PQD__rq_dsp_outcome(PqdContext& ctx, PqdConnection& conn);
