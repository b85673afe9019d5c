// SPDX-License-Identifier: GPL-2.0-or-later
// pelk-check-sim: pelk-check on the virtual adapter, its socket emptied for the check
// (the chip stays in the socket folder) and its board faults from PELK_SIM_FAULT.
#include <string>
#include <vector>

#include "app/check.h"
#include "app/entry.h"
#include "platform/linux_host.h"
#include "sim/sim_platform.h"

int main(int argc, char** argv) {
  reserve_std_descriptors();
  std::vector<std::string> args(argv, argv + argc);
  LinuxHost host;
  sim::SimConfig cfg = sim::SimConfig::from_env({});
  cfg.faults = cfg.faults.empty() ? "absent" : "absent," + cfg.faults;
  sim::SimPlatform board(host, cfg);
  return run_decorated(board, [&](Platform& p) { return check_run(args, p, nullptr); });
}
