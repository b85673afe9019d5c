// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/io.h"

Platform* plat = nullptr;
