// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/replay.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "driver/runrec.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "sim/chipdb.h"
#include "sim/sim_platform.h"
#include "sim/socket.h"

namespace sim {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex(std::string_view s, size_t max_digits, uint32_t& v) {
  if (s.empty() || s.size() > max_digits) return false;
  v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

bool parse_decimal(std::string_view s, uint32_t& v) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return false;
  v = static_cast<uint32_t>(n);
  return true;
}

// Up to four fields separated by spaces or tabs; false if there are more.
bool split_fields(std::string_view s, std::string_view (&f)[4], size_t& n) {
  n = 0;
  size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    if (at == s.size()) break;
    size_t stop = at;
    while (stop < s.size() && s[stop] != ' ' && s[stop] != '\t') ++stop;
    if (n == 4) return false;
    f[n++] = s.substr(at, stop - at);
    at = stop;
  }
  return true;
}

std::string shown(std::string_view s) {
  std::string q = "\"";
  for (char c : s) q += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return q + "\"";
}

}  // namespace

bool parse_trace_line(std::string_view s, TraceEvent& ev, std::string& err) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  ev = TraceEvent{};
  std::string_view f[4];
  size_t n = 0;
  if (!split_fields(s, f, n)) {
    err = "too many fields in " + shown(s);
    return false;
  }
  if (n == 0) return true;
  if (f[0] == "W" || f[0] == "R") {
    ev.kind = f[0] == "W" ? TraceEvent::Kind::write : TraceEvent::Kind::read;
    uint32_t addr = 0, value = 0;
    if (n != 3) {
      err = std::string(f[0]) + " takes an address and a value: " + shown(s);
      return false;
    }
    if (!parse_hex(f[1], 4, addr)) {
      err = "the address " + shown(f[1]) + " is not 1 to 4 hex digits";
      return false;
    }
    if (!parse_hex(f[2], 2, value)) {
      err = "the value " + shown(f[2]) + " is not a byte in hex (two digits)";
      return false;
    }
    ev.addr = static_cast<uint16_t>(addr);
    ev.value = static_cast<uint8_t>(value);
    return true;
  }
  if (f[0] == "T") {
    ev.kind = TraceEvent::Kind::wait;
    if (n != 2 || !parse_decimal(f[1], ev.ms)) {
      err = "T takes one decimal number of ms: " + shown(s);
      return false;
    }
    return true;
  }
  if (f[0] == "B") {
    ev.kind = TraceEvent::Kind::tone;
    if (n != 3 || !parse_decimal(f[1], ev.hz) || !parse_decimal(f[2], ev.ms)) {
      err = "B takes a frequency in Hz and a duration in ms, both decimal: " + shown(s);
      return false;
    }
    return true;
  }
  err = "unknown event " + shown(f[0]) + " (a line is W, R, T or B)";
  return false;
}

bool TraceReader::next(std::string_view& line, std::string& err) {
  err.clear();
  for (;;) {
    const char* data = buf_.data();
    if (const void* nl = std::memchr(data + begin_, '\n', end_ - begin_)) {
      const size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - data);
      line = std::string_view(data + begin_, stop - begin_);
      begin_ = stop + 1;
      ++line_no_;
      if (line.size() > kMaxLine) {
        err = "the line is longer than " + std::to_string(kMaxLine) + " characters";
        return false;
      }
      return true;
    }
    if (end_ - begin_ > kMaxLine) {
      ++line_no_;
      err = "the line is longer than " + std::to_string(kMaxLine) + " characters";
      return false;
    }
    if (eof_) {
      if (begin_ == end_) return false;
      line = std::string_view(data + begin_, end_ - begin_);  // the last line, without LF
      begin_ = end_;
      ++line_no_;
      return true;
    }
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    const ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (got < 0) {
      err = std::strerror(errno);
      return false;
    }
    if (got == 0) eof_ = true;
    end_ += static_cast<size_t>(got);
  }
}

Replay::Replay(Chip* chip, int base, std::function<void(const ReplayFinding&)> on_finding)
    : base_(base), on_finding_(std::move(on_finding)) {
  board_.reset();
  board_.attach(chip);
  collect(0);
}

void Replay::feed(const TraceEvent& ev, uint64_t line) {
  using Kind = TraceEvent::Kind;
  switch (ev.kind) {
    case Kind::none:
      return;
    case Kind::wait:
      board_.advance_ms(ev.ms);
      waited_ms_ += ev.ms;
      return;
    case Kind::tone:
      board_.advance_ms(ev.ms);
      ++tones_;
      return;
    case Kind::write:
    case Kind::read:
      break;
  }
  if (first_base_ < 0) first_base_ = ev.addr & ~3;
  if (base_ < 0) base_ = first_base_;
  const int reg = ev.addr - base_;
  if (ev.kind == Kind::write) {
    ++writes_;
    if (reg == 0)
      board_.write_data(ev.value);
    else if (reg == 2)
      board_.write_control(ev.value);
    else
      ++ignored_;
    collect(line);
    return;
  }
  ++reads_;
  if (reg != 1) {
    ++ignored_;
    return;
  }
  const uint8_t model = board_.read_status();
  collect(line);
  if (model != ev.value) {
    ++mismatches_;
    ReplayFinding f{ReplayFinding::Kind::mismatch, line, board_.accesses()};
    f.addr = ev.addr;
    f.traced = ev.value;
    f.model = model;
    on_finding_(f);
  }
}

// Moves what the board recorded at this access into the findings; the board's record
// is emptied each time, so every violation is reported however many there are.
void Replay::collect(uint64_t line) {
  ViolationLog& log = board_.violations();
  if (log.count() == 0) return;
  for (const Violation& v : log.first()) {
    ReplayFinding f{ReplayFinding::Kind::violation, line, v.access};
    f.violation = v;
    on_finding_(f);
  }
  violations_ += log.count();
  log.clear();
}

namespace {

// "0-7", "4, 5", "0-3, 6": the set bits of `mask` (n bits wide).
std::string bit_list(uint64_t mask, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n;) {
    if (!(mask >> i & 1)) {
      ++i;
      continue;
    }
    unsigned j = i;
    while (j + 1 < n && (mask >> (j + 1) & 1)) ++j;
    auto item = [&](unsigned b) {
      if (!s.empty()) s += ", ";
      s += std::to_string(b);
    };
    if (j - i >= 2) {
      item(i);
      s += '-';
      s += std::to_string(j);
    } else {
      for (unsigned b = i; b <= j; ++b) item(b);
    }
    i = j + 1;
  }
  return s;
}

}  // namespace

std::string describe_lines(uint64_t lines) {
  std::string s;
  auto part = [&](const std::string& p) {
    if (!s.empty()) s += "; ";
    s += p;
  };
  if (lines & 0xFF) part("cmd " + bit_list(lines & 0xFF, 8));
  if (lines >> 8 & 0xFFFF) part("addr " + bit_list(lines >> 8 & 0xFFFF, 16));
  if (lines >> 24 & 0xFF) part("data " + bit_list(lines >> 24 & 0xFF, 8));
  if (lines & kDataDriveLine) part("DATA_OE");
  if (lines & kMisoLine) part("MISO");
  return s;
}

namespace {

constexpr int kClean = 0, kFound = 1, kTrouble = 2;
constexpr uint64_t kMismatchesListed = 20;
constexpr uint64_t kClockLimitNs = uint64_t{1} << 63;
constexpr const char* kUsage =
    "usage: pelk-replay [--chip NAME] [--socket DIR] [--base ADDR] [--fault LIST] [--access-ns NS] TRACE";

volatile sig_atomic_t g_signal = 0;
void on_signal(int sig) { g_signal = sig; }

// SIGINT, SIGTERM and SIGHUP end the replay at the next line (a read of the trace is
// interrupted), so the scratch socket is removed; SIGPIPE is ignored, a closed output
// is seen as a failed write. The previous handlers come back at the end.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &old_[i]);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old_[3]);
  }
  ~SignalGuard() {
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    sigaction(SIGPIPE, &old_[3], nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[4] {};
};

// A temporary socket folder, removed with everything in it at the end.
class ScratchDir {
 public:
  bool create(std::string& err) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelk-replay-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      err = "cannot create a scratch socket " + templ + ": " + std::strerror(errno);
      return false;
    }
    path_ = templ;
    return true;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Options {
  std::string chip, socket, faults, trace;
  int base = -1;
  uint32_t access_ns = Board::kDefaultAccessNs;
  bool help = false;
};

bool parse_options(const std::vector<std::string>& args, Options& o, std::string& err) {
  bool have_trace = false, only_operands = false;
  // The port's speed of pelk-sim's run, unless --access-ns names another.
  if (const char* v = std::getenv("PELK_SIM_ACCESS_NS"); v != nullptr && *v != '\0' &&
                                                        !parse_access_ns(v, o.access_ns, err))
    return false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_operands || a == "-" || a.rfind("-", 0) != 0) {
      if (have_trace) {
        err = "one trace only (" + shown(o.trace) + " and " + shown(a) + ")";
        return false;
      }
      o.trace = a;
      have_trace = true;
      continue;
    }
    if (a == "--") {
      only_operands = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      o.help = true;
      return true;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (name == "--chip" || name == "--socket" || name == "--base" || name == "--fault" ||
               name == "--access-ns") {
      if (i + 1 == args.size()) {
        err = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (name == "--chip") {
      o.chip = lower_latin(value);
      if (find_chip_type(o.chip) == nullptr) {
        std::string known;
        for (const ChipType& t : kChipTypes) known += (known.empty() ? "" : ", ") + std::string(t.name);
        err = "unknown chip " + shown(value) + " (known: " + known + ")";
        return false;
      }
    } else if (name == "--socket") {
      if (value.empty()) {
        err = "--socket needs a folder";
        return false;
      }
      o.socket = value;
    } else if (name == "--base") {
      std::string_view v = value;
      if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
      uint32_t base = 0;
      if (!parse_hex(v, 4, base) || base > 0xFFFD) {
        err = "--base takes the port's base address in hex, e.g. 0x378: " + shown(value);
        return false;
      }
      o.base = static_cast<int>(base);
    } else if (name == "--fault") {
      Faults f;
      if (!parse_faults(value, f, err)) {
        const std::string prefix = "PELK_SIM_FAULT: ";
        if (err.rfind(prefix, 0) == 0) err.erase(0, prefix.size());
        err = "--fault: " + err;
        return false;
      }
      o.faults = value;
    } else if (name == "--access-ns") {
      if (!parse_access_ns(value, o.access_ns, err)) {
        const std::string prefix = "PELK_SIM_ACCESS_NS: ";
        if (err.rfind(prefix, 0) == 0) err.erase(0, prefix.size());
        err = "--access-ns: " + err;
        return false;
      }
    } else {
      err = "unknown option " + shown(a);
      return false;
    }
  }
  if (!have_trace) {
    err = "no trace named";
    return false;
  }
  return true;
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

uint32_t crc32(const std::vector<uint8_t>& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::string memory_line(const char* name, const std::vector<uint8_t>& mem) {
  size_t used = 0;
  for (uint8_t b : mem) used += b != 0xFF;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", crc32(mem));
  return std::string(name) + ": " + std::to_string(mem.size()) + " bytes, " + std::to_string(used) +
         " not FF, crc32 " + crc + "\n";
}

std::string finding_line(const ReplayFinding& f) {
  std::string s = "line " + std::to_string(f.line) + ", access " + std::to_string(f.access) + ": ";
  if (f.kind == ReplayFinding::Kind::violation) {
    s += "violation ";
    s += f.violation.rule;
    const std::string lines = describe_lines(f.violation.lines);
    if (!lines.empty()) s += " (" + lines + ")";
  } else {
    char b[64];
    std::snprintf(b, sizeof b, "mismatch R %x %02x, the model reads %02x", f.addr, f.traced, f.model);
    s += b;
  }
  return s + "\n";
}

int trouble(const std::string& what) {
  std::fprintf(stderr, "pelk-replay: %s\n", what.c_str());
  return kTrouble;
}

// Standard output, buffered; false once a write has failed.
class Out {
 public:
  bool put(const std::string& s) {
    if (errno_ == 0 && std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) errno_ = errno != 0 ? errno : EIO;
    return errno_ == 0;
  }
  bool flush() {
    if (errno_ == 0 && std::fflush(stdout) != 0) errno_ = errno != 0 ? errno : EIO;
    return errno_ == 0;
  }
  bool failed() const { return errno_ != 0; }
  // A closed output ends the replay as SIGPIPE would; any other failure is trouble.
  int exit_code() const {
    if (errno_ == EPIPE) return 141;
    return trouble(std::string("cannot write the report: ") + std::strerror(errno_));
  }

 private:
  int errno_ = 0;
};

int run(const Options& o) {
  if (o.socket.empty() && o.chip.empty())
    return trouble("name the chip with --chip NAME (a scratch socket starts empty), or give a --socket DIR that holds one");
  Faults faults;
  std::string err;
  parse_faults(o.faults, faults, err);

  unique_fd owned;
  int fd = STDIN_FILENO;
  const std::string trace_name = o.trace == "-" ? "standard input" : o.trace;
  if (o.trace != "-") {
    owned.reset(::open(o.trace.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned) return trouble("cannot read the trace " + o.trace + ": " + std::strerror(errno));
    fd = owned.get();
  }

  ScratchDir scratch;
  if (o.socket.empty() && !scratch.create(err)) return trouble(err);
  const std::string dir = o.socket.empty() ? scratch.path() : o.socket;
  Socket socket;
  if (!socket.open(dir, o.chip, err)) return trouble(err);
  if (!socket.has_chip()) {
    socket.close();
    return trouble("the socket " + dir + " is empty: name the chip with --chip NAME");
  }
  if (!o.chip.empty() && socket.chip().type != o.chip) {
    const std::string held = socket.chip().type;
    socket.close();
    return trouble("the socket " + dir + " holds a chip of type " + held + ", not " + o.chip + " as --chip names");
  }
  std::unique_ptr<Chip> chip = make_chip(socket.chip(), faults);

  Out out;
  uint64_t listed = 0;
  Replay replay(chip.get(), o.base, [&](const ReplayFinding& f) {
    if (f.kind == ReplayFinding::Kind::mismatch && listed++ >= kMismatchesListed) return;
    out.put(finding_line(f));
  });
  replay.board().set_faults(faults);
  replay.board().set_access_ns(o.access_ns);
  TraceReader reader(fd);
  std::string_view line;
  for (;;) {
    const bool got = reader.next(line, err);
    if (g_signal != 0) {
      socket.close();
      return 128 + g_signal;
    }
    if (!got) {
      if (err.empty()) break;
      socket.close();
      return trouble(trace_name + ": line " + std::to_string(reader.line_number()) + ": " + err);
    }
    TraceEvent ev;
    if (!parse_trace_line(line, ev, err)) {
      socket.close();
      return trouble(trace_name + ": line " + std::to_string(reader.line_number()) + ": " + err);
    }
    // The virtual clock counts nanoseconds in 64 bits: waits beyond some 290 years
    // would wrap it, and no trace of a run has them.
    if ((ev.kind == TraceEvent::Kind::wait || ev.kind == TraceEvent::Kind::tone) &&
        replay.board().now_ns() + uint64_t{ev.ms} * 1000000u > kClockLimitNs) {
      socket.close();
      return trouble(trace_name + ": line " + std::to_string(reader.line_number()) +
                     ": the waits add up to more than the virtual clock holds (" +
                     std::to_string(kClockLimitNs / 1000000u) + " ms)");
    }
    replay.feed(ev, reader.line_number());
    if (out.failed()) break;
  }
  replay.board().attach(nullptr);
  chip.reset();
  if (out.failed()) {
    socket.close();
    return out.exit_code();
  }

  // A trace of which no access reaches the board has tested nothing: most likely a wrong
  // --base.
  if (const uint64_t accesses = replay.writes() + replay.reads(); accesses != 0 && replay.ignored() == accesses) {
    socket.close();
    char b[160];
    std::snprintf(b, sizeof b,
                  "none of the trace's %llu accesses reaches a register of the board at base 0x%X; its addresses "
                  "suggest base 0x%X (--base 0x%X)",
                  static_cast<unsigned long long>(accesses), static_cast<unsigned>(replay.base()),
                  static_cast<unsigned>(replay.first_base()), static_cast<unsigned>(replay.first_base()));
    return trouble(b);
  }
  std::string report = "violations: " + std::to_string(replay.violations()) + "\n";
  report += "mismatches: " + std::to_string(replay.mismatches());
  if (replay.mismatches() > kMismatchesListed) report += " (the first " + std::to_string(kMismatchesListed) + " listed)";
  report += "\ntrace: " + std::to_string(reader.line_number()) + " lines, " + std::to_string(replay.writes()) +
            " writes, " + std::to_string(replay.reads()) + " reads, " + std::to_string(replay.waited_ms()) +
            " ms of waits, " + std::to_string(replay.tones()) + " tones";
  if (replay.base() >= 0) {
    char b[32];
    std::snprintf(b, sizeof b, ", base 0x%X", static_cast<unsigned>(replay.base()));
    report += b;
  }
  if (replay.ignored() != 0) report += ", " + std::to_string(replay.ignored()) + " accesses to no register of the board";
  const ChipState& st = socket.chip();
  const ChipType* type = find_chip_type(st.type);
  // A lock level only where the lock bits are exactly its pattern, as chip.ini names it.
  const int level = exact_lock_level(type->family, st.lockbits);
  report += "\nchip: " + st.type + ", lock " + (level != 0 ? std::to_string(level) : std::string("none")) +
            ", lockbits " + hex2(st.lockbits) + ", fuse " + hex2(st.fuse) + ", signature " +
            hex2(st.signature[0]) + " " + hex2(st.signature[1]) + " " + hex2(st.signature[2]) + "\n";
  report += memory_line("flash", st.flash);
  if (!st.eeprom.empty()) report += memory_line("eeprom", st.eeprom);
  if (!o.socket.empty()) {
    if (!socket.save(err)) {
      socket.close();
      return trouble(err);
    }
    report += "socket: " + o.socket + "\n";
  }
  socket.close();
  if (!out.put(report) || !out.flush()) return out.exit_code();
  // Most likely a wrong --base: say so where the report does not change.
  if (replay.ignored() != 0)
    std::fprintf(stderr, "pelk-replay: %llu of %llu accesses reach no register of the board at base 0x%X\n",
                 static_cast<unsigned long long>(replay.ignored()),
                 static_cast<unsigned long long>(replay.writes() + replay.reads()), static_cast<unsigned>(replay.base()));
  return replay.violations() + replay.mismatches() == 0 ? kClean : kFound;
}

}  // namespace

int replay_main(const std::vector<std::string>& args) {
  // The replayer reports in English; the socket's texts it shares with pelk-sim follow.
  struct English {
    bool was = lang_english();
    English() { lang_set_english(true); }
    ~English() { lang_set_english(was); }
  } english;
  Options o;
  std::string err;
  if (!parse_options(args, o, err)) {
    std::fprintf(stderr, "pelk-replay: %s\n%s\n", err.c_str(), kUsage);
    return kTrouble;
  }
  if (o.help) {
    std::printf("%s\n", kUsage);
    return std::fflush(stdout) == 0 ? kClean : kTrouble;
  }
  SignalGuard signals;
  g_signal = 0;
  return run(o);
}

}  // namespace sim
