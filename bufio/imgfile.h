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

// The load found no file.
void img_missing();

// The form a save writes: that of the loaded file, or by its name for a file that was
// not there at the load.
imgform img_save_form();

// The bytes the file gets for `n` bytes of the buffer from address 0, in `form` (not raw).
std::string img_save_text(const imgform& form, int32_t n);

// Forgets the load (for repeated runs in one process).
void img_reset();
