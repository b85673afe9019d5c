// SPDX-License-Identifier: GPL-2.0-or-later
// Console text. Texts are UTF-8 in the sources; the console gets CP866, or UTF-8 on a
// UTF-8 terminal, or the encoding chosen by name. A line end is CR LF.
#pragma once

#include <string>
#include <string_view>

void con_clear();
void con_write(std::string_view text);
void con_char(char c);
void con_num(long long v, int width = 0);
void con_ln();
void con_writeln(std::string_view text);

// Waits for one line (content ignored); false at end of input.
bool con_read_line();
// One key without echo; -1 at end of input.
int con_read_key();
bool con_key_waiting();

// UTF-8 to CP866; characters without a CP866 form and bytes that are not UTF-8
// pass unchanged.
std::string to_cp866(std::string_view utf8);

// A text as the console's encoding writes it: the one chosen by name, else UTF-8 on a
// UTF-8 terminal, else CP866. Standard error is encoded as standard output is.
std::string con_encoded(std::string_view utf8, bool utf8_terminal);

// The console's encoding for the rest of the run, by its iconv name ("" : the default
// again). An encoding that does not write ASCII as ASCII cannot carry the console's
// line ends and numbers, and is refused.
enum class CharsetResult { ok, unknown, not_ascii };
CharsetResult con_set_charset(const std::string& name);
