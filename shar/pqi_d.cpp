// Despooler operations of the queue client: log-on as a queue's despooler,
// go-on check, pass report and next job, queue definition.
#include "shar/pqi_d.h"

#include <algorithm>
#include <cstring>

#include "shar/pq_protocol.h"
#include "shar/pqi_stream.h"
#include "syss/args.h"

namespace {

// The queue number of the switch "u": a decimal integer with optional sign.
bool queue_number(int& number) {
  int st = 0;
  const char* v = ARG_get_switch("u", 1, st);
  if (v == nullptr || st != 0) return false;
  const char* p = v;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (n < 1000000000LL) n = n * 10 + (*p - '0');
  if (n > 2147483647LL) n = 2147483647LL;
  number = static_cast<int>(neg ? -n : n);
  return true;
}

}  // namespace

void pqd_login_despooler(std::span<char> queue_name, int& status) {
  int number = 0;
  if (!queue_number(number)) {
    status = -2;
    return;
  }
  PqiLogonRecord record;
  record.kind = PQI_KIND_DESPOOLER;
  const int n = xiEnStream(record.send_block, PQI_FMT_LOGON_DSP, number);
  record.send_length = n < 0 ? 0 : n;
  if (PQI__Attach(nullptr, "", &record, 2) != 0) {
    status = -1;
    return;
  }
  // The reply block carries the queue name as one 132-byte block.
  char name[PQI_TEXT_WIDTH];
  const int len = record.reply_length < 0 ? 0
                  : record.reply_length > static_cast<int>(sizeof record.reply_block)
                      ? static_cast<int>(sizeof record.reply_block)
                      : record.reply_length;
  const std::span<char> reply(record.reply_block, static_cast<std::size_t>(len));
  if (xiDeStream(reply, PQI_FMT_LOGON_DSP_REPLY, name) < 0) {
    status = -1;
    return;
  }
  const std::size_t copy = queue_name.size() < sizeof name ? queue_name.size() : sizeof name;
  std::memset(queue_name.data(), 0, queue_name.size());
  std::memcpy(queue_name.data(), name, copy);
  status = 0;
}

int PQD_abck() {
  PqiMessage request;
  PqiMessage reply;
  int status = 0;
  if (PQI__command(request, PQT_OVERHEAD, PQD_RQ_DSP_CHECK, reply, status) < 0) return 4;
  return status;
}

int PQD_report_outcome(int outcome, std::string_view text) {
  PqiMessage request;
  PqiMessage reply;
  // The text is cut to what one request holds.
  const std::string_view cut = text.substr(0, std::min<std::size_t>(text.size(), 1024));
  const int n = xiEnStream(request.body_out(), pq_rq_format(PQD_RQ_DSP_OUTCOME), outcome, cut);
  if (n < 0) return 4;
  int status = 0;
  if (PQI__command(request, n + PQT_OVERHEAD, PQD_RQ_DSP_OUTCOME, reply, status) < 0) return 4;
  return status;
}

void pqd_ftn_request(const int& pass_result, JobRequestRecord& job, int& status) {
  PqiMessage request;
  PqiMessage reply;
  const int n =
      xiEnStream(request.body_out(), pq_rq_format(PQD_RQ_DSP_NEXT), pass_result, pqi_state.last_answer);
  int s = -1;
  if (n >= 0 && PQI__command(request, n + PQT_OVERHEAD, PQD_RQ_DSP_NEXT, reply, s) >= 0 &&
      (s == 3 || s == 4)) {
    // A job record that does not fit is a failed exchange: the job is not
    // taken half-filled.
    if (pqi_decode_job_handout(reply.body(), job) < 0) s = -1;
  }
  pqi_state.last_answer = s;
  status = s;
}

int xiPQI__fetch_que(PqiMessage& request, int length, int code, QinfoRecord& q, QustatRecord& s,
                     int& position) {
  q = QinfoRecord{};
  s = QustatRecord{};
  position = 0;
  PqiMessage reply;
  int status = 0;
  if (PQI__command(request, length, code, reply, status) < 0) return -120;
  if (status == 0 && pqi_decode_queue_info(reply.body(), q, position, s) < 0) return -1;
  return status;
}

void pqd_ftn_get_queue(const char* queue_name, QinfoRecord& q, QustatRecord& s, int& status) {
  // The name up to its first white space, 132 characters at most.
  char name[PQI_TEXT_WIDTH + 1] = {};
  int n = 0;
  if (queue_name)
    for (; n < PQI_TEXT_WIDTH && queue_name[n] && queue_name[n] != ' ' && queue_name[n] != '\t'; ++n)
      name[n] = queue_name[n];
  PqiMessage request;
  const int len = xiEnStream(request.body_out(), pq_rq_format(PQD_RQ_QUEUE_INFO),
                             std::string_view(name, static_cast<std::size_t>(n)));
  int position = 0;
  const int r = len < 0 ? -120 : xiPQI__fetch_que(request, len + PQT_OVERHEAD, PQD_RQ_QUEUE_INFO, q, s, position);
  status = r == -120 ? -3 : r;
}
