// Fuzz target of the stream decoder: the first byte of the input chooses one
// of the ways the daemon and its clients decode a message body (a record
// decoder, or a request format with the destinations its handler gives), the
// rest is the body. A body that decodes as a queue definition must encode and
// decode back to the same record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "plot/pldaemon/pqd_jobtypes.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Decoder = void (*)(std::span<char> body);

void queue_def(std::span<char> body) {
  QinfoRecord q{};
  if (pqi_decode_queue_def(body, q) < 0) return;
  std::array<char, 4096> out{};
  const int n = pqi_encode_queue_def(out, q);
  KORD_FUZZ_CHECK(n > 0);
  QinfoRecord back{};
  KORD_FUZZ_CHECK(pqi_decode_queue_def(std::span<char>(out.data(), static_cast<std::size_t>(n)), back) >= 0);
  KORD_FUZZ_CHECK(std::memcmp(&q, &back, sizeof q) == 0);
}

const Decoder kDecoders[] = {
    queue_def,
    [](std::span<char> b) {
      QinfoRecord q{};
      QustatRecord s{};
      int position = 0;
      (void)pqi_decode_queue_info(b, q, position, s);
    },
    [](std::span<char> b) {
      PqiJobEntry e{};
      (void)pqi_decode_job_entry(b, e);
    },
    [](std::span<char> b) {
      JobRequestRecord r{};
      (void)pqi_decode_job_handout(b, r);
    },
    [](std::span<char> b) {
      // Log-on, with the block of a submitter (a file name) or a despooler.
      PqiLogonRequest rq{};
      if (pqi_decode_logon(b, rq) < 0) return;
      std::array<char, 256> file{};
      std::int32_t number = 0;
      const std::span<char> block(rq.block, sizeof rq.block);
      (void)xiDeStream(block, " %s ", std::span<char>(file));
      (void)xiDeStream(block, " %d ", &number);
    },
    [](std::span<char> b) {
      std::array<char, 2048> block{};
      std::int32_t len = 0;
      (void)xiDeStream(b, PQI_FMT_LOGON_REPLY, &len, std::span<char>(block));
    },
    [](std::span<char> b) {
      std::array<char, PQD_HEADER_TEXT_SIZE + 1> text{};
      if (!b.empty()) std::memcpy(text.data(), b.data(), std::min(b.size(), text.size()));
      std::array<char, 16> name{};
      std::array<char, 4> number{};
      std::array<char, 44> jtext{};
      std::int32_t v[5] = {};
      (void)xiDeStream(std::span<char>(text), PQI_FMT_JOB_HEADER, std::span<char>(name),
                       std::span<char>(number), std::span<char>(jtext), &v[0], &v[1], &v[2], &v[3], &v[4]);
    },
    [](std::span<char> b) {
      char* name = nullptr;
      std::int32_t v = 0;
      (void)xiDeStream(b, " %S %d ", &name, &v);
    },
    [](std::span<char> b) {
      char* name = nullptr;
      std::array<char, 16> jobnam{};
      std::array<char, 4> jobid{};
      std::int32_t media = 0, priority = 0;
      (void)xiDeStream(b, " %S %2b, %2d ", &name, std::span<char>(jobnam), std::span<char>(jobid), &media,
                       &priority);
    },
    [](std::span<char> b) {
      char* qname = nullptr;
      char* jname = nullptr;
      std::int32_t v[5] = {};
      (void)xiDeStream(b, " %2S %5d ", &qname, &jname, &v[0], &v[1], &v[2], &v[3], &v[4]);
    },
    [](std::span<char> b) {
      char* qname = nullptr;
      std::array<char, 16> jname{};
      std::array<char, 44> jtext{};
      std::int32_t v[4] = {};
      (void)xiDeStream(b, " %S %2b %4d ", &qname, std::span<char>(jname), std::span<char>(jtext), &v[0], &v[1],
                       &v[2], &v[3]);
    },
    [](std::span<char> b) {
      std::int32_t block = 0, count = 0, wcount = 0;
      char* bytes = nullptr;
      if (xiDeStream(b, " %2d %w ", &block, &count, &wcount, &bytes) < 0) return;
      // The handler writes min(count, wcount) bytes from the pointer.
      const std::int32_t n = std::min(count, wcount);
      KORD_FUZZ_CHECK(n <= 0 || (bytes >= b.data() && bytes + n <= b.data() + b.size()));
    },
    [](std::span<char> b) {
      char* from = nullptr;
      char* to = nullptr;
      std::int32_t number = 0;
      (void)xiDeStream(b, " %2S %d ", &from, &to, &number);
    },
    [](std::span<char> b) {
      std::array<char, 256> text{};
      (void)xiDeStream(b, " %s ", std::span<char>(text));
    },
    [](std::span<char> b) {
      std::int32_t count = 0;
      std::array<char, 4096> chunk{};
      (void)xiDeStream(b, " %B ", &count, std::span<char>(chunk));
    },
    [](std::span<char> b) {
      // Every numeric destination kind.
      std::int16_t h = 0;
      std::uint16_t t = 0;
      long l = 0;
      unsigned u = 0;
      unsigned long ul = 0;
      double f = 0;
      (void)xiDeStream(b, " %h %t %l %u %U %f ", &h, &t, &l, &u, &ul, &f);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Decoder decode = kDecoders[data[0] % std::size(kDecoders)];
  // The body in a buffer of its own size, so a read past it is seen.
  std::vector<char> body(data + 1, data + size);
  decode(std::span<char>(body));
  return 0;
}
