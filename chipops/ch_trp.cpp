#include "chipops/chipops.h"

// Program memory read, verify and blank check. No family has its sequence yet.
void ch_trp(bool, bool) { internal_error("Внутренняя ошибка в программе. Процедура ch_trp"); }
