#include "chipops/chipops.h"

// Program memory write. No family has its sequence yet.
void ch_wrp() { internal_error("Внутренняя ошибка в программе. Процедура ch_wrp"); }
