// SPDX-License-Identifier: GPL-2.0-or-later
// pelk-sim: the programmer on the virtual adapter.
#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/linux_host.h"
#include "sim/sim_platform.h"

int main(int argc, char** argv) {
  reserve_std_descriptors();
  std::vector<std::string> args(argv, argv + argc);
  LinuxHost host;
  sim::SimPlatform board(host, sim::SimConfig::from_env(args));
  return run_with_trace(args, board);
}
