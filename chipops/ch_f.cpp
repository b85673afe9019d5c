#include "chipops/chipops.h"

// Fuse bits. No family has its sequence yet.
void ch_f(bool, uint8_t&) { internal_error("Внутренняя ошибка в программе. Процедура ch_f"); }
