// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/note.h"

#include <string>

#include "platform/io.h"

void note(std::string_view text) {
  plat->out_flush();
  plat->err_line("pelk: " + std::string(text));
}
