// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmarks, then each figure beside its target. Exit code 1 when a target is
// missed (or a benchmark failed), 0 otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The figures that Google Benchmark measures; bench/run.sh adds those of whole
// processes in the same layout.
struct Figure {
  const char* id;
  const char* what;
  const char* benchmark;  // the start of the benchmark's name
  const char* counter;    // "" : the real time of one iteration, in seconds
  double target;          // 0: shown for comparison, no target
  bool at_least;          // the figure must be at least the target (else at most)
  const char* unit;       // "M/s", "s", "x" (a ratio), "%"
};

constexpr Figure kFigures[] = {
    {"1", "accesses/s, ATmega103 parallel rp131072, trace off", "BM_WholeRun/mega103_parallel_rp131072_trace_off",
     "accesses_per_s", 40e6, true, "M/s"},
    {"1", "accesses/s, AT90S8515 serial rp8192, trace off", "BM_WholeRun/at90s8515_serial_rp8192_trace_off",
     "accesses_per_s", 40e6, true, "M/s"},
    {"1", "ATmega103 rp131072 whole run in-process, wall", "BM_WholeRun/mega103_parallel_rp131072_trace_off", "",
     0.5, false, "s"},
    {"2", "accesses/s, ATmega103 parallel rp131072, trace on", "BM_WholeRun/mega103_parallel_rp131072_trace_on",
     "accesses_per_s", 5e6, true, "M/s"},
    {"2", "accesses/s, AT90S8515 serial rp8192, trace on", "BM_WholeRun/at90s8515_serial_rp8192_trace_on",
     "accesses_per_s", 5e6, true, "M/s"},
    {"3", "1 ms wait of the program, median elapsed/asked", "BM_ProgramWait1ms", "median_ratio", 1.005, false, "x"},
    {"3", "1 ms wait of the program, 90th percentile", "BM_ProgramWait1ms", "p90_ratio", 0, false, "x"},
    {"3", "1 ms wait of the program, CPU time/elapsed", "BM_ProgramWait1ms", "cpu_share", 0, false, "%"},
    {"3", "plain nanosleep(1 ms), median elapsed/asked", "BM_PlainNanosleep1ms", "median_ratio", 0, false, "x"},
    {"8", "ATmega103 parallel, fast/default, virtual clock", "BM_FastMode/mega103_parallel", "fast_over_default", 0.50,
     false, "x"},
    {"8", "  fast/limit", "BM_FastMode/mega103_parallel", "fast_over_limit", 0, false, "x"},
    {"8", "ATmega103 serial, fast/default, virtual clock", "BM_FastMode/mega103_serial", "fast_over_default", 0.66,
     false, "x"},
    {"8", "  fast/limit", "BM_FastMode/mega103_serial", "fast_over_limit", 0, false, "x"},
    {"8", "AT90S2313 serial, fast/default, virtual clock", "BM_FastMode/at90s2313_serial", "fast_over_default", 0.72,
     false, "x"},
    {"8", "  fast/limit", "BM_FastMode/at90s2313_serial", "fast_over_limit", 0, false, "x"},
    {"8", "AT90S8515 parallel, fast/default, virtual clock", "BM_FastMode/at90s8515_parallel", "fast_over_default", 0.75,
     false, "x"},
    {"8", "  fast/limit", "BM_FastMode/at90s8515_parallel", "fast_over_limit", 0, false, "x"},
    {"8", "AT89C51 parallel, fast/default, virtual clock", "BM_FastMode/at89c51_parallel", "fast_over_default", 0.80,
     false, "x"},
    {"8", "  fast/limit", "BM_FastMode/at89c51_parallel", "fast_over_limit", 0, false, "x"},
    {"8", "AT89C2051 parallel, fast/default, virtual clock", "BM_FastMode/at89c2051_parallel", "fast_over_default", 0.75,
     false, "x"},
    {"8", "  fast/limit", "BM_FastMode/at89c2051_parallel", "fast_over_limit", 0, false, "x"},
    {"9", "ATmega328P serial (part database), default/limit", "BM_FastMode/m328p_serial", "default_over_limit", 1.25,
     false, "x"},
    {"9", "  fast/limit", "BM_FastMode/m328p_serial", "fast_over_limit", 1.25, false, "x"},
    {"9", "  default/fast", "BM_FastMode/m328p_serial", "default_over_fast", 1.10, false, "x"},
    {"6", "1 ms wait, 2 cores, 0 busy loops, elapsed/asked", "BM_WaitUnderLoad/busy_loops:0/", "program_ratio", 1.01,
     false, "x"},
    {"6", "  against a plain absolute sleep", "BM_WaitUnderLoad/busy_loops:0/", "program_over_plain", 1.0, false, "x"},
    {"6", "  CPU time/elapsed", "BM_WaitUnderLoad/busy_loops:0/", "program_cpu", 0.03, false, "%"},
    {"6", "  plain absolute sleep, elapsed/asked", "BM_WaitUnderLoad/busy_loops:0/", "plain_ratio", 0, false, "x"},
    {"6", "1 ms wait, 2 cores, 2 busy loops, elapsed/asked", "BM_WaitUnderLoad/busy_loops:2/", "program_ratio", 1.07,
     false, "x"},
    {"6", "  against a plain absolute sleep", "BM_WaitUnderLoad/busy_loops:2/", "program_over_plain", 1.0, false, "x"},
    {"6", "  CPU time/elapsed", "BM_WaitUnderLoad/busy_loops:2/", "program_cpu", 0.03, false, "%"},
    {"6", "  plain absolute sleep, elapsed/asked", "BM_WaitUnderLoad/busy_loops:2/", "plain_ratio", 0, false, "x"},
    {"6", "1 ms wait, 2 cores, 4 busy loops, elapsed/asked", "BM_WaitUnderLoad/busy_loops:4/", "program_ratio", 1.07,
     false, "x"},
    {"6", "  against a plain absolute sleep", "BM_WaitUnderLoad/busy_loops:4/", "program_over_plain", 1.0, false, "x"},
    {"6", "  CPU time/elapsed", "BM_WaitUnderLoad/busy_loops:4/", "program_cpu", 0.03, false, "%"},
    {"6", "  plain absolute sleep, elapsed/asked", "BM_WaitUnderLoad/busy_loops:4/", "plain_ratio", 0, false, "x"},
    {"6", "late wake-ups, 2 cores, 0 busy loops, elapsed/asked", "BM_WaitLateWakeUps/busy_loops:0/", "program_ratio", 0,
     false, "x"},
    {"6", "  against a plain absolute sleep", "BM_WaitLateWakeUps/busy_loops:0/", "program_over_plain", 1.0, false, "x"},
    {"6", "  CPU time/elapsed", "BM_WaitLateWakeUps/busy_loops:0/", "program_cpu", 0.03, false, "%"},
    {"6", "  plain absolute sleep, elapsed/asked", "BM_WaitLateWakeUps/busy_loops:0/", "plain_ratio", 0, false, "x"},
    {"6", "  plain absolute sleep, CPU time/elapsed", "BM_WaitLateWakeUps/busy_loops:0/", "plain_cpu", 0, false, "%"},
    {"6", "late wake-ups, 2 cores, 2 busy loops, elapsed/asked", "BM_WaitLateWakeUps/busy_loops:2/", "program_ratio", 0,
     false, "x"},
    {"6", "  against a plain absolute sleep", "BM_WaitLateWakeUps/busy_loops:2/", "program_over_plain", 1.0, false, "x"},
    {"6", "  CPU time/elapsed", "BM_WaitLateWakeUps/busy_loops:2/", "program_cpu", 0.03, false, "%"},
    {"6", "  plain absolute sleep, elapsed/asked", "BM_WaitLateWakeUps/busy_loops:2/", "plain_ratio", 0, false, "x"},
};

struct Measured {
  double seconds = 0;  // real time per iteration
  std::map<std::string, double> counters;
  bool failed = false;
};

class Collector : public benchmark::ConsoleReporter {
 public:
  // Counters as columns; colours only on a terminal.
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) == 1 ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      Measured& m = results[r.benchmark_name()];
      m.failed = r.error_occurred;
      if (r.iterations > 0) m.seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      for (const auto& [name, c] : r.counters) m.counters[name] = c.value;
    }
  }
  std::map<std::string, Measured> results;
};

std::string shown(double v, const char* unit) {
  char buf[48];
  const std::string u = unit;
  if (u == "M/s")
    std::snprintf(buf, sizeof buf, "%.1f M/s", v / 1e6);
  else if (u == "s")
    std::snprintf(buf, sizeof buf, "%.3f s", v);
  else if (u == "%")
    std::snprintf(buf, sizeof buf, "%.1f %%", v * 100);
  else
    std::snprintf(buf, sizeof buf, "%.5f", v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  bool all_met = true;
  std::printf("\n");
#ifndef NDEBUG
  std::printf("note: this pelk_bench is not a Release build; its figures say nothing about the targets\n");
#endif
  std::printf("%-3s %-52s %14s   %-13s %s\n", "#", "figure", "measured", "target", "");
  for (const Figure& f : kFigures) {
    const Measured* m = nullptr;
    for (const auto& [name, r] : collector.results)
      if (name.rfind(f.benchmark, 0) == 0) m = &r;
    if (m == nullptr) continue;  // filtered out
    std::string value = "failed", target = "-", verdict;
    bool met = !m->failed;
    if (!m->failed) {
      const auto c = m->counters.find(f.counter);
      const double v = *f.counter ? (c != m->counters.end() ? c->second : 0) : m->seconds;
      value = shown(v, f.unit);
      if (f.target != 0) {
        target = (f.at_least ? ">= " : "<= ") + shown(f.target, f.unit);
        met = f.at_least ? v >= f.target : v <= f.target;
        verdict = met ? "met" : "MISSED";
      }
    } else {
      verdict = "MISSED";
    }
    all_met = all_met && met;
    std::printf("%-3s %-52s %14s   %-13s %s\n", f.id, f.what, value.c_str(), target.c_str(), verdict.c_str());
  }
  std::fflush(stdout);
  return all_met ? 0 : 1;
}
