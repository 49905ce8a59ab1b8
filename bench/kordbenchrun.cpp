// kordbenchrun: runs one program for scripts/bench and reports its own CPU
// time to the microsecond and its peak memory.
//   kordbenchrun REPORT PROGRAM [ARG ...]
// PROGRAM runs with this process's standard streams; when it has ended,
// REPORT gets one line "USER_US SYSTEM_US MAXRSS_KB STATUS" from its rusage
// (STATUS: its exit status, 128 + the signal that ended it). The exit status
// is the program's (127 when it could not be started, 125 on a usage or
// report error).
//
// The program is started from this small process rather than from the
// interpreter of the bench: a program's peak memory counts the memory of the
// process it was started from (the kernel takes that process's peak at the
// exec), which for the interpreter is larger than some programs measured.
// Only the C library is used, so this process stays small.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kordbenchrun REPORT PROGRAM [ARG ...]\n");
    return 125;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "kordbenchrun: fork: %s\n", std::strerror(errno));
    return 125;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "kordbenchrun: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage use {};
  while (wait4(pid, &status, 0, &use) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "kordbenchrun: wait: %s\n", std::strerror(errno));
      return 125;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const long long user = static_cast<long long>(use.ru_utime.tv_sec) * 1000000 + use.ru_utime.tv_usec;
  const long long system = static_cast<long long>(use.ru_stime.tv_sec) * 1000000 + use.ru_stime.tv_usec;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "kordbenchrun: %s: %s\n", argv[1], std::strerror(errno));
    return 125;
  }
  std::fprintf(report, "%lld %lld %ld %d\n", user, system, use.ru_maxrss, code);
  if (std::fclose(report) != 0) {
    std::fprintf(stderr, "kordbenchrun: %s: %s\n", argv[1], std::strerror(errno));
    return 125;
  }
  return code;
}
