#include "chipops/chipops.h"

// Chip erase. No family has its sequence yet.
void ch_era() { internal_error("Внутренняя ошибка в программе. Процедура ch_era"); }
