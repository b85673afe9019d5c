// SPDX-License-Identifier: GPL-2.0-or-later
// Lines on standard error that point a user who typed something the program does not
// take at what it does take: the chip names, the modes of a chip, the nearest name.
#pragma once

#include <span>
#include <string>
#include <string_view>

// The number of single-character insertions, deletions and substitutions that turn a
// into b.
size_t edit_distance(std::string_view a, std::string_view b);
// The candidate nearest to `typed`, if at most `max_distance` edits away ("" if none);
// the first of equally near ones.
std::string_view nearest(std::string_view typed, std::span<const std::string_view> candidates, size_t max_distance);

// The chip-table name a user most likely meant by `typed` (lower case): also the
// names as other tools write them (atmega103, m103, 2313, 89c51); "" if none is near.
std::string_view nearest_chip(std::string_view typed);
// The chip-table name that `typed` (lower case) is exactly one spelling of (mega103,
// atmega103, m103; at90s2313, 90s2313, 2313), "" if none.
std::string_view builtin_chip(std::string_view typed);
// "mega103, mega603, ..., at89s53".
std::string chip_names();

// The line for a chip name not in the table (lower-cased as echoed).
void hint_unknown_chip(std::string_view name);
// The line for a mode the chip of the run does not take: the modes it takes.
void hint_modes(std::string_view chip, std::string_view mode);
