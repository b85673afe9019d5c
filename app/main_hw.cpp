// SPDX-License-Identifier: GPL-2.0-or-later
// pelk: the programmer on the PC's parallel port.
#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/linux_host.h"
#include "platform/parport.h"

int main(int argc, char** argv) {
  reserve_std_descriptors();
  std::vector<std::string> args(argv, argv + argc);
  LinuxHost host;
  host.realtime_begin();
  HardwarePort port(host, linux_parport_sys());
  return run_with_trace(args, port);
}
