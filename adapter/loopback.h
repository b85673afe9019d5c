// SPDX-License-Identifier: GPL-2.0-or-later
// The adapter's loopback: byte patterns loaded into the data latch, driven onto the
// data bus and read back through both halves of the read-back multiplexer, with the
// ERROR input watched. Only STROBE and SELECT IN move, so neither the command latch
// (the supply and the 12 V stay as they are: off) nor the address latch takes a value;
// the data latch is left at 0. The socket must be empty, or hold a chip without supply.
#pragma once

#include <array>
#include <string>
#include <vector>

// Set by a PREFLIGHT=1 line of the configuration: the loopback runs before the power-up.
extern bool preflight;

// What the loopback checks, one verdict each: data-bus lines 0 to 7, the SELECT IN
// selection of the halves, the ERROR input.
constexpr int loop_items = 10;
constexpr int loop_select = 8, loop_error = 9;

struct loopreport {
  bool answers = false;                // some status read differed from the others
  std::array<bool, loop_items> ok{};   // the item checks
  std::vector<std::string> faults;     // one line each, naming the lines; empty: every line checks
};

// Runs the patterns and judges every line. The control register must hold what
// lptvar.cmdata says; SELECT IN is left high.
void loopback(loopreport& r);

// The name of item i ("data bus line 3 (ACK, SELECT IN low)", "SELECT IN selection", ...).
std::string loop_item_name(int i);

// Before the power-up, with PREFLIGHT=1: the loopback, and at the first fault one line
// on standard error naming it, then the end with exit code 2.
void preflight_check();
