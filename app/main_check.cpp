// SPDX-License-Identifier: GPL-2.0-or-later
// pelk-check: the adapter on the PC's parallel port, checked before its first run.
#include <string>
#include <vector>

#include "app/check.h"
#include "app/entry.h"
#include "platform/linux_host.h"
#include "platform/parport.h"

int main(int argc, char** argv) {
  reserve_std_descriptors();
  std::vector<std::string> args(argv, argv + argc);
  LinuxHost host;
  HardwarePort port(host, linux_parport_sys());
  return run_decorated(port, [&](Platform& p) { return check_run(args, p, &linux_parport_sys()); });
}
