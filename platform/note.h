// SPDX-License-Identifier: GPL-2.0-or-later
// A line on standard error beside the console's text: what the program noticed but
// the console's texts have no words for. Standard output is unchanged by it.
#pragma once

#include <string_view>

// "pelk: " and the text, after the console's pending output.
void note(std::string_view text);
