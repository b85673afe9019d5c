// SPDX-License-Identifier: GPL-2.0-or-later
// Wait accuracy: the program's 1 ms wait against a plain nanosleep, as the ratio of
// the time that passed to the time asked (median over the iterations), and the CPU
// time each spends.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/linux_host.h"

namespace {

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Wait>
void measure(benchmark::State& state, Wait wait) {
  std::vector<double> ratios;
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpu_s(), t0 = now_s();
    wait();
    const double t1 = now_s(), c1 = cpu_s();
    ratios.push_back((t1 - t0) / 1e-3);
    cpu += c1 - c0;
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["median_ratio"] = ratios[ratios.size() / 2];
  state.counters["p90_ratio"] = ratios[ratios.size() * 9 / 10];
  state.counters["cpu_share"] = cpu / (static_cast<double>(ratios.size()) * 1e-3);
}

void BM_ProgramWait1ms(benchmark::State& state) {
  static LinuxHost host;
  measure(state, [] { host.wait_ms(1); });
}

void BM_PlainNanosleep1ms(benchmark::State& state) {
  measure(state, [] {
    timespec d{0, 1000000};
    nanosleep(&d, nullptr);
  });
}

}  // namespace

BENCHMARK(BM_ProgramWait1ms)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainNanosleep1ms)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
