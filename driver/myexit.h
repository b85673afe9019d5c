// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The emergency exit handler: leaves the adapter safe, says that the program ended
// abnormally and releases the memory of the run.
void myexit();
