// Helpers for whole runs that program a chip: the execution part of the transcript,
// the run's trace as signal-layer tokens, and whether the socket's chip has a model.
#pragma once

#include <string>
#include <vector>

#include "support/chip_trace.h"
#include "support/run.h"

namespace chip_run {

inline const std::string kHandler = "Вызван обработчик аварийного завершения программы.\r\n\a";
inline const std::string kPrompt = "Вставьте микросхему в панельку и нажмите любую клавишу\r\n";

// The console output after "исполнение:" (everything the chip operations and the
// totals print); "" when the execution pass was not reached.
std::string execution(const testing_support::RunResult& r);

// The trace as tokens (chip_trace::parse with the sandbox's defaults).
std::vector<std::string> tokens(const testing_support::RunResult& r);

// The trace tokens of the execution pass's operations: after the 10 ms wait that
// follows the power-up, before the power-down of `chip`.
std::vector<std::string> operations(const testing_support::RunResult& r, const std::string& chip);

// True when the virtual socket can hold a working chip of this type.
bool has_model(const std::string& type);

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
