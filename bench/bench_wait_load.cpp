// SPDX-License-Identifier: GPL-2.0-or-later
// The 1 ms wait on a loaded machine: the waiting thread is pinned to two cores (the
// idlest two of the machine at the start), with
// 0, 2 or 4 busy loops (child processes) pinned beside it, half on each core. The
// program's wait (LinuxHost::wait_ms) and a plain absolute-deadline sleep
// (clock_nanosleep TIMER_ABSTIME, 1 ns timer slack) take turns wait by wait, so both
// meet the same load. Per kind: the time that passed over the time asked
// (sum over all waits, and the 90th percentile of single waits) and the thread's CPU
// time over the time that passed.
//
// BM_WaitLateWakeUps emulates a machine whose timer wakes late now and then (a virtual
// machine's): every sleep of both kinds ends on time (as this machine's does) or, two
// times in five, 100 to 200 us later, the same random sequence for both.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux_host.h"

namespace {

constexpr int kWaits = 3000;  // of each kind
constexpr int64_t kAskedNs = 1000000;

int64_t clock_ns(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Idle time per core so far (/proc/stat, in clock ticks).
std::vector<long long> idle_ticks() {
  std::vector<long long> idle(CPU_SETSIZE, -1);
  std::ifstream f("/proc/stat");
  std::string name;
  while (f >> name) {
    if (name.rfind("cpu", 0) == 0 && name.size() > 3) {
      long long v[5] = {};
      for (long long& x : v) f >> x;
      const int c = std::stoi(name.substr(3));
      if (c >= 0 && c < CPU_SETSIZE) idle[c] = v[3] + v[4];  // idle + iowait
    }
    f.ignore(1 << 20, '\n');
  }
  return idle;
}

// The two cores this process may run on that were idlest over the last 300 ms: on a
// shared machine, the "spare cores" case is then as spare as the machine allows.
bool two_cores(cpu_set_t& both, int (&core)[2]) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  const std::vector<long long> before = idle_ticks();
  const timespec pause{0, 300000000};
  nanosleep(&pause, nullptr);
  const std::vector<long long> after = idle_ticks();
  std::vector<std::pair<long long, int>> by_idle;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed) && before[c] >= 0) by_idle.emplace_back(after[c] - before[c], c);
  if (by_idle.size() < 2) return false;
  std::sort(by_idle.begin(), by_idle.end(), std::greater<>());
  CPU_ZERO(&both);
  for (int i = 0; i < 2; ++i) {
    core[i] = by_idle[i].second;
    CPU_SET(core[i], &both);
  }
  return true;
}

// A busy loop on one core, ended by SIGKILL (or by the benchmark's own end).
pid_t start_loop(int core) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  sched_setaffinity(0, sizeof one, &one);
  for (;;) asm volatile("");
}

struct Tally {
  int64_t elapsed = 0, asked = 0, cpu = 0;
  std::vector<double> ratios;
  void add(int64_t t0, int64_t t1) {
    elapsed += t1 - t0;
    asked += kAskedNs;
    ratios.push_back(static_cast<double>(t1 - t0) / kAskedNs);
  }
  double ratio() const { return static_cast<double>(elapsed) / static_cast<double>(asked); }
  double p90() {
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() * 9 / 10];
  }
  double cpu_share() const { return static_cast<double>(cpu) / static_cast<double>(elapsed); }
};

template <typename Wait>
void one(Tally& t, Wait wait) {
  const int64_t c0 = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  const int64_t t0 = clock_ns(CLOCK_MONOTONIC);
  wait();
  t.add(t0, clock_ns(CLOCK_MONOTONIC));
  t.cpu += clock_ns(CLOCK_THREAD_CPUTIME_ID) - c0;
}

// The lateness a machine with late wake-ups adds to a sleep: none three times in five,
// else 100 to 200 us.
struct LateWakeUps {
  std::mt19937 rng{12345};
  int64_t next() {
    if (std::uniform_int_distribution<int>(0, 4)(rng) < 3) return 0;
    return std::uniform_int_distribution<int64_t>(100000, 200000)(rng);
  }
};

// The program's host on such a machine.
class LateHost : public LinuxHost {
 public:
  explicit LateHost(LateWakeUps* late) : late_(late) {}

 protected:
  void sleep_until(int64_t ns) override { LinuxHost::sleep_until(ns + (late_ != nullptr ? late_->next() : 0)); }

 private:
  LateWakeUps* late_;
};

void wait_bench(benchmark::State& state, bool late_wakeups) {
  const int loops = static_cast<int>(state.range(0));
  cpu_set_t both, before;
  int core[2];
  if (sched_getaffinity(0, sizeof before, &before) != 0 || !two_cores(both, core)) {
    state.SkipWithError("needs two cores");
    return;
  }
  sched_setaffinity(0, sizeof both, &both);
  std::vector<pid_t> children;
  for (int i = 0; i < loops; ++i) children.push_back(start_loop(core[i % 2]));
  Tally program, plain;
  {
    LateWakeUps late_program, late_plain;
    LateHost host(late_wakeups ? &late_program : nullptr);  // a fresh wait, as at the start of a run
    const timespec settle{0, 50000000};
    nanosleep(&settle, nullptr);
    for (auto _ : state) {
      for (int i = 0; i < kWaits; ++i) {
        one(program, [&] { host.wait_ms(1); });
        one(plain, [&] {
          timespec t{};
          clock_gettime(CLOCK_MONOTONIC, &t);
          t.tv_nsec += kAskedNs + (late_wakeups ? late_plain.next() : 0);
          if (t.tv_nsec >= 1000000000) {
            t.tv_nsec -= 1000000000;
            ++t.tv_sec;
          }
          while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
          }
        });
      }
    }
  }
  for (pid_t pid : children) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  sched_setaffinity(0, sizeof before, &before);
  state.counters["program_ratio"] = program.ratio();
  state.counters["program_p90"] = program.p90();
  state.counters["program_cpu"] = program.cpu_share();
  state.counters["plain_ratio"] = plain.ratio();
  state.counters["plain_p90"] = plain.p90();
  state.counters["plain_cpu"] = plain.cpu_share();
  state.counters["program_over_plain"] = program.ratio() / plain.ratio();
}

void BM_WaitUnderLoad(benchmark::State& state) { wait_bench(state, false); }
void BM_WaitLateWakeUps(benchmark::State& state) { wait_bench(state, true); }

}  // namespace

BENCHMARK(BM_WaitLateWakeUps)->ArgName("busy_loops")->Arg(0)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitUnderLoad)->ArgName("busy_loops")->Arg(0)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
