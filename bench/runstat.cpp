// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a command as a child process and prints its wall time and peak resident memory:
//   pelk_runstat COMMAND [ARG...]  ->  "wall_s=0.104321 maxrss_kb=3712 exit=0" on stderr
// Standard input, output and error are the caller's. The exit code is the command's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pelk_runstat COMMAND [ARG...]\n");
    return 2;
  }
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = 0;
  if (const int e = posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ); e != 0) {
    std::fprintf(stderr, "pelk_runstat: cannot run %s: %s\n", argv[1], std::strerror(e));
    return 127;
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) {
    std::perror("pelk_runstat: wait4");
    return 127;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(stderr, "wall_s=%.6f maxrss_kb=%ld exit=%d\n", wall, ru.ru_maxrss, code);
  return code;
}
