// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/sim_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/options.h"
#include "driver/runrec.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "sim/chipdb.h"

namespace sim {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
// Command-latch bits by their use in parallel and in serial programming.
constexpr const char* kParallelCmd[8] = {"OE", "WR", "BS", "XA0", "XA1", "INC", "POWER_OFF", "VPP"};
constexpr const char* kSerialCmd[8] = {"MOSI", "RESET", "BS", "XA0", "XA1", "SCK", "POWER_OFF", "VPP"};
constexpr const char* kLatchNames[25] = {
    "A0",  "A1",  "A2",  "A3",  "A4",  "A5",  "A6",  "A7",  "A8",  "A9",  "A10", "A11",     "A12",
    "A13", "A14", "A15", "Q0",  "Q1",  "Q2",  "Q3",  "Q4",  "Q5",  "Q6",  "Q7",  "DATA_OE"};

}  // namespace

int BoardProbe::signal_count() { return 8 + 25 + (serial_ ? 1 : 0); }

const char* BoardProbe::signal_name(int i) {
  if (i < 8) return serial_ ? kSerialCmd[i] : kParallelCmd[i];
  if (i < 33) return kLatchNames[i - 8];
  return "MISO";
}

uint64_t BoardProbe::levels() {
  const Outputs& o = board_.outputs();
  uint64_t v = o.cmd | (uint64_t{o.addr} << 8) | (uint64_t{o.data} << 24) | (uint64_t{o.data_drive} << 32);
  // MISO reaches the port's SELECT input.
  if (serial_ && (board_.peek_status() & 0x10)) v |= 1ull << 33;
  return v;
}

bool parse_access_ns(const std::string& text, uint32_t& ns, std::string& err) {
  uint64_t n = 0;
  bool digits = !text.empty() && text.size() <= 7;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!digits || n < kMinAccessNs || n > kMaxAccessNs) {
    err = trf("PELK_SIM_ACCESS_NS: время одного обращения к порту задаётся целым числом наносекунд от %u до %u, а не "
              "\"%s\"",
              kMinAccessNs, kMaxAccessNs, text.c_str());
    return false;
  }
  ns = static_cast<uint32_t>(n);
  return true;
}

SimConfig SimConfig::from_env(const std::vector<std::string>& argv) {
  SimConfig c;
  c.socket_dir = env("PELK_SIM_SOCKET");
  c.chip = env("PELK_SIM_CHIP");
  c.faults = env("PELK_SIM_FAULT");
  c.realtime = env("PELK_SIM_REALTIME") == "1";
  c.access_ns = env("PELK_SIM_ACCESS_NS");
  if (option_form(argv)) {
    // The option form names the chip with -p and the lines with -c.
    option_chip_mode(argv, c.first_arg, c.mode_arg);
    return c;
  }
  if (argv.size() > 1) c.first_arg = argv[1];
  if (argv.size() > 3) c.mode_arg = argv[3];
  return c;
}

void SimPlatform::port_open(uint16_t base, const std::string&) {
  base_ = base;
  board.reset();
  std::string err;
  if (!parse_faults(cfg_.faults, faults, err)) {
    inner_.err_line("pelk-sim: " + err);
    halt(1);
  }
  if (!cfg_.access_ns.empty()) {
    uint32_t ns = 0;
    if (!parse_access_ns(cfg_.access_ns, ns, err)) {
      inner_.err_line("pelk-sim: " + err);
      halt(1);
    }
    board.set_access_ns(ns);
    inner_.err_line(trf("pelk-sim: PELK_SIM_ACCESS_NS=%u: одно обращение к порту длится %u нс (без этой переменной "
                        "%u нс)",
                        ns, ns, Board::kDefaultAccessNs));
  }
  std::string type = cfg_.chip.empty() ? lower_latin(cfg_.first_arg) : lower_latin(cfg_.chip);
  if (!cfg_.chip.empty() && find_chip_type(type) == nullptr) {
    inner_.err_line(trf("pelk-sim: PELK_SIM_CHIP не называет ни одной микросхемы из таблицы микросхем или базы данных "
                        "деталей: %s",
                        cfg_.chip.c_str()));
    halt(1);
  }
  std::string dir = cfg_.socket_dir;
  if (dir.empty()) dir = default_socket();
  if (!socket.open(dir, type, err)) {
    inner_.err_line("pelk-sim: " + err);
    halt(1);
  }
  if (socket.has_chip()) say_what_the_socket_holds();
  if (socket.has_chip() && !faults.absent) chip_ = make_chip(socket.chip(), faults);
  board.attach(chip_.get());
  board.set_faults(faults);
}

// A socket that holds another chip than the one the run names (or PELK_SIM_CHIP asks
// for): which chip it holds, and how to change it.
void SimPlatform::say_what_the_socket_holds() {
  const std::string& held = socket.chip().type;
  // Every spelling of a part (its id, its desc, any case) is that part.
  const auto type_of = [](const std::string& name) {
    const ChipType* t = find_chip_type(lower_latin(name));
    return t != nullptr ? std::string(t->name) : lower_latin(name);
  };
  const std::string named = type_of(cfg_.first_arg);
  const std::string asked = cfg_.chip.empty() ? std::string() : type_of(cfg_.chip);
  // The AT89S52 of datasheet 1919 is sold under the chip table's at89s52 name too.
  const bool sold_as = held == "at89s52-1919" && named == "at89s52";
  const bool other_named = held != named && !sold_as && find_chip_type(named) != nullptr;
  const bool other_asked = !asked.empty() && held != asked;
  if (!other_named && !other_asked) return;
  const std::string& want = other_named ? named : asked;
  const std::string& dir = socket.dir();
  inner_.err_line(other_asked
                      ? trf("pelk-sim: в панельке %s стоит %s, а не %s (PELK_SIM_CHIP задаёт микросхему только пустой "
                            "панельки); чтобы поставить в неё новую %s, очистите её (rm -r %s) или дайте запуску другую "
                            "панельку: PELK_SIM_SOCKET=DIR",
                            dir.c_str(), held.c_str(), want.c_str(), want.c_str(), dir.c_str())
                      : trf("pelk-sim: в панельке %s стоит %s, а не %s; чтобы поставить в неё новую %s, очистите её "
                            "(rm -r %s) или дайте запуску другую панельку: PELK_SIM_SOCKET=DIR",
                            dir.c_str(), held.c_str(), want.c_str(), want.c_str(), dir.c_str()));
}

// socket/ beside the executable when that folder is writable and is not the one the
// program is installed in, else the socket in the user's state folder, which is
// created for it.
std::string SimPlatform::default_socket() {
  const std::string exe = inner_.exe_path();
  const size_t slash = exe.rfind('/');
  const std::string exe_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : exe.substr(0, slash);
  if (folder_writable(exe_dir) && !installed_folder(exe_dir)) return (exe_dir == "/" ? "" : exe_dir) + "/socket";
  const std::string state = xdg_folder("XDG_STATE_HOME", ".local/state");
  if (state.empty()) {
    inner_.err_line(tr("pelk-sim: нет каталога для панельки: каталог программы закрыт для записи, а домашнего каталога "
                       "нет; задайте PELK_SIM_SOCKET"));
    halt(1);
  }
  if (int err = make_private_dirs(state); err != 0) {
    inner_.err_line(trf("pelk-sim: не удаётся создать каталог %s: %s; задайте в PELK_SIM_SOCKET другой каталог",
                        state.c_str(), sys_error(err).c_str()));
    halt(1);
  }
  return state + "/socket";
}

void SimPlatform::port_close() {
  if (!socket.is_open()) return;
  // What the run did against the chip's rules; standard output is the program's.
  if (board.violations().count() != 0) inner_.err_line("pelk-sim: " + board.violations().summary(4));
  board.attach(nullptr);
  chip_.reset();
  std::string err;
  const bool saved = socket.save(err);
  const int e = errno;
  socket.close();
  // Like the fatal file error: one line, the error number as exit code.
  if (!saved) {
    inner_.err_line("pelk-sim: " + err);
    halt(e != 0 ? e : EIO);
  }
}

void SimPlatform::wait_ms(unsigned ms) {
  board.advance_ms(ms);
  if (cfg_.realtime) inner_.wait_ms(ms);
}

void SimPlatform::tone(unsigned hz, unsigned ms) {
  board.advance_ms(ms);
  if (cfg_.realtime) inner_.tone(hz, ms);
}

}  // namespace sim
