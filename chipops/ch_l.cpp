#include "chipops/chipops.h"

// Lock bits. No family has its sequence yet.
void ch_l(bool, uint8_t&) { internal_error("Внутренняя ошибка в программе. Процедура ch_l"); }
