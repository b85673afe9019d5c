// SPDX-License-Identifier: GPL-2.0-or-later
// What the machine offers for the adapter's parallel port, as a first run needs to
// know it: the kernel's ports and their bases, their ppdev devices and whether they may
// be opened, which driver holds each, the legacy bases and the udev rule, each with the
// remedy the program gives when it cannot reach the port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/parport.h"

// One line each. `base` and `device` are the port the configuration names (device ""
// when no PARPORT= line names one). Opens each device and closes it again; claims
// nothing and makes no port access.
std::vector<std::string> parport_survey(ParportSys& sys, uint16_t base, const std::string& device);
