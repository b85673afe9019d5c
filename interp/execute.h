// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>

// Interprets b.oper from b.operpos: the checking pass (test_mode true) reports and
// checks each command against the chip, the execution pass runs it. Returns the
// position where it stopped: the length of b.oper when every command was taken.
size_t execute(bool test_mode);

// After an end of the execution pass other than the normal one: one line on standard
// error naming the command it stopped in, how far it got and what the chip now holds
// (`cut`: a further signal ended the programming cycle in flight).
void stop_note(bool cut);

// When set, a read command saves the memory just read through it in place of the image
// file save (the option form's files, each in its own format).
extern void (*read_saver)();
// The value the last l? or f? of the execution pass read.
extern int exec_last_read;
