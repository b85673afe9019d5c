// SPDX-License-Identifier: GPL-2.0-or-later
// Fast mode against the default on the virtual clock: the time a real adapter would
// take (the waits, and 1 us a port access) for a full erase, write and verify of the
// whole program memory, then its read into a new file, per chip and mode; beside it
// the limit worked out from the datasheets' write times and a latch protocol without
// redundant accesses (BENCHMARKS.md gives the formula).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "support/run.h"

namespace {

using testing_support::RunResult;
using testing_support::Sandbox;

struct FastCase {
  const char* name;
  const char* chip;
  const char* mode;
  long bytes;          // the program memory
  double write_s;      // the datasheet's write time of the whole memory, ideal ready polling
  double erase_s;      // the chip erase
  double accesses;     // the fewest port accesses per byte for the write, verify and read together
  const char* ini = "";  // more PELK.INI lines
};

// AVR serial: one 4-byte instruction per byte and operation (write, verify, read), each
// SPI byte 56 accesses (16 SCK edges of a data write and an INIT pulse, 8 MISO reads);
// the page writes of the ATmega add 4 SPI bytes a page. AVR parallel:
// about 30 accesses a byte over the three operations (address and data loads of one
// data write, one STROBE pulse and one command-latch load each, 4 accesses a read-back).
// MCS-51 parallel: about 40 (an address load, the 10 us setup before PROG, the PROG
// pulse, the reads).
constexpr FastCase kCases[] = {
    // ATmega103: 512 pages of 0.7 ms in parallel mode (tWLRH typical), of 22 ms in serial
    // mode (the wait after Write Program Memory Page), chip erase 28 ms.
    {"mega103_parallel", "mega103", "b", 131072, 512 * 0.0007, 0.028, 30},
    {"mega103_serial", "mega103", "s", 131072, 512 * 0.022, 0.028, 3 * 4 * 56 + 4.0 * 56 / 256},
    // AT90S2313: 4 ms a byte (tWD_PROG) in serial mode, chip erase 9 ms.
    {"at90s2313_serial", "at90s2313", "s", 2048, 2048 * 0.004, 0.009, 3 * 4 * 56},
    // AT90S8515: 0.7 ms a byte (tWLRH) in parallel mode, chip erase 5 ms (tWLWH_CE).
    {"at90s8515_parallel", "at90s8515", "b", 8192, 8192 * 0.0007, 0.005, 30},
    // AT89C51: 1.5 ms a byte, AT89C2051: 1.2 ms (the datasheets' typical write), chip
    // erase 10 ms.
    {"at89c51_parallel", "at89c51", "b", 4096, 4096 * 0.0015, 0.010, 40},
    {"at89c2051_parallel", "at89c2051", "b", 2048, 2048 * 0.0012, 0.010, 40},
    // ATmega328P from the part database: 256 pages of 4.5 ms (tWD_FLASH, its entry's
    // min_write_delay), chip erase 9 ms (tWD_ERASE); per byte one Load Program Memory Page
    // and two reads, and a Write Program Memory Page and one RDY/BSY poll a 128-byte page.
    {"m328p_serial", "m328p", "s", 32768, 256 * 0.0045, 0.009, 3 * 4 * 56 + 8.0 * 56 / 128,
     "PARTS=/etc/avrdude.conf\n"},
};

// The run's time: `fast` "1" or "0" for a FAST= line, "" for none (the default).
double run_s(const FastCase& c, const char* fast, const std::string& img) {
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + (*fast != '\0' ? std::string("FAST=") + fast + "\n" : "") + c.ini);
  sb.trace = false;
  sb.write("fw.bin", img);
  const std::string n = std::to_string(c.bytes);
  const RunResult w = sb.run({c.chip, "fw.bin", c.mode, "ewp" + n + "cp" + n}, "k");
  const RunResult r = sb.run({c.chip, "back.bin", c.mode, "rp" + n}, "k");
  if (w.code != 0 || r.code != 0 || sb.read("back.bin") != img)
    throw std::runtime_error(std::string(c.name) + ": the run did not program and read back the image");
  return static_cast<double>(w.virtual_us + r.virtual_us) * 1e-6;
}

void BM_FastMode(benchmark::State& state, const FastCase& c) {
  std::mt19937 gen(15);
  std::string img(static_cast<size_t>(c.bytes), '\0');
  for (char& ch : img) ch = static_cast<char>(gen() & 0xFF);
  double normal = 0, fast = 0;
  try {
    for (auto _ : state) {
      normal = run_s(c, "", img);
      fast = run_s(c, "1", img);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const double limit = c.write_s + c.erase_s + c.accesses * static_cast<double>(c.bytes) * 1e-6;
  state.counters["default_s"] = normal;
  state.counters["fast_s"] = fast;
  state.counters["limit_s"] = limit;
  state.counters["fast_over_default"] = fast / normal;
  state.counters["default_over_limit"] = normal / limit;
  state.counters["fast_over_limit"] = fast / limit;
  state.counters["default_over_fast"] = normal / fast;
}

int register_all() {
  for (const FastCase& c : kCases)
    benchmark::RegisterBenchmark((std::string("BM_FastMode/") + c.name).c_str(), BM_FastMode, c)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return 0;
}
const int registered = register_all();

}  // namespace
