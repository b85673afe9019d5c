// SPDX-License-Identifier: GPL-2.0-or-later
// The fuse value's bits by name, per family, for the line on standard error that
// follows a fuse read or write.
#pragma once

#include <cstdint>
#include <string>

// The programmed fuse bits by name (or the word for none) for the f value `fuseb` (1 = programmed) of the
// chip in b, or "" when the family and mode have no such operation. `fwrite`: the
// value as a write sends it (the mega's serial write never programs SPIEN).
std::string fuse_names(bool fwrite, uint8_t fuseb);

// One line naming the programmed fuse bits on standard error, after ch_f did what fuse_names
// describes; nothing where the operation is not possible.
void fuse_note(bool fwrite, uint8_t fuseb);
