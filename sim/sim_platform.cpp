#include "sim/sim_platform.h"

#include <cstdlib>

#include "driver/runrec.h"
#include "platform/exit.h"
#include "sim/chipdb.h"

namespace sim {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

SimConfig SimConfig::from_env(const std::vector<std::string>& argv) {
  SimConfig c;
  c.socket_dir = env("PELK_SIM_SOCKET");
  c.chip = env("PELK_SIM_CHIP");
  c.faults = env("PELK_SIM_FAULT");
  c.realtime = env("PELK_SIM_REALTIME") == "1";
  if (argv.size() > 1) c.first_arg = argv[1];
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
  std::string type = cfg_.chip.empty() ? lower_latin(cfg_.first_arg) : lower_latin(cfg_.chip);
  if (!cfg_.chip.empty() && find_chip_type(type) == nullptr) {
    inner_.err_line("pelk-sim: PELK_SIM_CHIP names no chip of the chip table: " + cfg_.chip);
    halt(1);
  }
  std::string dir = cfg_.socket_dir;
  if (dir.empty()) {
    const std::string exe = inner_.exe_path();
    const size_t slash = exe.rfind('/');
    dir = (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/socket";
  }
  if (!socket.open(dir, type, err)) {
    inner_.err_line("pelk-sim: " + err);
    halt(1);
  }
  if (socket.has_chip() && !faults.absent) chip_ = make_chip(socket.chip(), faults);
  board.attach(chip_.get());
}

void SimPlatform::port_close() {
  if (!socket.is_open()) return;
  board.attach(nullptr);
  chip_.reset();
  std::string err;
  const bool saved = socket.save(err);
  socket.close();
  if (!saved) {
    inner_.err_line("pelk-sim: " + err);
    halt(1);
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
