// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzz targets share: a console that swallows everything and refuses the port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/run.h"

// A host for runs that must never reach the adapter.
class NoPortHost : public testing_support::TestHost {
 public:
  void port_write(uint16_t, uint8_t) override { __builtin_trap(); }
  uint8_t port_read(uint16_t) override { __builtin_trap(); }
};

// The input as a string cut at its first NUL (as a command-line argument would be).
std::string as_argument(const uint8_t* data, size_t size);

// A folder for this process's files, made once.
const std::string& scratch_dir();
