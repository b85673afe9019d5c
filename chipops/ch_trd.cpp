#include "chipops/chipops.h"

// Data memory read and verify. No family has its sequence yet.
void ch_trd(bool, bool) { internal_error("Внутренняя ошибка в программе. Процедура ch_trd"); }
