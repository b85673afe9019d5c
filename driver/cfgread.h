// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// Reads PELK.INI (the one PELK_INI names, else beside the executable, else the user's,
// else the system-wide one): the port base, the SPI delay and the optional settings,
// each setting the file does not take one line on standard error. A missing file is
// replaced by a template in the user's configuration folder and the program ends.
// The file's LANG= line sets the language before any line about the file is written.
void cfgread();

// The note on a PELK_LANG that names no language, in the run's language once it is
// decided; nothing when PELK_LANG is unset or names one.
void note_lang_env();

// The system-wide configuration, read when the user has none; never written.
extern std::string system_ini;

// The FAST= line of the configuration: 1, 0, or -1 when there is none (then a part of the
// part database takes the fast sequences and the built-in chips do not).
extern int fast_setting;
