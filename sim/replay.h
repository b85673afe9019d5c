// SPDX-License-Identifier: GPL-2.0-or-later
// A trace of port accesses, waits and tones (the PELK_TRACE format) run through the
// virtual board and the chip in its socket, on the board's virtual clock: every rule of
// the chip the trace breaks, and every traced status read whose value the model does
// not give at that access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.h"

namespace sim {

// One line of a trace.
//   W AAA VV   a port write          R AAA VV   a port read and the value it returned
//   T N        a wait of N ms        B HZ MS    a tone of MS ms
struct TraceEvent {
  enum class Kind : uint8_t { none, write, read, wait, tone };
  Kind kind = Kind::none;  // none: an empty line
  uint16_t addr = 0;
  uint8_t value = 0;
  uint32_t ms = 0;  // T and B
  uint32_t hz = 0;  // B
};

// Parses one line without its LF (a CR before the LF is allowed). Addresses are 1-4 hex
// digits, values 1-2, either case; N, HZ and MS are decimal. False, with what is wrong
// in err, for anything else.
bool parse_trace_line(std::string_view line, TraceEvent& ev, std::string& err);

// The lines of a trace read from a file descriptor in blocks: memory stays bounded
// whatever its length. A line longer than kMaxLine is an error.
class TraceReader {
 public:
  static constexpr size_t kMaxLine = 256;
  explicit TraceReader(int fd) : fd_(fd), buf_(1 << 16) {}
  // The next line (without LF) in `line`; false at the end of the file, or with err set
  // on a read error or an overlong line. `line` is valid until the next call.
  bool next(std::string_view& line, std::string& err);
  uint64_t line_number() const { return line_no_; }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  uint64_t line_no_ = 0;
};

// What the replay finds, in trace order.
struct ReplayFinding {
  enum class Kind : uint8_t { violation, mismatch };
  Kind kind;
  uint64_t line;    // trace line number, 1 = the first
  uint64_t access;  // the board's access number
  Violation violation{};          // Kind::violation
  uint16_t addr = 0;              // Kind::mismatch: the R line's address,
  uint8_t traced = 0, model = 0;  // its value and the model's
};

// The board fed with the events of a trace. Writes to the data register (base) and the
// control register (base + 2) and reads of the status register (base + 1) reach the
// board, each one port access; every other address reaches nothing, as on the virtual
// adapter, and is only counted. Waits and tones advance the virtual clock.
class Replay {
 public:
  // base < 0: the first access's address with its two low bits cleared (the three
  // standard bases 0x378, 0x278 and 0x3BC are multiples of 4).
  Replay(Chip* chip, int base, std::function<void(const ReplayFinding&)> on_finding);

  void feed(const TraceEvent& ev, uint64_t line);

  Board& board() { return board_; }
  int base() const { return base_; }
  uint64_t violations() const { return violations_; }
  uint64_t mismatches() const { return mismatches_; }
  uint64_t writes() const { return writes_; }
  uint64_t reads() const { return reads_; }
  uint64_t ignored() const { return ignored_; }  // accesses that reach no register
  // The base the first port access suggests (its address with the two low bits
  // cleared), -1 before any.
  int first_base() const { return first_base_; }
  uint64_t waited_ms() const { return waited_ms_; }
  uint64_t tones() const { return tones_; }

 private:
  void collect(uint64_t line);

  Board board_;
  int base_;
  int first_base_ = -1;
  std::function<void(const ReplayFinding&)> on_finding_;
  uint64_t violations_ = 0, mismatches_ = 0;
  uint64_t writes_ = 0, reads_ = 0, ignored_ = 0, waited_ms_ = 0, tones_ = 0;
};

// "cmd 4, 5; data 0-7; DATA_OE": the latch outputs of a violation's lines, by the
// wiring table's names ("" for none).
std::string describe_lines(uint64_t lines);

// The pelk-replay command: arguments without argument 0. Exit codes: 0 no violation and
// no mismatch, 1 some, 2 the replay could not be made (usage, an unknown chip or fault,
// the socket, a trace that cannot be read or has a malformed line), 128 + n a signal,
// 141 standard output closed.
int replay_main(const std::vector<std::string>& args);

}  // namespace sim
