#include "chipops/chipops.h"

// Data memory write. No family has its sequence yet.
void ch_wrd() { internal_error("Внутренняя ошибка в процедуре ch_wrd"); }
