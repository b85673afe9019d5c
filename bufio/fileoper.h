// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>

// Loads the image file into the buffer (wr false) or saves the first b.counter
// bytes of the buffer into it (wr true), asking before an existing file is replaced
// and keeping it under its backup name. A file the run has already saved into is
// replaced without a question, and its backup is left as the first save made it.
void fileoper(bool wr);

// Forgets the files the run has saved into (for repeated runs in one process).
void fileoper_reset();

// The backup name: the last path component up to its first '.', then "$$$"; a
// component without '.' gets ".$$$".
std::string backup_name(std::string_view fnm);
