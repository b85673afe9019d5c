// SPDX-License-Identifier: GPL-2.0-or-later
// The command-latch values of every sequence, composed from the latch bits of the
// signal layer and named once per socket and mode. Each socket wires the latch bits to
// other pins, so one value can mean one thing to an AVR chip and another to an MCS-51
// part; it then has a name in each group.
#pragma once

#include <cstdint>

#include "adapter/lpt.h"

// ---- AVR (AT90S, ATmega), parallel programming ----
// The bits drive OE, WR, BS1, XA0 and XA1 as named and XTAL1 on bit 5; all values
// below keep 12 V on RESET. XA1 XA0 choose what an XTAL1 pulse loads from the data
// bus: 0 0 an address byte, 0 1 a data byte, 1 0 a command, 1 1 nothing (cm_nop).
constexpr uint8_t avr_xtal1_hi = inc_hi;

constexpr uint8_t avr_load_address_low = cm_vppon | wr_hi | oe_hi;                     // 0x83
constexpr uint8_t avr_load_address_low_xtal1 = avr_load_address_low | avr_xtal1_hi;    // 0xA3
constexpr uint8_t avr_load_address_high = avr_load_address_low | bs_hi;                // 0x87
constexpr uint8_t avr_load_address_high_xtal1 = avr_load_address_high | avr_xtal1_hi;  // 0xA7
constexpr uint8_t avr_load_data_low = avr_load_address_low | xa0_hi;                   // 0x8B
constexpr uint8_t avr_load_data_low_xtal1 = avr_load_data_low | avr_xtal1_hi;          // 0xAB
constexpr uint8_t avr_load_data_high = avr_load_data_low | bs_hi;                      // 0x8F
constexpr uint8_t avr_load_data_high_xtal1 = avr_load_data_high | avr_xtal1_hi;        // 0xAF
constexpr uint8_t avr_load_command = cm_vppon | xa1_hi | wr_hi | oe_hi;                // 0x93
constexpr uint8_t avr_load_command_xtal1 = avr_load_command | avr_xtal1_hi;            // 0xB3

// WR low: the chip writes. BS1 picks the byte of a word; a page is written with
// XA1 XA0 = 1 1 and BS1 high, the ATmega fuse byte with BS1 low.
constexpr uint8_t avr_write_low_byte = avr_load_address_low & _wr_lo;    // 0x81
constexpr uint8_t avr_write_high_byte = avr_load_address_high & _wr_lo;  // 0x85
constexpr uint8_t avr_write_page = (cm_nop | bs_hi) & _wr_lo;            // 0x9D
constexpr uint8_t avr_write_fuse_byte = cm_nop & _wr_lo;                 // 0x99
// The WR pulse that carries out Chip Erase, Write Fuse Bits and Write Lock Bits on
// the lines of the command just loaded.
constexpr uint8_t avr_command_wr_low = avr_load_command & _wr_lo;  // 0x91

// OE low: the chip drives the data bus. The byte of Read Fuse and Lock Bits with BS1
// high holds the lock bits (on the AT90S its fuse bits too), with BS1 low the ATmega
// fuse bits.
constexpr uint8_t avr_read_low_byte = avr_load_address_low & _oe_lo;    // 0x82
constexpr uint8_t avr_read_high_byte = avr_load_address_high & _oe_lo;  // 0x86
constexpr uint8_t avr_read_lock_byte = (cm_nop | bs_hi) & _oe_lo;       // 0x9E
constexpr uint8_t avr_read_fuse_byte = avr_load_command & _oe_lo;       // 0x92

// ---- AVR, around programming ----
// Bit 1 is RESET while 12 V is off.
constexpr uint8_t avr_reset_low = 0x00;  // supply on, 12 V off, RESET and every line low
// Mode D: 12 V off, RESET high so that the chip runs its program, every line high.
constexpr uint8_t avr_run = wr_hi | oe_hi | bs_hi | xa0_hi | xa1_hi | inc_hi;  // 0x3F

// ---- AVR, serial programming ----
// Bit 0 is MOSI, bit 1 RESET, bit 5 SCK; the supply is on and 12 V off.
constexpr uint8_t avr_serial_mosi_hi = oe_hi;
constexpr uint8_t avr_serial_reset_hi = wr_hi;
constexpr uint8_t avr_serial_sck_hi = inc_hi;

constexpr uint8_t avr_serial_lines_low = 0x00;                  // RESET, SCK and MOSI low
constexpr uint8_t avr_serial_reset_pulse = avr_serial_reset_hi;  // 0x02
constexpr uint8_t avr_serial_sck_pulse = avr_serial_sck_hi;      // 0x20: RESET and MOSI low

// ---- AT89C1051/2051/4051 (20-pin socket) ----
// Bit 0 is PROG (a low pulse programs), bits 1-4 the mode pins P3.3, P3.4, P3.5 and
// P3.7, bit 5 XTAL1, whose rising edge advances the chip's address counter. RST is
// address-latch bit 15; cm_vppon lifts it to 12 V.
constexpr uint8_t at89c2051_prog_hi = oe_hi;
constexpr uint8_t at89c2051_p33_hi = wr_hi;
constexpr uint8_t at89c2051_p34_hi = bs_hi;
constexpr uint8_t at89c2051_p35_hi = xa0_hi;
constexpr uint8_t at89c2051_p37_hi = xa1_hi;
constexpr uint8_t at89c2051_xtal1_hi = inc_hi;

// Supply on at 5 V with PROG low and the mode pins high, while the chip settles; RST
// (address-latch bit 15) and XTAL1 low ("set RST and XTAL1 to GND", AT89C2051 0368E
// p. 6).
constexpr uint8_t at89c2051_power_up =
    at89c2051_p33_hi | at89c2051_p34_hi | at89c2051_p35_hi | at89c2051_p37_hi;  // 0x1E
// Power-down: 12 V off, PROG and every other line low before RST falls.
constexpr uint8_t at89c2051_lines_low = 0x00;
// 5 V, PROG high, every mode pin low: the signature read, and the rest between cycles.
constexpr uint8_t at89c2051_idle = at89c2051_prog_hi;                                             // 0x01
constexpr uint8_t at89c2051_idle_xtal1 = at89c2051_idle | at89c2051_xtal1_hi;                     // 0x21
constexpr uint8_t at89c2051_read_code = at89c2051_prog_hi | at89c2051_p35_hi | at89c2051_p37_hi;  // 0x19
constexpr uint8_t at89c2051_write_code =
    cm_vppon | at89c2051_prog_hi | at89c2051_p34_hi | at89c2051_p35_hi | at89c2051_p37_hi;  // 0x9D
constexpr uint8_t at89c2051_erase = cm_vppon | at89c2051_prog_hi | at89c2051_p33_hi;        // 0x83
constexpr uint8_t at89c2051_write_lock1 = cm_vppon | at89c2051_prog_hi | at89c2051_p33_hi | at89c2051_p34_hi |
                                          at89c2051_p35_hi | at89c2051_p37_hi;               // 0x9F
constexpr uint8_t at89c2051_write_lock1_pulse = at89c2051_write_lock1 & _oe_lo;             // 0x9E
constexpr uint8_t at89c2051_write_lock2 =
    cm_vppon | at89c2051_prog_hi | at89c2051_p33_hi | at89c2051_p34_hi;          // 0x87
constexpr uint8_t at89c2051_write_lock2_pulse = at89c2051_write_lock2 & _oe_lo;  // 0x86
// ENABLE (P3.4) is high for tEHSH before RST/VPP rises to 12 V: a mode with P3.4 high
// is first set up at 5 V (the 12 V value without cm_vppon), then 12 V follows.
constexpr uint8_t at89c2051_enable_first(uint8_t mode_12v) { return mode_12v & cm_vppoff; }

// ---- AT89C51/52/55, and the AT89S8252 in parallel mode (40-pin socket) ----
// Bit 5 is ALE/PROG (a low pulse programs), bits 3 and 4 the mode pins P3.6 and P3.7,
// bit 2 address bit 14 (AT89C55); the mode pins P2.6 and P2.7 are address-latch bits
// 14 and 15. cm_vppon puts 12 V on EA/VPP, else it stays at 5 V.
constexpr uint8_t at89c51_prog_hi = inc_hi;
constexpr uint8_t at89c51_p36_hi = xa0_hi;
constexpr uint8_t at89c51_p37_hi = xa1_hi;
constexpr uint8_t at89c51_a14_hi = bs_hi;

// ALE/PROG high, P3.6 and P3.7 low: with P2.6 and P2.7 low the signature read, with
// P2.6 high the erase, and the rest between cycles. With ALE/PROG low too, and P2.6 and
// P2.7 low, the chip neither drives P0 nor programs.
constexpr uint8_t at89c51_lines_low = 0x00;
constexpr uint8_t at89c51_idle = at89c51_prog_hi;              // 0x20
constexpr uint8_t at89c51_idle_12v = cm_vppon | at89c51_idle;  // 0xA0
// ALE/PROG, P3.6 and P3.7 high: code memory, read with P2.7 low, written with it high.
constexpr uint8_t at89c51_code = at89c51_prog_hi | at89c51_p36_hi | at89c51_p37_hi;  // 0x38
constexpr uint8_t at89c51_code_12v = cm_vppon | at89c51_code;                        // 0xB8
// The P3.6 P3.7 lines of the lock-bit cycles (P2.6 high; P2.7 high for LB1 and LB2).
constexpr uint8_t at89c51_lock1_lines = at89c51_p36_hi | at89c51_p37_hi;  // 0x18
constexpr uint8_t at89c51_lock2_lines = 0x00;
constexpr uint8_t at89c51_lock3_lines = at89c51_p36_hi;  // 0x08

// The AT89S8252's own parallel modes, always at 12 V (0401G, "Flash and EEPROM Parallel
// Programming Modes", p. 27): the serial programming fuse (P3.7 high; written with P2.7
// high, read with P2.6 and P2.7 high) and the lock-bit write (P2.6 and P3.6 high).
constexpr uint8_t at89s8252_fuse = cm_vppon | at89c51_prog_hi | at89c51_p37_hi;         // 0xB0
constexpr uint8_t at89s8252_fuse_pulse = cm_vppon | at89c51_p37_hi;                     // 0x90
constexpr uint8_t at89s8252_write_locks = cm_vppon | at89c51_prog_hi | at89c51_p36_hi;  // 0xA8
constexpr uint8_t at89s8252_write_locks_pulse = cm_vppon | at89c51_p36_hi;              // 0x88

// ---- AT89S8252, serial programming ----
// Bit 0 is MOSI, bit 1 RST, bit 5 SCK.
constexpr uint8_t at89s8252_mosi_hi = oe_hi;
constexpr uint8_t at89s8252_rst_hi = wr_hi;
constexpr uint8_t at89s8252_sck_hi = inc_hi;

constexpr uint8_t at89s8252_reset_low = 0x00;  // supply on, RST, SCK and MOSI low
constexpr uint8_t at89s8252_reset_high = at89s8252_rst_hi;  // 0x02
// Mode D: RST low so that the chip runs its program; SCK and MOSI high.
constexpr uint8_t at89s8252_run = at89s8252_sck_hi | at89s8252_mosi_hi;  // 0x21
