// Encoders and decoders of the records that travel in queue protocol
// messages, so the daemon and its clients share one layout.
#include "shar/pqi_records.h"

#include <cstring>

#include "shar/pqi_stream.h"
#include "shar/pqi_util.h"

// Turns queue definitions, job entries, job hand-outs and log-on requests into message bodies and
// back. Each encoder hands its fields to xiEnStream under a PQI_FMT_ format, and its decoder names
// the same format in xiDeStream, so format, encoder arguments and decoder arguments must change
// together. A decoder fills a zeroed local record and assigns it to the caller's only after the
// whole body has decoded. Text is cleaned here only for queue information, and cut only for job
// hand-outs.
void pqi_clean_qinfo(QinfoRecord& q) {
  // Fields that must be plain text: cut at the first character that is not
  // a letter, digit or punctuation mark.
  for (char* f : {q.plrid, q.dspnm, q.cntlr, q.model, q.switches, q.comln, q.outdir, q.msgln})
    xpcPQD__StrGCln(nullptr, f, PQI_TEXT_WIDTH, 0);
  // outmod and msgint are 4 bytes wide, so they stay out of the loop above: its width of 132 would
  // run on into the fields that follow them.
  xpcPQD__StrGCln(nullptr, q.outmod, PQI_SHORT_WIDTH, 0);
  xpcPQD__StrGCln(nullptr, q.msgint, PQI_SHORT_WIDTH, 0);
  // The others keep their text; only the bytes after the terminator are
  // cleared, so nothing stale travels.
  for (char* f : {q.integrity_id, q.pltven, q.type, q.media, q.quenam})
    xpcPQD__StrNCln(nullptr, f, PQI_TEXT_WIDTH, 0);
  xpcPQD__StrNCln(nullptr, q.jobid, PQI_SHORT_WIDTH, 0);
  xpcPQD__StrNCln(nullptr, q.jobnam, PQI_JOBNAME_WIDTH, 0);
}

// The cleaning alters the caller's record, and that change stays even when the encoding then fails
// with -1.
int pqi_encode_queue_info(std::span<char> out, QinfoRecord& q, int position, const QustatRecord& s) {
  pqi_clean_qinfo(q);
  return xiEnStream(out, PQI_FMT_QUEUE_INFO, q.plrid, q.integrity_id, q.dspnm, q.pltven, q.type,
                    q.cntlr, q.model, q.switches, q.media, q.outmod, q.comln, q.quenam, q.outdir,
                    q.msgint, q.msgln, q.jobid, q.jobnam, q.npens, q.dxbet, q.idens, q.hmax, q.vmax,
                    q.stpsz, q.optlv, q.jobmedia, q.priority, q.status, position, s.w[0], s.w[1],
                    s.w[2], s.w[3], s.w[4], s.w[5], s.w[6]);
}

int pqi_decode_queue_info(std::span<char> in, QinfoRecord& q, int& position, QustatRecord& s) {
  // Decode into copies so that a body that does not fit changes nothing.
  QinfoRecord t{};
  QustatRecord u{};
  // The stream fills 32-bit integers, while position is an int reference; the local also keeps
  // position unchanged on failure.
  std::int32_t pos = 0;
  const int n = xiDeStream(in, PQI_FMT_QUEUE_INFO, t.plrid, t.integrity_id, t.dspnm, t.pltven,
                           t.type, t.cntlr, t.model, t.switches, t.media, t.outmod, t.comln,
                           t.quenam, t.outdir, t.msgint, t.msgln, t.jobid, t.jobnam, &t.npens,
                           &t.dxbet, &t.idens, &t.hmax, &t.vmax, &t.stpsz, &t.optlv, &t.jobmedia,
                           &t.priority, &t.status, &pos, &u.w[0], &u.w[1], &u.w[2], &u.w[3],
                           &u.w[4], &u.w[5], &u.w[6]);
  if (n < 0) return -1;
  q = t;
  s = u;
  position = pos;
  return n;
}

// Does no cleaning, hence the const record; a caller that wants cleaned text runs pqi_clean_qinfo
// first. The job filter goes out as jobnam, jobid, the reverse of queue information, so the two
// argument lists can't be swapped.
int pqi_encode_queue_def(std::span<char> out, const QinfoRecord& q) {
  return xiEnStream(out, PQI_FMT_QUEUE_DEF, q.plrid, q.integrity_id, q.dspnm, q.pltven, q.type,
                    q.cntlr, q.model, q.switches, q.media, q.outmod, q.comln, q.quenam, q.outdir,
                    q.msgint, q.msgln, q.jobnam, q.jobid, q.npens, q.dxbet, q.idens, q.hmax, q.vmax,
                    q.stpsz, q.optlv, q.jobmedia, q.priority);
}

int pqi_decode_queue_def(std::span<char> in, QinfoRecord& q) {
  QinfoRecord t{};
  const int n = xiDeStream(in, PQI_FMT_QUEUE_DEF, t.plrid, t.integrity_id, t.dspnm, t.pltven,
                           t.type, t.cntlr, t.model, t.switches, t.media, t.outmod, t.comln,
                           t.quenam, t.outdir, t.msgint, t.msgln, t.jobnam, t.jobid, &t.npens,
                           &t.dxbet, &t.idens, &t.hmax, &t.vmax, &t.stpsz, &t.optlv, &t.jobmedia,
                           &t.priority);
  if (n < 0) return -1;
  // This format carries no status, so t still holds 0 there; without this line the assignment
  // below would wipe the caller's value.
  t.status = q.status;
  q = t;
  return n;
}

int pqi_encode_job_entry(std::span<char> out, const PqiJobEntry& e) {
  return xiEnStream(out, PQI_FMT_JOB_ENTRY, e.path, e.name, e.number, e.text, e.media, e.priority,
                    e.copies, e.state, e.active, e.job_count, e.eligible, e.next_position);
}

int pqi_decode_job_entry(std::span<char> in, PqiJobEntry& e) {
  PqiJobEntry t{};
  const int n = xiDeStream(in, PQI_FMT_JOB_ENTRY, t.path, t.name, t.number, t.text, &t.media,
                           &t.priority, &t.copies, &t.state, &t.active, &t.job_count, &t.eligible,
                           &t.next_position);
  if (n < 0) return -1;
  e = t;
  return n;
}

namespace {

// Copies a fixed-width field into dst (zero-filled), cut at the first blank
// or zero byte when cut_at_blank is set.
void fixed_copy(std::span<char> dst, std::span<const char> src, bool cut_at_blank) {
  // The callers pass uninitialised stack arrays, so clearing first keeps leftover memory out of
  // the message.
  std::memset(dst.data(), 0, dst.size());
  for (std::size_t i = 0; i < dst.size() && i < src.size(); ++i) {
    if (src[i] == '\0' || (cut_at_blank && src[i] == ' ')) break;
    dst[i] = src[i];
  }
}

}  // namespace

int pqi_encode_job_handout(std::span<char> out, std::span<const char> path, std::span<const char> name,
                           std::span<const char> number, int copies) {
  char p[PQI_TEXT_WIDTH], nm[PQI_JOBNAME_WIDTH], id[PQI_SHORT_WIDTH];
  fixed_copy(p, path, true);
  fixed_copy(nm, name, false);
  fixed_copy(id, number, false);
  return xiEnStream(out, PQI_FMT_JOB_HANDOUT, p, nm, id, copies);
}

int pqi_decode_job_handout(std::span<char> in, JobRequestRecord& r) {
  JobRequestRecord t{};
  const int n = xiDeStream(in, PQI_FMT_JOB_HANDOUT, &t.file_name_length, t.file_name, t.job_name,
                           t.job_id, &t.copies);
  if (n < 0) return -1;
  // Replaces the length decoded from the stream with that of the text itself: "/q/a.plt" gives 8.
  // The bound matters because a path of 132 characters has no zero byte, and then gives 132.
  t.file_name_length = static_cast<std::int32_t>(strnlen(t.file_name, sizeof t.file_name));
  r = t;
  return n;
}

int pqi_encode_logon(std::span<char> out, int level, int kind, const char* version, const char* node,
                     const char* user, std::span<const char> block) {
  return xiEnStream(out, PQI_FMT_LOGON, level, kind, version, node, user, block);
}

// The sender's block length arrives in block_length; PQI__logon sends at most 512 bytes, which the
// 1024-byte block can hold.
int pqi_decode_logon(std::span<char> in, PqiLogonRequest& r) {
  PqiLogonRequest t{};
  const int n = xiDeStream(in, PQI_FMT_LOGON, &t.level, &t.kind, t.version, t.node, t.user,
                           &t.block_length, t.block);
  if (n < 0) return -1;
  r = t;
  return n;
}
