#include "platform/io.h"

Platform* plat = nullptr;
