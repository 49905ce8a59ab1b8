// Stream encoding: every conversion letter, repeat counts, literals, the
// alignment of w and W, the record layouts, and the decoder's bounds on
// truncated and lying bodies.
#include "shar/pqi_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shar/pqi_records.h"
#include "shar/pqt_frame.h"
#include "tests/shar/shar_test_util.h"

namespace {

using shar_test::encoded;

// Clears the whole field first, because the round-trip tests compare complete records byte by
// byte. A text as long as the field leaves no terminator, and a longer one is cut to N bytes.
template <std::size_t N>
void set(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// ---- letters and the format language ---------------------------------------

TEST(Stream, NumbersOfEveryLetterTravelAndComeBack) {
  char buf[256];
  // Blanks in the format are literals and appear in the body as they stand. %f writes six
  // decimals, so 2.5 travels as 2.500000.
  const int n = xiEnStream(buf, " %d %i %h %t %l %u %U %f ", -42, 7, -3, 65535, -1234567890123L, 4000000000u,
                           18000000000000000000ul, 2.5);
  // Has to be fatal: a negative n would be turned into a huge span length in the decode below.
  ASSERT_EQ(encoded(n, buf), " -42 7 -3 65535 -1234567890123 4000000000 18000000000000000000 2.500000 ");
  std::int32_t d = 0, i = 0;
  std::int16_t h = 0;
  std::uint16_t t = 0;
  long l = 0;
  unsigned u = 0;
  unsigned long U = 0;
  double f = 0;
  // The result is the number of items decoded, not the number of bytes used.
  EXPECT_EQ(xiDeStream(std::span<char>(buf, n), " %d %i %h %t %l %u %U %f ", &d, &i, &h, &t, &l, &u, &U, &f), 8);
  EXPECT_EQ(d, -42);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(h, -3);
  EXPECT_EQ(t, 65535);
  EXPECT_EQ(l, -1234567890123L);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(U, 18000000000000000000ul);
  EXPECT_DOUBLE_EQ(f, 2.5);
}

// Values are cut to 16 bits and then read as signed for h and unsigned for t. 70000 - 65536 is
// 4464, -1 becomes 65535, and 0x18000 keeps 0x8000, which is -32768 as a signed number.
TEST(Stream, SixteenBitLettersKeepTheLowBits) {
  char buf[64];
  EXPECT_EQ(encoded(xiEnStream(buf, "%h %t %h", 70000, -1, 0x18000), buf), "4464 65535 -32768");
}

// One format with its numbers and the body they must produce. values has to hold one to three
// entries, since the test has a branch for just those sizes.
struct FormatCase {
  const char* name;
  const char* format;
  std::vector<int> values;
  const char* encoded;
};

class RepeatCounts : public ::testing::TestWithParam<FormatCase> {};

// The same format drives both directions. The switch is needed because the number of arguments is
// fixed when the call is compiled, and a size without a branch leaves n at -1 and fails the
// assertion.
TEST_P(RepeatCounts, EncodeAndDecode) {
  const FormatCase& c = GetParam();
  char buf[128];
  int n = -1;
  switch (c.values.size()) {
    case 1: n = xiEnStream(buf, c.format, c.values[0]); break;
    case 2: n = xiEnStream(buf, c.format, c.values[0], c.values[1]); break;
    case 3: n = xiEnStream(buf, c.format, c.values[0], c.values[1], c.values[2]); break;
  }
  ASSERT_EQ(encoded(n, buf), c.encoded);
  std::int32_t v[3] = {-1, -1, -1};
  int items = -1;
  switch (c.values.size()) {
    case 1: items = xiDeStream(std::span<char>(buf, n), c.format, &v[0]); break;
    case 2: items = xiDeStream(std::span<char>(buf, n), c.format, &v[0], &v[1]); break;
    case 3: items = xiDeStream(std::span<char>(buf, n), c.format, &v[0], &v[1], &v[2]); break;
  }
  ASSERT_EQ(items, static_cast<int>(c.values.size()));
  for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(v[k], c.values[k]);
}

// A repeat count of 3 takes three arguments and writes them with one blank between them, while 0,
// 1 and no count each mean a single number. In the last case the comma ends the repeated pair,
// giving 1 -2,3. The names become test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stream, RepeatCounts,
                         ::testing::Values(FormatCase{"three", " %3d ", {7, 8, 9}, " 7 8 9 "},
                                           FormatCase{"zero", " %0d ", {5}, " 5 "},
                                           FormatCase{"one", " %1d ", {5}, " 5 "},
                                           FormatCase{"none", " %d ", {5}, " 5 "},
                                           FormatCase{"two_and_one", "%2d,%d", {1, -2, 3}, "1 -2,3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, RawBytesWithZerosAndBlanksTravelUnescaped) {
  const char bytes[4] = {'A', 'B', '\0', 'C'};
  char buf[32];
  const int n = xiEnStream(buf, " %b ", bytes);
  // The explicit length of 8 keeps the zero byte and what follows it, where a plain literal would
  // end at the zero.
  ASSERT_EQ(encoded(n, buf), std::string(" 4 AB\0C ", 8));
  char out[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(xiDeStream(std::span<char>(buf, n), " %b ", out), 1);
  EXPECT_EQ(std::memcmp(out, bytes, 4), 0);

  // Blanks inside a block are data, not separators.
  const char blanks[5] = {' ', ' ', 'x', ' ', ' '};
  std::int32_t len = 0;
  char out2[8];
  const int m = xiEnStream(buf, " %B %d ", std::span<const char>(blanks), 9);
  std::int32_t after = 0;
  // %B fills two destinations, the length and the block, but counts as one item, so three pointers
  // give a result of 2.
  ASSERT_EQ(xiDeStream(std::span<char>(buf, m), " %B %d ", &len, out2, &after), 2);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::memcmp(out2, blanks, 5), 0);
  EXPECT_EQ(std::string(out2 + 5, 3), std::string(3, '\0'));  // the rest of the block is cleared
  EXPECT_EQ(after, 9);
}

// The count argument decides how much of the pointer's data is sent, so 3 takes xyz out of xyzzy.
// With a real array the size is known, and asking for 9 bytes of 8 is refused.
TEST(Stream, CountAndBytesMayComeAsTwoArguments) {
  const char* data = "xyzzy";
  char buf[32];
  EXPECT_EQ(encoded(xiEnStream(buf, "%B", 3, data), buf), "3 xyz");
  char field[8] = "ab";
  EXPECT_EQ(encoded(xiEnStream(buf, "%b", 9, field), buf), "<fail>");  // more than the array holds
}

TEST(Stream, TextsOfSmallAndCapitalS) {
  char buf[64];
  // %S writes one blank more than %s after its text. With the blank of the format that makes two
  // after "de f", and three after the 0 of the empty text.
  const int n = xiEnStream(buf, " %s %S %S ", "abc", std::string("de f"), "");
  ASSERT_EQ(encoded(n, buf), " 3 abc 4 de f  0   ");
  char small[8];
  char* big = nullptr;
  char* empty = nullptr;
  ASSERT_EQ(xiDeStream(std::span<char>(buf, n), " %s %S %S ", small, &big, &empty), 3);
  EXPECT_STREQ(small, "abc");
  EXPECT_STREQ(big, "de f");
  ASSERT_NE(empty, nullptr);
  // Even an empty text yields a valid pointer to a terminator, so callers need no null check after
  // a successful decode.
  EXPECT_STREQ(empty, "");
  // S points into the source it was decoded from.
  EXPECT_GE(big, buf);
  EXPECT_LT(big, buf + n);
}

// The first blank separates the count from the text, and the second is the place where the decoder
// puts the terminator.
TEST(Stream, EmptyCapitalSIsDigitZeroAndTwoBlanks) {
  char buf[16];
  const int n = xiEnStream(buf, "%S", "");
  ASSERT_EQ(encoded(n, buf), "0  ");
  char* text = nullptr;
  ASSERT_EQ(xiDeStream(std::span<char>(buf, n), "%S", &text), 1);
  EXPECT_STREQ(text, "");
}

// %P hands back a length and a pointer and promises no terminator, so the text has to be built
// from both.
TEST(Stream, PointerLettersPointIntoTheSource) {
  char buf[64];
  const int n = xiEnStream(buf, " %P %d ", std::string_view("12345"), 77);
  std::int32_t len = 0, after = 0;
  char* p = nullptr;
  ASSERT_EQ(xiDeStream(std::span<char>(buf, n), " %P %d ", &len, &p, &after), 2);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::string(p, 5), "12345");
  EXPECT_EQ(after, 77);
}

// Padding after the count and its blank moves the data to an aligned offset, counted from the
// start of the body and not from a memory address. With count 5 and no prefix, "5 " takes offsets
// 0 and 1, so the data can start at 4 at the earliest for w and at 8 for W.
TEST(Stream, WAlignsDataToFourAndCapitalWToEight) {
  // Counts of one to five digits, each after prefixes of every length mod 8.
  for (const int count : {5, 12, 123, 1234, 12345}) {
    const std::string data(static_cast<std::size_t>(count), 'q');
    for (int prefix = 0; prefix < 8; ++prefix) {
      for (const char letter : {'w', 'W'}) {
        const std::string format = std::string(static_cast<std::size_t>(prefix), '.') + "%" + letter + " ";
        std::vector<char> buf(20000);
        const int n = xiEnStream(buf, format, std::string_view(data));
        ASSERT_GT(n, 0);
        const std::string text(buf.data(), static_cast<std::size_t>(n));
        // The prefix consists of dots and the count of digits, so the first q is where the data
        // begins.
        const std::size_t start = text.find('q');
        const std::size_t align = letter == 'w' ? 4 : 8;
        EXPECT_EQ(start % align, 0u) << "count " << count << " prefix " << prefix << " " << letter;
        std::int32_t len = 0;
        char* p = nullptr;
        ASSERT_EQ(xiDeStream(std::span<char>(buf.data(), n), format, &len, &p), 1);
        EXPECT_EQ(len, count);
        // The decoder has to skip the same padding that the encoder wrote, or the pointer would
        // land before the data.
        EXPECT_EQ(p, buf.data() + start);
      }
    }
  }
}

// The repeat in %2b takes two separate arrays, and each is sent with its own count, 2 and 3. Five
// items come back: one text, two blocks and two numbers. The comma and blanks are not counted.
TEST(Stream, LiteralsAreWrittenAndSkipped) {
  char buf[64];
  const char two[2] = {'a', 'b'};
  const char three[3] = {'c', 'd', 'e'};
  const int n = xiEnStream(buf, " %S %2b, %2d ", "q", two, three, 1, 2);
  ASSERT_EQ(encoded(n, buf), " 1 q  2 ab 3 cde, 1 2 ");
  char* s = nullptr;
  char b1[2], b2[3];
  std::int32_t x = 0, y = 0;
  EXPECT_EQ(xiDeStream(std::span<char>(buf, n), " %S %2b, %2d ", &s, b1, b2, &x, &y), 5);
  EXPECT_STREQ(s, "q");
  EXPECT_EQ(y, 2);
}

// The percent sign is dropped and the q is written as a literal. It uses up no argument, so 2
// still belongs to the second %d.
TEST(Stream, UnknownLetterStandsForItself) {
  char buf[16];
  const int n = xiEnStream(buf, "%d%q%d", 1, 2);
  ASSERT_EQ(encoded(n, buf), "1q2");
  std::int32_t a = 0, b = 0;
  EXPECT_EQ(xiDeStream(std::span<char>(buf, n), "%d%q%d", &a, &b), 2);
  EXPECT_EQ(b, 2);
}

// ---- record layouts ---------------------------------------------------------

QinfoRecord sample_qinfo() {
  // Starts from zeros so that bytes no text reaches are equal on both sides of a memcmp.
  QinfoRecord q{};
  set(q.plrid, "BRACKET-2");
  set(q.integrity_id, "0003");
  set(q.dspnm, "KORDPS");
  set(q.pltven, "ACME");
  set(q.type, "P");
  set(q.cntlr, "LP0");
  set(q.model, "M1");
  set(q.switches, "/AR/SP=AB");
  set(q.media, "C");
  set(q.outmod, "3");
  set(q.comln, "-x");
  set(q.quenam, "office");
  set(q.outdir, "/tmp/out");
  set(q.msgint, "1234");  // fills its width: no terminator
  set(q.msgln, "tty1");
  set(q.jobid, "0042");
  set(q.jobnam, "sixteen-chars-xx");
  q.npens = 8;
  // A negative value makes sure that the sign travels too.
  q.dxbet = -999;
  q.idens = 1600;
  q.hmax = 11000;
  q.vmax = 8500;
  q.stpsz = 1016;
  q.optlv = 2;
  q.jobmedia = 0;
  q.priority = 5;
  q.status = 0;
  return q;
}

TEST(Records, QueueInformationRoundTrip) {
  QinfoRecord q = sample_qinfo();
  const QustatRecord s{{1, 2, 3, 4, 5, 6, 7}};
  std::vector<char> buf(PQT_MAX_BODY);
  const int n = pqi_encode_queue_info(buf, q, 9, s);
  ASSERT_GT(n, 0);
  QinfoRecord r{};
  QustatRecord t{};
  int pos = 0;
  // The 17 texts are followed by 18 numbers: ten from the queue record, the position and seven
  // status counters. A field added to the layout changes this sum.
  ASSERT_EQ(pqi_decode_queue_info(std::span<char>(buf.data(), n), r, pos, t), 17 + 18);
  EXPECT_EQ(std::memcmp(&r, &q, sizeof q), 0);
  EXPECT_EQ(std::memcmp(&t, &s, sizeof s), 0);
  EXPECT_EQ(pos, 9);
}

TEST(Records, QueueInformationCleansTextFieldsBeforeSending) {
  QinfoRecord q = sample_qinfo();
  set(q.plrid, "NAME WITH BLANK");
  q.dspnm[20] = 'z';  // stale byte behind the terminator
  set(q.quenam, "my queue");
  q.quenam[100] = 'z';
  std::vector<char> buf(PQT_MAX_BODY);
  const QustatRecord s{};
  const int n = pqi_encode_queue_info(buf, q, 0, s);
  QinfoRecord r{};
  QustatRecord t{};
  int pos = 0;
  ASSERT_GT(pqi_decode_queue_info(std::span<char>(buf.data(), n), r, pos, t), 0);
  EXPECT_STREQ(r.plrid, "NAME");           // cut at the first non-graphic character
  // Byte 10 held the B of BLANK, so a zero here shows that the rest of the field was cleared and
  // not merely cut off by a terminator.
  EXPECT_EQ(r.plrid[10], '\0');
  EXPECT_EQ(r.dspnm[20], '\0');
  EXPECT_STREQ(r.quenam, "my queue");      // kept whole, only cleared behind
  EXPECT_EQ(r.quenam[100], '\0');
}

// A definition carries one number fewer than the queue information, because status is left out.
// The decoder must keep the receiver's own value, here 77.
TEST(Records, QueueDefinitionRoundTripKeepsStatus) {
  const QinfoRecord q = sample_qinfo();
  std::vector<char> buf(PQT_MAX_BODY);
  const int n = pqi_encode_queue_def(buf, q);
  ASSERT_GT(n, 0);
  // jobnam travels before jobid in a definition.
  const std::string text(buf.data(), static_cast<std::size_t>(n));
  EXPECT_LT(text.find("sixteen-chars-xx"), text.find("0042"));
  QinfoRecord r{};
  r.status = 77;
  ASSERT_EQ(pqi_decode_queue_def(std::span<char>(buf.data(), n), r), 17 + 9);
  EXPECT_EQ(r.status, 77);
  // Status did not travel, so it is made equal by hand before the records are compared as a whole.
  r.status = q.status;
  EXPECT_EQ(std::memcmp(&r, &q, sizeof q), 0);
}

TEST(Records, JobEntryRoundTrip) {
  PqiJobEntry e{};
  set(e.path, "/q/003_0042.plt");
  set(e.name, "drawing");
  set(e.number, "0042");
  set(e.text, "text with blanks and \t tab");
  e.media = 1;
  e.priority = 2;
  e.copies = 3;
  e.state = 4;
  e.active = 1;
  e.job_count = 12;
  e.eligible = 1;
  e.next_position = 7;
  char buf[512];
  const int n = pqi_encode_job_entry(buf, e);
  PqiJobEntry r{};
  // Four texts and eight numbers. Unlike plrid in the queue record, the text field keeps its
  // blanks and its tab.
  ASSERT_EQ(pqi_decode_job_entry(std::span<char>(buf, n), r), 4 + 8);
  EXPECT_EQ(std::memcmp(&r, &e, sizeof e), 0);
}

TEST(Records, JobHandOutCutsThePathAtItsFirstBlank) {
  char path[PQI_TEXT_WIDTH];
  set(path, "/q/003_0042.plt trailing");
  char buf[512];
  const int n = pqi_encode_job_handout(buf, path, std::string_view("job"), std::string_view("42"), 2);
  ASSERT_GT(n, 0);
  JobRequestRecord r{};
  ASSERT_EQ(pqi_decode_job_handout(std::span<char>(buf, n), r), 4);
  EXPECT_STREQ(r.file_name, "/q/003_0042.plt");
  // "/q/" has 3 characters and "003_0042.plt" has 12, so the length is 15 and excludes the blank
  // and everything after it.
  EXPECT_EQ(r.file_name_length, 15);
  EXPECT_EQ(r.file_name[20], '\0');
  EXPECT_STREQ(r.job_name, "job");
  // Read by length, because the 4-byte field has no terminator when the number fills it.
  EXPECT_EQ(std::string(r.job_id, 4), std::string("42\0\0", 4));
  EXPECT_EQ(r.copies, 2);
}

TEST(Records, LogonRoundTrip) {
  char block[16];
  // The logon block is an encoded stream of its own, " 3 ". It travels inside the logon body as
  // counted bytes, so its outer blanks survive.
  const int bn = xiEnStream(block, " %d ", 3);
  char buf[512];
  const int n = pqi_encode_logon(buf, PQI_PROTOCOL_LEVEL, 3, PQI_VERSION_TAG, "host1", "",
                                 std::span<const char>(block, bn));
  PqiLogonRequest r{};
  ASSERT_EQ(pqi_decode_logon(std::span<char>(buf, n), r), 6);
  EXPECT_EQ(r.level, 2);
  EXPECT_EQ(r.kind, 3);
  EXPECT_STREQ(r.version, "KVv10.0p11a");
  EXPECT_STREQ(r.node, "host1");
  EXPECT_STREQ(r.user, "");
  EXPECT_EQ(std::string(r.block, r.block_length), " 3 ");
}

TEST(Records, JobHeaderTextsRoundTrip) {
  char name[16], number[4], text[44];
  set(name, "drawing");
  set(number, "0042");
  set(text, "a job text");
  char buf[128];
  const int n = xiEnStream(buf, PQI_FMT_JOB_HEADER, name, number, text, 1, 2, 3, 4, 0);
  ASSERT_GT(n, 0);
  ASSERT_LE(n, 128);
  char n2[16], id2[4], t2[44];
  std::int32_t v[5];
  // Three texts and five numbers. They are compared over their full widths because number fills
  // all 4 bytes and has no terminator.
  ASSERT_EQ(xiDeStream(std::span<char>(buf, n), PQI_FMT_JOB_HEADER, n2, id2, t2, &v[0], &v[1], &v[2], &v[3], &v[4]),
            8);
  EXPECT_EQ(std::memcmp(n2, name, 16), 0);
  EXPECT_EQ(std::memcmp(id2, number, 4), 0);
  EXPECT_EQ(v[3], 4);

  const int m = xiEnStream(buf, PQI_FMT_JOB_ORIGIN, "node-a");
  char* origin = nullptr;
  ASSERT_EQ(xiDeStream(std::span<char>(buf, m), PQI_FMT_JOB_ORIGIN, &origin), 1);
  EXPECT_STREQ(origin, "node-a");
}

TEST(Records, ReplyStatusFitsTheStatusArea) {
  // The two limits give the longest texts, up to 11 characters with the sign. The smallest int is
  // written as a difference because 2147483648 does not fit an int.
  for (const int status : {0, -1, 2147483647, -2147483647 - 1}) {
    char payload[PQT_OVERHEAD];
    // The filler makes stray writes visible: the bytes just before and just after the status area
    // must still be x afterwards.
    std::memset(payload, 'x', sizeof payload);
    ASSERT_EQ(pqt_put_status(payload, status), 0);
    // The rest of the area is cleared, and nothing outside it changes.
    EXPECT_EQ(payload[PQT_STATUS_OFFSET + PQT_STATUS_SIZE - 1], '\0');
    EXPECT_EQ(payload[PQT_STATUS_OFFSET - 1], 'x');
    EXPECT_EQ(payload[PQT_BODY_OFFSET], 'x');
    int back = 12345;
    ASSERT_EQ(pqt_get_status(payload, back), 0);
    EXPECT_EQ(back, status);
  }
}

// ---- error paths: what the decoder refuses -----------------------------------

TEST(StreamErrors, EncoderRefusesWhatDoesNotFitOrDoesNotMatch) {
  char small[4];
  EXPECT_EQ(xiEnStream(small, " %d ", 12345), -1);
  char buf[32];
  EXPECT_EQ(xiEnStream(buf, " %d %d ", 1), -1);           // missing argument
  EXPECT_EQ(xiEnStream(buf, " %d ", 1, 2), -1);           // argument left over
  EXPECT_EQ(xiEnStream(buf, " %d ", "text"), -1);         // wrong kind
  EXPECT_EQ(xiEnStream(buf, " %s ", 3), -1);
}

// A count is checked against both the body and the destination. 200 is more than the body holds,
// while the 9 bytes of the second case are all there but exceed the 8 of dst. The filler Z shows
// that nothing was copied before the refusal.
TEST(StreamErrors, DecoderRefusesLyingBodiesAndChangesNothing) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"length beyond the body", " 200 abc "},
      {"length beyond the destination", " 9 123456789 "},
      {"negative length", " -3 abc "},
      {"length out of range", " 99999999999999999999 x "},
      {"no digits", " abc "},
      {"empty body", ""},
  };
  for (const auto& c : cases) {
    std::string src = c.body;
    char dst[8];
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %b ", dst), -1) << c.name;
    EXPECT_EQ(std::string(dst, 8), std::string(8, 'Z')) << c.name;
    EXPECT_EQ(src, c.body) << c.name;
  }
}

// One failing conversion voids the whole call. The %d finds its 3, yet n must still be -7, and the
// source must not have been altered either.
TEST(StreamErrors, LaterFailureLeavesEarlierDestinationsAndTheSourceUnchanged) {
  std::string src = " 3 abc  5 xy ";  // the second S lies about its length
  char* first = nullptr;
  char* second = nullptr;
  std::int32_t n = -7;
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %d %S %S ", &n, &first, &second), -1);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(src, " 3 abc  5 xy ");  // no terminator was written
}

// Four characters need five bytes at the destination. The text is refused and not shortened when
// the terminator has no room.
TEST(StreamErrors, TextNeedsRoomForItsTerminator) {
  std::string src = " 4 abcd ";
  char four[4];
  char five[5];
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %s ", four), -1);
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %s ", five), 1);
  EXPECT_STREQ(five, "abcd");
}

// %S ends its text in place by overwriting the byte after it, so that byte has to belong to the
// body.
TEST(StreamErrors, CapitalSNeedsItsTerminatorInsideTheBody) {
  std::string src = "3 abc";  // the blank after the text is missing
  char* p = nullptr;
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), "%S", &p), -1);
}

// Most of the values lie just one step outside the range: 2147483648 for a 32-bit signed number,
// 32768 for 16 bits, 4294967296 for unsigned. They must be refused, not wrapped, although the
// encoder does cut 16-bit values.
TEST(StreamErrors, NumbersOutOfRangeForTheirDestination) {
  struct Case {
    const char* format;
    const char* body;
  };
  for (const Case& c : {Case{"%d", "2147483648"}, Case{"%h", "32768"}, Case{"%t", "-1"}, Case{"%u", "4294967296"},
                        Case{"%t", "65536"}}) {
    std::string src = c.body;
    std::int32_t i32 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    unsigned u = 0;
    // Starting at 0 means that a format without a branch below fails the final check.
    int r = 0;
    const std::string f = c.format;
    if (f == "%d") r = xiDeStream(std::span<char>(src.data(), src.size()), f, &i32);
    if (f == "%h") r = xiDeStream(std::span<char>(src.data(), src.size()), f, &i16);
    if (f == "%t") r = xiDeStream(std::span<char>(src.data(), src.size()), f, &u16);
    if (f == "%u") r = xiDeStream(std::span<char>(src.data(), src.size()), f, &u);
    EXPECT_EQ(r, -1) << c.format << " " << c.body;
  }
}

// The type of the destination must fit the letter, whatever the value. A long is refused for %d
// although 5 would fit into it. The number of destinations has to match the format as well.
TEST(StreamErrors, DestinationsOfTheWrongKindAreRefused) {
  std::string src = " 5 ";
  long l = 0;
  char buf[4];
  std::int32_t i = 0;
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %d ", &l), -1);
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %d ", buf), -1);
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %d %d ", &i), -1);  // missing
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), " %d ", &i, &i), -1);  // left over
}

// The count and its blank end at offset 2, and the data would have to start at offset 4, which is
// past the end of this 2-byte body.
TEST(StreamErrors, WPaddingBeyondTheBodyFails) {
  std::string src = "3 ";  // count, blank, then no room for padding or data
  std::int32_t n = 0;
  char* p = nullptr;
  EXPECT_EQ(xiDeStream(std::span<char>(src.data(), src.size()), "%w", &n, &p), -1);
}

// Every prefix of a valid queue information body is decoded without reading
// or writing outside the buffers (the sanitizer build watches), and every
// prefix that cuts into it before its last number fails.
TEST(StreamFuzz, TruncatedQueueInformationFails) {
  QinfoRecord q = sample_qinfo();
  // The last counter has a single digit on purpose. With 12, a prefix ending after the 1 would
  // still hold a readable number and might decode.
  const QustatRecord s{{0, 0, 0, 0, 0, 0, 7}};
  std::vector<char> full(PQT_MAX_BODY);
  const int n = pqi_encode_queue_info(full, q, 0, s);
  ASSERT_GT(n, 2);
  // Stops short of the end because a prefix that lacks only what follows the last number may still
  // be accepted.
  for (int len = 0; len < n - 2; ++len) {
    // Exactly len bytes on the heap, so that a read past them is caught.
    std::vector<char> body(full.begin(), full.begin() + len);
    QinfoRecord r = sample_qinfo();
    QustatRecord t{};
    int pos = -5;
    ASSERT_EQ(pqi_decode_queue_info(body, r, pos, t), -1) << "prefix " << len;
    // The position keeps its old value on failure, just like the other destinations.
    EXPECT_EQ(pos, -5);
  }
}

TEST(StreamFuzz, TruncatedRecordsOfEveryLayoutFail) {
  PqiJobEntry e{};
  set(e.path, "/q/x.plt");
  e.next_position = 7;
  char buf[1024];
  struct Layout {
    const char* name;
    int length;
    std::function<int(std::span<char>)> decode;
  };
  std::vector<Layout> layouts;
  layouts.push_back({"job entry", pqi_encode_job_entry(buf, e), nullptr});
  // buf is reused for the next layouts, so the encoded entry is copied out before it is
  // overwritten.
  std::vector<char> entry(buf, buf + layouts.back().length);
  layouts.back().decode = [](std::span<char> b) {
    PqiJobEntry r{};
    return pqi_decode_job_entry(b, r);
  };
  for (int len = 0; len < layouts[0].length - 2; ++len) {
    std::vector<char> body(entry.begin(), entry.begin() + len);
    EXPECT_EQ(layouts[0].decode(body), -1) << layouts[0].name << " prefix " << len;
  }

  const int hn = pqi_encode_job_handout(buf, std::string_view("/q/x.plt"), std::string_view("n"),
                                        std::string_view("1"), 7);
  std::vector<char> handout(buf, buf + hn);
  for (int len = 0; len < hn - 2; ++len) {
    std::vector<char> body(handout.begin(), handout.begin() + len);
    JobRequestRecord r{};
    EXPECT_EQ(pqi_decode_job_handout(body, r), -1) << "handout prefix " << len;
  }

  const int ln = pqi_encode_logon(buf, 2, 3, PQI_VERSION_TAG, "node", "user", std::string_view(" 3 "));
  std::vector<char> logon(buf, buf + ln);
  // Each text carries its count, so a prefix that ends inside one is shorter than announced and
  // has to be refused.
  for (int len = 0; len < ln - 1; ++len) {
    std::vector<char> body(logon.begin(), logon.begin() + len);
    PqiLogonRequest r{};
    EXPECT_EQ(pqi_decode_logon(body, r), -1) << "logon prefix " << len;
  }
}

// Random damage to a valid body: the decoder may accept or refuse it, but it
// never touches memory outside the body and the record, and a refusal leaves
// the record as it was.
TEST(StreamFuzz, DamagedBodiesStayInBounds) {
  QinfoRecord q = sample_qinfo();
  const QustatRecord s{{1, 2, 3, 4, 5, 6, 7}};
  std::vector<char> full(PQT_MAX_BODY);
  const int n = pqi_encode_queue_info(full, q, 3, s);
  ASSERT_GT(n, 0);
  // The fixed seed makes every run use the same damage, so a failure can be repeated.
  std::mt19937 rng(12345);
  const char digits[] = "0123456789 -";
  int refused = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<char> body(full.begin(), full.begin() + n);
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = rng() % body.size();
      // Half of the edits use digits, blanks and minus signs. These tend to produce wrong but
      // readable counts, which get further into the decoder than random bytes do. The size less
      // one leaves out the literal's own terminator.
      body[at] = (rng() % 2) ? digits[rng() % (sizeof digits - 1)] : static_cast<char>(rng() & 0xFF);
    }
    // About a third of the bodies are also cut, to any length from 0 up to one byte less than
    // before.
    if (rng() % 3 == 0) body.resize(rng() % body.size());
    // The record sits between two guard areas, so a write just outside it shows up as a changed G
    // even without a sanitizer.
    struct Guarded {
      char before[16];
      QinfoRecord r;
      char after[16];
    } g;
    std::memset(&g, 'G', sizeof g);
    QinfoRecord& r = g.r;
    // Taken after the fill, so it is the state a refused decode must leave behind.
    const QinfoRecord snapshot = r;
    QustatRecord t{};
    int pos = 0;
    const int items = pqi_decode_queue_info(body, r, pos, t);
    EXPECT_EQ(std::string(g.before, 16), std::string(16, 'G'));
    EXPECT_EQ(std::string(g.after, 16), std::string(16, 'G'));
    if (items < 0) {
      ++refused;
      EXPECT_EQ(std::memcmp(&r, &snapshot, sizeof r), 0);
    }
  }
  // If no body were refused, the check for an unchanged record would never have run.
  EXPECT_GT(refused, 0);
}

TEST(StreamFuzz, RandomBytesUnderEveryLetter) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 3000; ++iter) {
    // Lengths run from 0 to 23, so the empty body is covered as well.
    std::vector<char> body(rng() % 24);
    for (char& c : body) c = (rng() % 2) ? "0123456789 -"[rng() % 12] : static_cast<char>(rng() & 0xFF);
    std::int32_t i = 0, cnt = 0;
    std::int16_t h = 0;
    double f = 0;
    char text[6];
    char* p = nullptr;
    // Decoding may write terminators into the source, so each format gets a fresh copy of the same
    // bytes. The results are ignored, as any answer will do so long as memory outside the buffers
    // is left alone.
    std::vector<char> copy = body;
    (void)xiDeStream(copy, " %d %h %f ", &i, &h, &f);
    copy = body;
    (void)xiDeStream(copy, " %s %b ", text, text);
    copy = body;
    (void)xiDeStream(copy, " %B %S ", &cnt, text, &p);
    copy = body;
    (void)xiDeStream(copy, " %P %w %W ", &cnt, &p, &cnt, &p, &cnt, &p);
  }
}

}  // namespace

namespace {

// %s stops at the first zero and sends 2 bytes, whereas %b sends all 6 including what lies behind
// it. On the way back, text has exactly the 3 bytes that "ab" and its terminator need.
TEST(Stream, StdArraysActLikeCharArrays) {
  std::array<char, 6> field{'a', 'b', '\0', 'z', 'z', 'z'};
  char buf[64];
  const int n = xiEnStream(buf, "%s|%b", field, field);
  ASSERT_EQ(encoded(n, buf), std::string("2 ab|6 ab\0zzz", 13));
  std::array<char, 3> text{};
  std::array<char, 6> block{};
  ASSERT_EQ(xiDeStream(std::span<char>(buf, n), "%s|%b", text, block), 2);
  EXPECT_STREQ(text.data(), "ab");
  EXPECT_EQ(block, field);
}

}  // namespace
