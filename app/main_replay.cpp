// SPDX-License-Identifier: GPL-2.0-or-later
// pelk-replay: a trace run through the virtual board and the chip models.
#include <string>
#include <vector>

#include "sim/replay.h"

int main(int argc, char** argv) { return sim::replay_main(std::vector<std::string>(argv + 1, argv + argc)); }
