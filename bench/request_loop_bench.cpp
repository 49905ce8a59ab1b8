// Load benchmark of the daemon's request loop (not a timed test): many
// submitters at once against a running kordpqd on loopback, each submitting
// its jobs to a held queue as fast as it is answered. Prints jobs per second
// and the slowest answer, and checks that every acknowledged job number is
// on disk exactly once. Run by scripts/bench-loop, which starts the daemon.
//
//   request_loop_bench PORT_TOKEN QUEUE_DIR QUEUE [CLIENTS [JOBS_PER_CLIENT]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shar/plt_get_env.h"
#include "shar/pq_protocol.h"
#include "shar/pqi_records.h"
#include "shar/pqi_stream.h"
#include "shar/pqt_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// Status of a create when every channel of the file interface is in use.
constexpr int kNoChannel = -22;

// One submitter's connection: blocking socket, one request at a time.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
    const int on = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Sends a request whose body args encodes with the request's format and
  // waits for the reply. Returns false when the link failed; status is the
  // reply's status.
  template <class... A>
  bool Command(int code, int& status, const A&... args) {
    std::array<char, PQT_MAX_BODY> body{};
    const int n = xiEnStream(std::span<char>(body), pq_rq_format(code), args...);
    return n >= 0 && CommandBody(code, std::string_view(body.data(), static_cast<std::size_t>(n)), status);
  }

  // The same with the body already encoded.
  bool CommandBody(int code, std::string_view body, int& status) {
    std::string p(PQT_OVERHEAD, '\0');
    p.insert(PQT_BODY_OFFSET, body);
    pqt_put_code(std::span<char>(p.data(), p.size()), code);
    std::string f;
    f.push_back(static_cast<char>(PQT_MAGIC));
    f.push_back(static_cast<char>(p.size() & 0xFF));
    f.push_back(static_cast<char>(p.size() >> 8));
    f += p;
    if (!SendAll(f)) return false;
    std::string hdr, reply;
    if (!ReadExactly(hdr, PQT_HEADER_SIZE)) return false;
    const std::size_t len = static_cast<unsigned char>(hdr[1]) | (static_cast<unsigned char>(hdr[2]) << 8);
    if (!ReadExactly(reply, len)) return false;
    return pqt_get_status(std::span<const char>(reply.data(), reply.size()), status) == 0;
  }

 private:
  bool SendAll(const std::string& b) {
    for (std::size_t off = 0; off < b.size();) {
      const ssize_t n = send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool ReadExactly(std::string& out, std::size_t n) {
    out.assign(n, '\0');
    for (std::size_t got = 0; got < n;) {
      const ssize_t r = recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
};

struct Result {
  std::vector<int> numbers;  // acknowledged job numbers
  long long slowest_us = 0;  // slowest answer of one request
  int refused = 0;           // submissions the daemon refused (no number left, ...)
  long long retried = 0;     // creates repeated because no file channel was free
  bool broken = false;       // the link failed
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT_TOKEN QUEUE_DIR QUEUE [CLIENTS [JOBS_PER_CLIENT [JOB_BYTES]]]\n", argv[0]);
    return 2;
  }
  std::uint16_t port = 0;
  if (plt_token_port(argv[1], port) != 0) {
    std::fprintf(stderr, "%s: %s is not a port token\n", argv[0], argv[1]);
    return 2;
  }
  const std::string dir = argv[2];
  const std::string queue = argv[3];
  const int clients = argc > 4 ? std::atoi(argv[4]) : 64;
  const int jobs = argc > 5 ? std::atoi(argv[5]) : 1000;
  const int job_bytes = argc > 6 ? std::max(1, std::atoi(argv[6])) : 200;

  std::vector<Result> results(static_cast<std::size_t>(clients));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Result& res = results[static_cast<std::size_t>(i)];
      Client c(port);
      int st = -1;
      std::array<char, 512> block{};
      const int bn = xiEnStream(std::span<char>(block), PQI_FMT_LOGON_FILE, "");
      std::array<char, PQT_MAX_BODY> body{};
      const int n = pqi_encode_logon(std::span<char>(body), PQI_PROTOCOL_LEVEL, PQI_KIND_SUBMITTER, PQI_VERSION_TAG,
                                     "bench", "load benchmark", std::span<const char>(block.data(), bn));
      if (!c.ok() || n < 0 || !c.CommandBody(PQD_RQ_LOGON, std::string_view(body.data(), n), st) || st != 0) {
        res.broken = true;
        ++ready;
        return;
      }
      ++ready;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::string data(static_cast<std::size_t>(job_bytes), 'p');
      // As the operator tool writes: 7 blocks of 512 bytes per request.
      constexpr std::size_t kChunk = 7 * 512;
      const std::string name(16, '\0'), text(44, '\0');
      auto timed = [&](auto&& call) {
        const auto t = Clock::now();
        const bool ok = call();
        res.slowest_us = std::max<long long>(
            res.slowest_us, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
        return ok;
      };
      for (int j = 0; j < jobs; ++j) {
        if (!timed([&] { return c.Command(PQD_RQ_CREATE_JOB, st, queue, 2, 0); })) break;
        if (st == kNoChannel) {
          // Every channel of the file interface holds another build: again.
          --j;
          ++res.retried;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        if (st < 0) {
          ++res.refused;
          continue;
        }
        bool written = true;
        for (std::size_t off = 0; written && off < data.size(); off += kChunk) {
          const std::size_t len = std::min(kChunk, data.size() - off);
          written = timed([&] {
            return c.Command(PQD_RQ_WRITE_BLOCK, st, static_cast<int>(off / 512), static_cast<int>(len),
                             std::span<const char>(data.data() + off, len));
          });
        }
        if (!written ||
            !timed([&] { return c.Command(PQD_RQ_CLOSE_JOB, st, 0); }) ||
            !timed([&] {
              return c.Command(PQD_RQ_SUBMIT, st, queue, std::span<const char>(name.data(), name.size()),
                               std::span<const char>(text.data(), text.size()), 0, 1, 1, 1);
            })) {
          res.broken = true;
          break;
        }
        if (st < 0) {
          ++res.refused;
          (void)c.Command(PQD_RQ_DROP_JOB, st);
          continue;
        }
        res.numbers.push_back(st);
      }
    });
  }
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::map<int, int> acknowledged;
  long long slowest = 0;
  int refused = 0, broken = 0;
  long long retried = 0;
  std::size_t fewest = SIZE_MAX, most = 0;
  for (const Result& r : results) {
    for (int n : r.numbers) ++acknowledged[n];
    slowest = std::max(slowest, r.slowest_us);
    refused += r.refused;
    retried += r.retried;
    broken += r.broken ? 1 : 0;
    fewest = std::min(fewest, r.numbers.size());
    most = std::max(most, r.numbers.size());
  }
  std::size_t total = 0;
  for (const auto& [n, k] : acknowledged) total += static_cast<std::size_t>(k);

  // Every acknowledged number once, and a job file for each on disk.
  std::map<int, int> on_disk;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.size() == 12 && f[3] == '_' && f.substr(8) == ".plt") ++on_disk[std::atoi(f.substr(4, 4).c_str())];
  }
  int duplicates = 0, missing = 0;
  for (const auto& [n, k] : acknowledged) {
    if (k != 1) ++duplicates;
    if (on_disk[n] != 1) ++missing;
  }
  std::printf("clients %d, jobs per client %d\n", clients, jobs);
  std::printf("acknowledged %zu jobs in %.2f s: %.0f jobs/s\n", total, seconds, total / seconds);
  std::printf("slowest answer %.1f ms\n", slowest / 1000.0);
  std::printf("per client: fewest %zu, most %zu jobs\n", fewest, most);
  std::printf("refused submissions %d (no file channel or job number free), creates repeated %lld, broken links %d\n",
              refused, retried, broken);
  std::printf("acknowledged twice %d, not on disk exactly once %d\n", duplicates, missing);
  return (duplicates == 0 && missing == 0 && broken == 0) ? 0 : 1;
}
