// SPDX-License-Identifier: GPL-2.0-or-later
// The serial programming link: SCK, MOSI and the chip's reset line are bits of the
// adapter's command latch (0x20, 0x01, 0x02); MISO comes in on SELECT (status bit 4).
#pragma once

#include <cstdint>

// One SPI half period: b.spidelay + 1 reads of the status register.
void spi_delay();

// Sends `data` MSB first (SPI mode 0) and returns the bits sampled on MISO, first
// sample in bit 7. Only the SCK and MOSI bits of prg.control change.
uint8_t spi_io(uint8_t data);

// Resets an AVR chip into serial programming mode and returns its signature
// (byte 0 << 16 | byte 1 << 8 | byte 2). With `check`, the signature 00 01 02 of a
// chip locked at level 3 is refused. Ends the program (exit code 2) on failure.
int32_t avrserinit(bool check);

struct spiop;

// A part of the part database (dbpart): one serial instruction, its four bytes built from
// `addr` and `data`; the answer's output bits.
uint8_t part_io(const spiop& op, uint32_t addr, uint8_t data);

// avrserinit for a part of the part database: its Programming Enable, its retry (an SCK
// pulse, or a RESET pulse where the entry says retry_pulse = reset), its signature read.
int32_t part_serinit(bool check);
