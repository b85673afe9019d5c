// SPDX-License-Identifier: GPL-2.0-or-later
// The option form of the command line, as the AVR world's build recipes write it:
// -p PART -c LINK -P PORT -U memory:op:file[:format]... -e -D -V -F -n -v -q -B -i -C.
// It becomes a run of the program's own: the chip, the mode, and a command sequence
// per -U, each memory with its own file and format; every check, the signature check,
// the emergency exit handler and the stop lines are those of the positional form.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// The first argument begins with '-' and is not the lone --help or --version.
bool option_form(const std::vector<std::string>& argv);

// One -U: memory name, operation (r, w, v), file ("-" standard input or output) and
// format (a, i, s, r, e, m, h, d, o, b; 0 when not given).
struct uspec {
  std::string mem;
  char op = 0;
  std::string file;
  char fmt = 0;
};

struct avropts {
  std::string part;    // -p
  std::string link;    // -c
  std::string port;    // -P
  std::string config;  // -C: the part database
  std::vector<uspec> u;
  bool erase = false, no_auto_erase = false, no_verify = false, force = false, no_write = false;
  int verbose = 0, quiet = 0;
  int bitclock = -1;  // -B, us per SCK period
  int ispdelay = -1;  // -i, us
};

// The options of argv[1..]. False, with one line for standard error in err, when one
// is unknown, lacks its value or has a value it cannot take.
bool parse_avropts(const std::vector<std::string>& argv, avropts& o, std::string& err);

// The chip-table name of a built-in chip for `part` in any of its spellings (m103,
// ATmega103, 2313), else `part` lower-cased; and the mode letter the link (-c) or
// the chip's default gives: p for a built-in chip, s for a part of the database.
std::string option_chip(const avropts& o);
char option_mode(const avropts& o, std::string& err);

// The chip and mode arguments of the positional run that an option-form argv makes
// ("" when the options are not valid): what pelk-sim puts into its socket.
void option_chip_mode(const std::vector<std::string>& argv, std::string& chip, std::string& mode);

// One whole run of the option form on p. Exit code 0 when every operation succeeded,
// else 1.
int avr_run(const std::vector<std::string>& argv, Platform& p);
