#pragma once

#include <cstddef>

// Interprets b.oper from b.operpos: the checking pass (test_mode true) reports and
// checks each command against the chip, the execution pass runs it. Returns the
// position where it stopped: the length of b.oper when every command was taken.
size_t execute(bool test_mode);
