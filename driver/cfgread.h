#pragma once

// Reads PELK.INI beside the executable: the port base and the SPI delay. A missing
// file is replaced by a template and the program ends.
void cfgread();
