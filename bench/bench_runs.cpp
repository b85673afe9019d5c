// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs of the program in-process on the virtual board: port accesses per second
// through the signal layer into the board and the chip model, with the text trace off
// and on. A run is everything pelk_run does: configuration, socket load and save,
// power-up, the read, the image file and power-down. The number of accesses comes from
// one counting run before the timed ones (the program is deterministic), so the timed
// runs go through exactly the layers a user's run goes through.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/mainflow.h"
#include "platform/trace.h"
#include "sim/sim_platform.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

struct RunCase {
  const char* chip;
  const char* mode;
  const char* ops;
  size_t flash;  // bytes of program memory put into the socket before the runs
};

constexpr RunCase kMega103Parallel{"mega103", "b", "rp131072", 131072};
constexpr RunCase kAt90s8515Serial{"at90s8515", "s", "rp8192", 8192};

class CountingPlatform : public PlatformForward {
 public:
  using PlatformForward::PlatformForward;
  void port_write(uint16_t addr, uint8_t value) override {
    ++accesses;
    inner_.port_write(addr, value);
  }
  uint8_t port_read(uint16_t addr) override {
    ++accesses;
    return inner_.port_read(addr);
  }
  uint64_t accesses = 0;
};

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// A folder with the program's PELK.INI and a socket holding a chip with a
// pseudo-random program memory.
class Folder {
 public:
  explicit Folder(const RunCase& c) {
    std::string templ = (fs::temp_directory_path() / "pelk-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = templ;
    write_file(dir_ / "PELK.INI", "LPT_PORT=2\r\nSPIDELAY=0\r\n");
    fs::create_directories(dir_ / "socket");
    write_file(dir_ / "socket" / "chip.ini", std::string("type=") + c.chip + "\n");
    std::string flash(c.flash, '\0');
    uint32_t x = 12345;
    for (char& ch : flash) {
      x = x * 1103515245u + 12345u;
      ch = static_cast<char>(x >> 16);
    }
    write_file(dir_ / "socket" / "flash.bin", flash);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string path(const char* rel) const { return (dir_ / rel).string(); }

 private:
  fs::path dir_;
};

// One whole run; the image file is removed first, so that no overwrite question is
// asked. Returns the exit code.
int run_once(const Folder& f, const RunCase& c, bool trace, uint64_t* accesses = nullptr) {
  std::error_code ec;
  fs::remove(f.path("img.bin"), ec);
  testing_support::TestHost host;
  host.exe = f.path("pelk-sim");
  sim::SimConfig cfg;
  cfg.socket_dir = f.path("socket");
  cfg.first_arg = c.chip;
  cfg.mode_arg = c.mode;
  sim::SimPlatform board(host, cfg);
  const std::vector<std::string> argv{host.exe, c.chip, f.path("img.bin"), c.mode, c.ops};
  if (accesses != nullptr) {
    CountingPlatform counting(board);
    const int code = pelk_run(argv, counting);
    *accesses = counting.accesses;
    return code;
  }
  if (!trace) return pelk_run(argv, board);
  int err = 0;
  auto traced = TracePlatform::open(board, f.path("trace.txt"), err);
  if (!traced) throw std::runtime_error("cannot create the trace file");
  return pelk_run(argv, *traced);
}

void BM_WholeRun(benchmark::State& state, const RunCase& c, bool trace) {
  const Folder f(c);
  uint64_t accesses = 0;
  if (run_once(f, c, false, &accesses) != 0) {
    state.SkipWithError("the counting run failed");
    return;
  }
  for (auto _ : state) {
    if (run_once(f, c, trace) != 0) {
      state.SkipWithError("the run failed");
      return;
    }
    if (trace) {
      // Truncating the last trace is not part of the next run.
      state.PauseTiming();
      std::error_code ec;
      fs::remove(f.path("trace.txt"), ec);
      state.ResumeTiming();
    }
  }
  state.counters["accesses"] = static_cast<double>(accesses);
  state.counters["accesses_per_s"] =
      benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_WholeRun, mega103_parallel_rp131072_trace_off, kMega103Parallel, false)
    ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WholeRun, mega103_parallel_rp131072_trace_on, kMega103Parallel, true)
    ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WholeRun, at90s8515_serial_rp8192_trace_off, kAt90s8515Serial, false)
    ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_WholeRun, at90s8515_serial_rp8192_trace_on, kAt90s8515Serial, true)
    ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
