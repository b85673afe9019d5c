// SPDX-License-Identifier: GPL-2.0-or-later
// AVR parallel programming over the adapter: a byte clocked into the chip from the
// data latch, and the commands that Load Command gives it.
#pragma once

#include <cstdint>

// The command bytes of Load Command.
constexpr uint8_t avr_no_operation = 0x00;
constexpr uint8_t avr_read_flash = 0x02;
constexpr uint8_t avr_read_eeprom = 0x03;
constexpr uint8_t avr_read_fuse_and_lock_bits = 0x04;
constexpr uint8_t avr_read_signature_bytes = 0x08;
constexpr uint8_t avr_write_flash = 0x10;
constexpr uint8_t avr_write_eeprom = 0x11;
constexpr uint8_t avr_write_lock_bits = 0x20;
constexpr uint8_t avr_write_fuse_bits = 0x40;
constexpr uint8_t avr_chip_erase = 0x80;

// One byte clocked into the chip: command-latch value `setup`, the byte on the data
// latch, XTAL1 high with `clock`, then `after`.
void avr_load(uint8_t setup, uint8_t value, uint8_t clock, uint8_t after);

// Load Command on the lines the last operation left: the byte on the data latch, then
// an XTAL1 pulse with XA1 XA0 = 1 0.
void avr_command(uint8_t value);
