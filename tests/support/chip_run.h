// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for whole runs that program a chip: the execution part of the transcript and
// the lines it is made of, the run's trace as signal-layer tokens, the pinned sequences
// of an empty socket, and whether the socket's chip has a model.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/chip_trace.h"
#include "support/run.h"

namespace chip_run {

using Tokens = std::vector<std::string>;

// ---- Lines of the transcript ----

inline const std::string kHandler = "Вызван обработчик аварийного завершения программы.\r\n\a";
inline const std::string kPrompt = "Вставьте микросхему в панельку и нажмите любую клавишу\r\n";
inline const std::string kExecution = "исполнение:\r\n";
inline const std::string kNoErrors = "Ошибок не зарегистрировано.\r\n";
inline const std::string kErase = "---> e  - выполняется стирание\r\n";
inline const std::string kErased = "память программ стерта\r\n";
inline const std::string kCannot = "Невозможно войти в режим последовательного программирования\r\n";

inline std::string num(long n) { return std::to_string(n); }
// The lines of a run whose arguments were accepted, up to and including the heading of
// the checking pass: the template's configuration (port 2, SPI delay 0), no "fw.bin".
// With `empty_image` fw.bin is there and empty: what a write or verify needs to run
// with the buffer all 0xFF.
std::string accepted_head(const testing_support::Sandbox& sb, const std::string& chip_lower, bool serial,
                          const std::string& ops_lower, bool empty_image = false);
// The sequence writes or verifies, so that it needs an image file (an empty one keeps
// the buffer all 0xFF).
bool takes_image(const std::string& ops);
// The program-memory command lines.
std::string blank_check(long flash);
std::string write_cmd(long n);
// The totals line of one verify or blank check.
std::string total(long n);
// The lines of `n` failed AVR serial entries, each followed by its extra SCK pulse.
std::string retry_lines(int n);

// The console output after "исполнение:" (everything the chip operations and the
// totals print); "" when the execution pass was not reached.
std::string execution(const testing_support::RunResult& r);

// ---- The trace as the signal layer's operations ----

// `a` then `b`: a sequence written as its steps.
Tokens operator+(Tokens a, const Tokens& b);

// The ready wait on an empty socket: the ready line floats high, so the first poll finds it.
inline const Tokens kReady{"T 1", "R 1"};

// The lock read before the first write, verify or read of a run without an erase
// before it, on an empty socket: the AVR parallel Read Fuse and Lock Bits (the AT90S
// loads the command lines first), the AT89S8252 family's parallel lock read.
inline const Tokens kAt90sLockRead{"cm 93", "out 04", "stb+", "stb-", "cm b3", "cm 93", "stb+", "cm 9e", "in ff", "cm 9b"};
inline const Tokens kMegaLockRead{"out 04", "stb+", "stb-", "cm b3", "cm 93", "stb+", "cm 9e", "in ff", "cm 9b"};
inline const Tokens kAt89s8252LockRead{"stb+", "cm a0", "sea c000", "T 1", "in ff"};

// The trace as tokens (chip_trace::parse with the sandbox's defaults).
Tokens tokens(const testing_support::RunResult& r);

// The trace tokens of the execution pass's operations: after the 10 ms wait that
// follows the power-up, before the power-down of `chip`.
Tokens operations(const testing_support::RunResult& r, const std::string& chip);

// AVR parallel Load Command of `cmd`: its lines (0x93) first, with OE high before the
// strobe, unless the latch holds them already (the ATmega's power-up leaves them), then
// the byte and the XTAL1 pulse.
Tokens avr_command(const std::string& cmd, bool lines_loaded = false);

// One byte clocked into an AVR: setup, data, strobe, XTAL1, after; the lines of the
// XTAL1 pulse get a load of their own before it rises and while it falls wherever the
// setup or after value differs from them.
Tokens avr_load(const std::string& setup, const std::string& v, const std::string& clock, const std::string& after);

// A run with no chip in the socket: every input floats high, so the trace is the
// program's own sequence. `keys` answer the prompt of a mode that asks for the chip.
testing_support::RunResult run_empty(testing_support::Sandbox& sb, const std::string& chip, const std::string& mode,
                                     const std::string& ops, const std::string& keys = "");

// A pinned sequence: the operations of the run `chip FILE mode ops` on an empty socket.
struct SequenceCase {
  const char* name;
  const char* chip;
  const char* mode;
  const char* ops;
  Tokens body;
  int code = 0;  // the exit code: a lock or fuse write that the empty socket does not read back ends with 2
};
inline void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
inline std::string sequence_name(const ::testing::TestParamInfo<SequenceCase>& i) { return i.param.name; }

// Each case run on an empty socket: the run ends with the case's code, every port access
// belongs to an operation, and the operations are the case's body (on an abnormal end,
// the body is what comes before the emergency handler's power-down). The test is defined once
// (chip_run.cpp); each operation's test file instantiates it with its own table.
class ChipSequence : public ::testing::TestWithParam<SequenceCase> {};

// A serial instruction a run sends whole to the chip model, in serial mode.
struct InstructionCase {
  const char* chip;
  const char* ops;
  std::vector<uint8_t> instruction;
  unsigned wait;   // the fixed wait after it (0: none)
  size_t entries;  // Programming Enable instructions of the run: the power-up's and the operation's
};

// Runs `c` (skipped while its chip has no model): the run ends normally, every port
// access belongs to an operation, the instruction goes out as one run of bytes with
// its wait, and the run enters programming mode `c.entries` times.
void expect_instruction(const InstructionCase& c);

// ---- The socket ----

// True when the virtual socket can hold a working chip of this type.
bool has_model(const std::string& type);

// A socket holding a chip of another family than the one named: the program's sequences
// for the one break the other's rules, so the board's violations are what such a run
// asks for. Chips of one family must see none.
bool other_family(const std::string& socket_type, const std::string& named);

// Standard error without the virtual board's report of broken chip rules (the sequences
// for one chip break another's), its line on what the socket holds, and the line of the
// settings in force: what the program itself said.
std::string program_err(const std::string& err);

// A run's trace through pelk-replay's board, on a new chip of `type` whose memories hold
// `flash` and `eeprom` everywhere (as the run's socket did), with its own signature or
// `signature`: what the replay finds, and the program memory it leaves.
struct Replayed {
  uint64_t violations = 0, mismatches = 0;
  std::string flash;
};
Replayed replay(const std::string& type, uint8_t flash, uint8_t eeprom, const std::vector<std::string>& trace,
                const std::optional<std::array<uint8_t, 3>>& signature = std::nullopt);

// Writes a file of the virtual socket (chip.ini, flash.bin) before a run.
void socket_file(const testing_support::Sandbox& sb, const std::string& name, const std::string& bytes);

// `n` bytes of a fixed pseudo-random image (never all 0xFF).
std::string image(size_t n, unsigned seed = 1);

}  // namespace chip_run

// Skips an end-to-end test whose chip has no model in the virtual socket yet.
#define SKIP_WITHOUT_MODEL(type)                                                         \
  do {                                                                                   \
    if (!chip_run::has_model(type)) GTEST_SKIP() << "no model of " << (type) << " yet"; \
  } while (0)
