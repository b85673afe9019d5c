// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/options.h"
#include "support/run.h"

#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/mainflow.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/trace.h"

namespace testing_support {

void (*unasked_violations)(const std::string& summary) = nullptr;

namespace {

// Counts the port accesses of a run, keeping none of them; raises signal `sig`'s flag
// at access `term_at` (0: never), as the signal handler would.
class CountingPlatform : public PlatformForward {
 public:
  CountingPlatform(Platform& inner, uint64_t term_at, int sig = SIGTERM)
      : PlatformForward(inner), term_at_(term_at), sig_(sig) {}
  void port_write(uint16_t addr, uint8_t value) override {
    count();
    inner_.port_write(addr, value);
  }
  uint8_t port_read(uint16_t addr) override {
    count();
    return inner_.port_read(addr);
  }
  uint64_t accesses = 0;

 private:
  void count() {
    if (++accesses == term_at_ && pending_signal == 0) pending_signal = sig_;
  }
  uint64_t term_at_;
  int sig_;
};

}  // namespace

void TestHost::out(std::string_view bytes) {
  if (out_fails_after != 0 && out_bytes + bytes.size() > out_fails_after) {
    // As the Linux console does on a closed pipe: the run ends with 141, once.
    if (!exiting) halt(141);
    return;
  }
  out_bytes += bytes.size();
  if (keep_out) out_raw.append(bytes);
}

bool TestHost::read_line() {
  if (input.empty()) return false;
  size_t nl = input.find('\n');
  input.erase(0, nl == std::string::npos ? input.size() : nl + 1);
  return true;
}

int TestHost::read_key() {
  if (input.empty()) return -1;
  unsigned char c = static_cast<unsigned char>(input[0]);
  input.erase(0, 1);
  return c;
}

std::string suite_access_ns() {
  const char* v = std::getenv("PELK_SIM_ACCESS_NS");
  return v != nullptr ? v : "";
}

uint32_t suite_access_time_ns() {
  uint32_t ns = sim::Board::kDefaultAccessNs;
  std::string err;
  if (!suite_access_ns().empty() && !sim::parse_access_ns(suite_access_ns(), ns, err))
    throw std::runtime_error("the suite's " + err);
  return ns;
}

std::string without_access_line(const std::string& err) {
  const std::string line = "pelk-sim: PELK_SIM_ACCESS_NS=";
  std::string out;
  for (size_t pos = 0; pos < err.size();) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(pos, line.size(), line) != 0) out.append(err, pos, end - pos);
    pos = end;
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

sim::Board replay_trace(const std::vector<std::string>& trace, uint16_t base) {
  sim::Board board;
  board.reset();
  for (const std::string& line : trace) {
    if (line.size() < 8 || line[0] != 'W') continue;
    const unsigned addr = static_cast<unsigned>(std::stoul(line.substr(2, line.find(' ', 2) - 2), nullptr, 16));
    const uint8_t v = static_cast<uint8_t>(std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16));
    if (addr == base) board.write_data(v);
    if (addr == base + 2u) board.write_control(v);
  }
  return board;
}

std::string from_cp866(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t il = bytes.size();
  char* op = out.data();
  size_t ol = out.size();
  iconv(cd, &in, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

Sandbox::Sandbox() {
  std::string templ = (std::filesystem::temp_directory_path() / "pelk-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = templ;
}

Sandbox::~Sandbox() {
  std::error_code ec;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string Sandbox::path(const std::string& rel) const { return rel.empty() ? dir_ : dir_ + "/" + rel; }

void Sandbox::write(const std::string& rel, const std::string& bytes) const {
  std::ofstream f(path(rel), std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string Sandbox::read(const std::string& rel) const {
  std::ifstream f(path(rel), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Sandbox::exists(const std::string& rel) const {
  struct stat st {};
  return ::lstat(path(rel).c_str(), &st) == 0;
}

void Sandbox::ini(const std::string& text) const {
  std::string bytes;
  for (char c : to_cp866(text)) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  write("PELK.INI", bytes);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input) {
  TestHost host;
  host.input = input;
  host.tty = tty;
  host.exe = path("pelk-sim");
  host.out_fails_after = out_fails_after;
  sim::SimConfig cfg = sim;
  if (cfg.socket_dir.empty()) cfg.socket_dir = path("socket");
  const bool suite_speed = cfg.access_ns.empty();
  if (suite_speed) cfg.access_ns = suite_access_ns();
  std::vector<std::string> argv{host.exe};
  argv.insert(argv.end(), args.begin(), args.end());
  if (option_form(argv)) {
    option_chip_mode(argv, cfg.first_arg, cfg.mode_arg);
  } else {
    if (argv.size() > 1) cfg.first_arg = argv[1];
    if (argv.size() > 3) cfg.mode_arg = argv[3];
  }
  sim::SimPlatform board(host, cfg);
  RunResult r;
  last_trace_file = path("trace.txt");
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::unique_ptr<TracePlatform> traced;
  Platform* below = &board;
  if (counts_only) {
    host.keep_out = false;
    CountingPlatform counted(board, term_at_access);
    r.code = pelk_run(argv, counted);
    r.port_accesses = counted.accesses;
  } else {
    if (trace) {
      int err = 0;
      traced = TracePlatform::open(board, last_trace_file, err);
      if (!traced) throw std::runtime_error("trace file");
      below = traced.get();
    } else {
      write("trace.txt", "");
    }
    std::unique_ptr<CountingPlatform> signalled;
    if (signal_at_access != 0) {
      signalled = std::make_unique<CountingPlatform>(*below, signal_at_access, signal_number);
      below = signalled.get();
    }
    r.code = pelk_run(argv, port_filter ? port_filter(*below) : *below);
    if (signalled) r.port_accesses = signalled->accesses;
    traced.reset();
  }
  std::filesystem::current_path(cwd);
  r.final_cmd = board.board.outputs().cmd;
  r.out_bytes = host.out_bytes;
  r.err = suite_speed ? without_access_line(host.err) : host.err;
  r.err_raw = host.err_raw;
  r.violations = board.board.violations().count();
  r.virtual_us = board.board.now_ns() / 1000u;
  r.access_ns = board.board.access_ns();
  r.violation_summary = board.board.violations().summary(64);
  // The strict board judges every run, whatever its end.
  if (!allow_violations && r.violations != 0 && unasked_violations != nullptr)
    unasked_violations(r.violation_summary);
  if (counts_only) return r;
  r.raw = host.out_raw;
  r.out = from_cp866(host.out_raw);
  std::istringstream t(read("trace.txt"));
  for (std::string line; std::getline(t, line);) r.trace.push_back(line);
  return r;
}

}  // namespace testing_support
