// Job store of the daemon: job file names and headers, job numbering, the job
// list of a queue with its eligibility and order, loading jobs at start-up,
// and the requests that change or remove queued jobs (27 to 30).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdConnection;
struct PqdQueue;

// ---- Fixed-width fields ----------------------------------------------------

// Integer value of a fixed-width field: leading blanks, a sign, the digits up
// to the first other character or the width (0 when there are none).
[[nodiscard]] int PQD__field_int(std::span<const char> field);
// True when the field holds no text (first byte zero or blank).
[[nodiscard]] bool PQD__field_empty(std::span<const char> field);
// The text of a field up to its first zero byte or its width.
[[nodiscard]] std::string_view PQD__field_view(std::span<const char> field);
// The leading run of letters, digits and punctuation marks of a field, at
// most max characters.
[[nodiscard]] std::string PQD__plain_prefix(std::span<const char> field, std::size_t max);
// Copies text into a field, cut at the width, zero-filled behind it.
void PQD__set_field(std::span<char> field, std::string_view text);
// The job number of a description as an integer.
[[nodiscard]] int PQD__job_number(const JobInfo& info);
// Stores a job number: decimal without leading zeros, zero-terminated when
// shorter than 4 digits.
void PQD__set_job_number(JobInfo& info, int number);

// ---- Names and headers (no daemon state) ----------------------------------

// The queue number of a queue: the integer of the first four characters of
// its integrity_id (0 when they hold no digits).
[[nodiscard]] int PQD__queue_number(const PqdQueue& q);

// Job file name "QQQ_NNNN<suffix>" (queue number with at least 3 digits, the
// number with 4). Empty when either number is negative or the number has more
// than 4 digits.
[[nodiscard]] std::string PQD__job_file_name(int queue_number, int number,
                                             std::string_view suffix);

// The file name part of a stored path (after its last '/'); empty when the
// name is empty, "." or "..".
[[nodiscard]] std::string PQD__path_name_part(std::string_view path);

// Fills the first 128 bytes of block with an origin header naming node
// (bytes 1 to 3 are left as they are). The text is cut at 120 bytes.
void PQD__put_origin_header(std::uint8_t* block, std::string_view node);

// Fills the first 128 bytes of block with the full header of info (bytes 1
// to 3 are left as they are). Returns 0, or -1 when the text cannot be encoded.
int PQD__put_full_header(std::uint8_t* block, const JobInfo& info);

// Decodes the header of a job file's first 128 bytes into info (name, number,
// text, media, priority, copies, state, active flag). A block without 0xF3
// gives state -99. Returns 0, or -1 when the text does not decode (the fields
// decoded so far stay, the rest zero).
int PQD__read_header(const std::uint8_t* block, std::size_t len, JobInfo& info);

// Full path of a file name in the queue directory. 0, or the negative status
// of the join (the name is refused when it is empty or not a plain name).
[[nodiscard]] int PQD__queue_path(const PqdContext& ctx, std::string_view name, std::string& path);
// The path of a job's file formed anew: the name part of its stored path,
// placed in the queue directory. Nothing a client sends can lead outside it.
[[nodiscard]] int PQD__job_path(const PqdContext& ctx, const JobInfo& info, std::string& path);
// True when the file at path exists (the file interface's existence test).
[[nodiscard]] bool PQD__file_exists(const std::string& path);
// Deletes a job's file (formed as above). A file already gone counts as
// deleted. 0 or the negative file-interface status.
[[nodiscard]] int PQD__delete_job_file(PqdContext& ctx, const JobInfo& info);

// ---- Job numbers ----------------------------------------------------------

// Takes (step +1) or gives back (step -1) a job number from plot.nextid in
// the queue directory. Returns the number taken (0 to 9999), or a negative
// file-interface error.
[[nodiscard]] int PQD__reserve_job_number(PqdContext& ctx, int step);

// ---- The job list of a queue ----------------------------------------------

// 1 when the queue's filter (priority, jobid, jobmedia, jobnam) lets the job
// out, else 0.
[[nodiscard]] int PQD__job_eligible(const PqdQueue& q, const PqdJob& job);

// Rebuilds the queue's sorted job array, computes every eligible flag and,
// unless the request being served comes from the queue's despooler, offers
// the next eligible job to a waiting despooler.
void PQD__rank_jobs(PqdContext& ctx, PqdQueue& q);

// The first job of the sorted array that is eligible and waiting, or nullptr.
// It also becomes the current job of the connection being served.
PqdJob* PQD__next_eligible_job(PqdContext& ctx, PqdQueue& q);

// Adds a job with info at the head of the queue's list and counts it (no
// ranking). Returns the new job.
PqdJob& PQD__add_job(PqdQueue& q, const JobInfo& info);

// Removes the current job of conn; with delete_flag its file is deleted first.
//   0 removed; -1 no current job or a queue without jobs; -2 the job is active
//   and conn is not the queue's despooler; a file failure keeps the job.
[[nodiscard]] int PQD__remove_job(PqdContext& ctx, PqdConnection& conn, int delete_flag);

// Finds a job by queue name and job number; it becomes the current job of
// conn. 0 found, -1 no such queue (or no queues), -2 no such job.
[[nodiscard]] int PQD__find_job(PqdContext& ctx, PqdConnection& conn,
                                std::string_view queue_name, int job_number);

// The queue whose list holds job (conn's selected queue first), or nullptr.
PqdQueue* PQD__queue_of_job(PqdContext& ctx, PqdConnection& conn, const PqdJob* job);

// Clears job as the current job of every connection.
void PQD__forget_job(PqdContext& ctx, const PqdJob* job);

// Loads the job files of a queue (at start-up and when a queue is added) and
// ranks them. Returns 0, or the queue status code of the failure (11, 22, 23,
// 30), in which case the queue has no jobs and the files stay on disk.
int PQD__load_jobs(PqdContext& ctx, PqdQueue& q);

// Rewrites the full header of conn's open file from conn's JobInfo and closes
// the file. 0; -101 no open file; -104 read failed; -105 header not of kind
// 0; -106 write failed; -107 close failed. The file is closed in every case.
[[nodiscard]] int PQD__write_job_header(PqdContext& ctx, PqdConnection& conn);

// ---- Requests -------------------------------------------------------------

int PQD__rq_modify_job(PqdContext& ctx, PqdConnection& conn);  // 27
int PQD__rq_move_job(PqdContext& ctx, PqdConnection& conn);    // 28
int PQD__rq_delete_job(PqdContext& ctx, PqdConnection& conn);  // 29
int PQD__rq_purge_queue(PqdContext& ctx, PqdConnection& conn); // 30
