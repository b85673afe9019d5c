#include "chipops/chipops.h"

#include "platform/console.h"
#include "platform/exit.h"

void internal_error(const char* text) {
  con_writeln(text);
  halt(1);
}
