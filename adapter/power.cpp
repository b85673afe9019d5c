#include "adapter/power.h"

// No family has its power sequences yet: nothing is switched and nothing printed.
void ch_off(bool) {}
