// Fixed-width fields of the daemon's records: integers, texts and job
// numbers read from and written into char arrays of a set width.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plot/pldaemon/pqd_jobtypes.h"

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

