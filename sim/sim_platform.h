// SPDX-License-Identifier: GPL-2.0-or-later
// The program's platform on the virtual adapter: the port reaches the board and the
// chip in its socket; waits advance the virtual clock (and sleep as well in real
// time); everything else is the host's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/board.h"
#include "sim/socket.h"

namespace sim {

struct SimConfig {
  std::string socket_dir;  // "" : socket/ beside the executable, or in the user's state folder
  std::string chip;        // type for an empty socket; "" : the run's first argument
  std::string faults;      // PELK_SIM_FAULT
  bool realtime = false;   // PELK_SIM_REALTIME=1
  std::string access_ns;   // PELK_SIM_ACCESS_NS: the time of a port access in ns ("": 1000)
  std::string first_arg;   // the run's chip argument
  std::string mode_arg;    // the run's mode argument (names the lines in waveforms)

  // From PELK_SIM_SOCKET, PELK_SIM_CHIP, PELK_SIM_FAULT, PELK_SIM_REALTIME,
  // PELK_SIM_ACCESS_NS.
  static SimConfig from_env(const std::vector<std::string>& argv);
};

// The time of one port access as PELK_SIM_ACCESS_NS gives it: a whole number of ns,
// kMinAccessNs to kMaxAccessNs. False, with what is wrong in err, for anything else.
constexpr uint32_t kMinAccessNs = 1, kMaxAccessNs = 1000000;
bool parse_access_ns(const std::string& text, uint32_t& ns, std::string& err);

// The board's latch outputs and, in serial mode, the chip's serial lines, for waveforms.
class BoardProbe : public SignalProbe {
 public:
  BoardProbe(Board& board, bool serial) : board_(board), serial_(serial) {}
  int signal_count() override;
  const char* signal_name(int i) override;
  uint64_t levels() override;

 private:
  Board& board_;
  bool serial_;
};

class SimPlatform : public PlatformForward {
 public:
  SimPlatform(Platform& host, SimConfig cfg) : PlatformForward(host), cfg_(std::move(cfg)) {}

  void port_open(uint16_t base, const std::string& device) override;
  void port_close() override;
  void port_write(uint16_t addr, uint8_t value) override {
    if (addr == base_)
      board.write_data(value);
    else if (addr == base_ + 2)
      board.write_control(value);
  }
  uint8_t port_read(uint16_t addr) override { return addr == base_ + 1 ? board.read_status() : 0xFF; }
  void wait_ms(unsigned ms) override;
  void tone(unsigned hz, unsigned ms) override;
  // The chip's time is the board's virtual clock, real time or not.
  uint64_t port_clock_us() override { return board.now_ns() / 1000u; }
  uint64_t port_clock_ns() override { return board.now_ns(); }
  SignalProbe* probe() override { return &probe_; }

  Board board;
  Socket socket;
  Faults faults;

 private:
  std::string default_socket();
  void say_what_the_socket_holds();

  SimConfig cfg_;
  BoardProbe probe_{board, cfg_.mode_arg.size() == 1 && std::string("sSdD").find(cfg_.mode_arg[0]) != std::string::npos};
  uint16_t base_ = 0;
  std::unique_ptr<Chip> chip_;
};

}  // namespace sim
