// SPDX-License-Identifier: GPL-2.0-or-later
// The run's side of the image formats: a file of another format than raw loads into
// the buffer, a read saves in the form of the load, and what a file holds beyond the
// run's memory is told on standard error.
#pragma once

#include <string>

#include "bufio/imgformat.h"

// After the load's " len=": when the content of the file open on `fd` (of `size`
// bytes) names a format, loads it and sets `loaded` to the data bytes the buffer
// received; false for a raw file, of which nothing has been read. A malformed file
// ends the run with exit code 1 after one line on standard error.
bool img_load(int fd, long long size, long& loaded);

// After the load of a raw file of `size` bytes, `loaded` of them into the buffer: a
// plain text file, and bytes beyond what the write and verify commands take, are told
// on standard error.
void img_raw_loaded(long long size, long loaded);

// The load found no file.
void img_missing();

// After the checking pass, before the chip: a sequence that writes or verifies from a
// file that is not there, or writes a plain text raw file without RAWTEXT=1, ends the
// run with exit code 1 after one line on standard error.
void img_before_chip();

// Set by a RAWTEXT=1 line of the configuration: a plain text raw image may be written.
extern bool rawtext_ok;

// The form a save writes: that of the loaded file, or by its name for a file that was
// not there at the load.
imgform img_save_form();

// The bytes the file gets for `n` bytes of the buffer from address 0, in `form` (not
// raw), and in `saved` the data bytes it holds. With the second bank (imgbuf.h) the
// file holds both regions: the one in bank 0's place with these `n` bytes, the other
// as it was loaded or last read.
std::string img_save_text(const imgform& form, int32_t n, long& saved);

// Forgets the load (for repeated runs in one process).
void img_reset();
