#pragma once

// Power-up with programming-mode entry and identification (power true), or
// power-down (power false; in serial mode D the chip is left powered).
void ch_off(bool power);
