// Job files in the queue directory: their names and paths, the 128-byte job
// header, plot.nextid, deleting a job's file and rewriting its header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plot/pldaemon/pqd_jobtypes.h"

struct PqdContext;
struct PqdConnection;
struct PqdQueue;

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

// Rewrites the full header of conn's open file from conn's JobInfo and closes
// the file. 0; -101 no open file; -104 read failed; -105 header not of kind
// 0; -106 write failed; -107 close failed. The file is closed in every case.
[[nodiscard]] int PQD__write_job_header(PqdContext& ctx, PqdConnection& conn);
