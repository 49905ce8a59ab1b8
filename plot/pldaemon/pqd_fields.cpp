// Fixed-width fields of the daemon's records: integers, texts and job
// numbers read from and written into char arrays of a set width.
#include "plot/pldaemon/pqd_fields.h"

#include <algorithm>
#include <cstdio>

// Reads no further than the width, so a field needs no terminating zero. PQD__job_number depends
// on this: a four-digit number written by PQD__set_job_number fills its field completely.
int PQD__field_int(std::span<const char> field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool neg = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
    neg = field[i] == '-';
    ++i;
  }
  long v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    v = v * 10 + (field[i] - '0');
    if (v > 1000000000L) break;
  }
  return static_cast<int>(neg ? -v : v);
}

// Looks at the first byte alone: a field holding " 12" counts as empty here, though PQD__field_int
// reads 12 from it.
bool PQD__field_empty(std::span<const char> field) {
  return field.empty() || field[0] == '\0' || field[0] == ' ';
}

int PQD__job_number(const JobInfo& info) { return PQD__field_int(info.number); }

void PQD__set_job_number(JobInfo& info, int number) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%d", number);
  // Cleared first so that no digit of a longer earlier number survives: 12 stored over 1234 must
  // not read back as 1234.
  info.number.fill('\0');
  for (int i = 0; i < n && i < PQD_JOB_NUMBER_SIZE; ++i) info.number[i] = digits[i];
}

std::string_view PQD__field_view(std::span<const char> field) {
  std::size_t n = 0;
  while (n < field.size() && field[n] != '\0') ++n;
  // The view points into the field itself and must not outlive or outlast a change of it.
  return std::string_view(field.data(), n);
}

std::string PQD__plain_prefix(std::span<const char> field, std::size_t max) {
  std::string s;
  for (char c : field) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || s.size() >= max) break;
    s += c;
  }
  return s;
}

void PQD__set_field(std::span<char> field, std::string_view text) {
  // The field is wiped before the copy, so text must not be a view into the same field.
  std::fill(field.begin(), field.end(), '\0');
  const std::size_t n = std::min(text.size(), field.size());
  std::copy_n(text.data(), n, field.begin());
}

