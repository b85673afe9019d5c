#include "adapter/avr_parallel.h"

#include "adapter/latch_values.h"
#include "adapter/lpt.h"

void avr_load(uint8_t setup, uint8_t value, uint8_t clock, uint8_t after) {
  cmreg(setup);
  lptout(value);
  strobe();
  cmreg(clock);
  cmreg(after);
}

void avr_command(uint8_t value) {
  lptout(value);
  strobe();
  cmreg(avr_load_command_xtal1);
  cmreg(avr_load_command);
}
