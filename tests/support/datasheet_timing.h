// SPDX-License-Identifier: GPL-2.0-or-later
// The timing figures the chip models hold to, as the datasheets give them (see
// datasheet_rows.h for the mode tables): each with its document, edition and page or
// table, and the test that holds the model to it. Written from the datasheet pages
// named, never from the program or a model. Figures in ns at the socket's conditions
// (5 V; the MCS-51 sockets' 12 MHz crystal, tCLCL 83.3 ns; the AVR sockets' 4 MHz
// serial clock); 0 = the datasheet gives none.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace datasheet {

struct TimingRow {
  std::string_view part;
  std::string_view symbol;  // the datasheet's symbol, or what it describes
  uint64_t min, typ, max;   // ns
  std::string_view as_written;
  std::string_view source;
  // The test that holds the model to the figure (a part of its full gtest name), or
  // "" when no test does yet ...
  std::string_view checked_by;
  // ... and then who brings it in (another change being made now), or why it is not checked.
  std::string_view pending = "";
};

constexpr uint64_t kUsNs = 1000, kMsNs = 1000 * kUsNs;
constexpr uint64_t kTclcl12 = 83;  // one period of the MCS-51 sockets' 12 MHz crystal, rounded down

inline constexpr TimingRow kTimingRows[] = {
    // ---- AT89C1051/2051/4051: "Flash Programming and Verification Characteristics" ----
    {"at89c1051/2051/4051", "tWC", 0, 0, 2 * kMsNs, "2.0 ms max", "0366E p. 8, 0368E p. 8, 1001F p. 11",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c2051_WriteCycle"},
    {"at89c1051/2051/4051", "byte write", 0, 1200 * kUsNs, 0, "typically 1.2 ms", "0368E p. 6, 0366E p. 6, 1001F p. 8",
     "LongestCycle.EndingItAfterTheTypicalTimeNeedsRdyBsySeenHigh"},
    {"at89c1051/2051/4051", "tGLGH", 1 * kUsNs, 0, 0, "1 us min (of 1-110 us)", "0368E p. 8",
     "ChipRulesInAnyState.EachBreachIsNamedOnABlankAndOnAProgrammedChip"},
    {"at89c1051/2051/4051", "tGLGH max", 0, 0, 110 * kUsNs, "110 us max (of 1-110 us)", "0366E p. 8, 0368E p. 8, 1001F p. 11",
     "DatasheetTiming.TwentyPinModelsHoldTheTglghMaximumOfTheTable"},
    {"at89c1051/2051/4051", "chip erase PROG low", 10 * kMsNs, 0, 0, "10 ms PROG pulse",
     "0368E p. 7 note 2, 0366E p. 7, 1001F p. 9", "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c1051_Erase"},
    {"at89c1051/2051/4051", "tSHGL", 10 * kUsNs, 0, 0, "10 us", "0368E p. 8, 1001F p. 11",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c4051_VppSetup"},
    {"at89c1051/2051/4051", "tGHSL", 10 * kUsNs, 0, 0, "10 us", "0368E p. 8", "RuleFaults.TheFaultIsNamedByItsRule"},
    {"at89c1051/2051/4051", "tDVGL, tGHDX", 1 * kUsNs, 0, 0, "1.0 us", "0368E p. 8",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c2051_Setup"},
    {"at89c1051/2051/4051", "tEHSH", 1 * kUsNs, 0, 0, "1.0 us", "0368E p. 8",
     "ChipRulesInAnyState.EachBreachIsNamedOnABlankAndOnAProgrammedChip"},
    {"at89c1051/2051/4051", "tELQV", 0, 0, 1 * kUsNs, "1.0 us max", "0368E p. 8",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c2051_DataValid"},
    {"at89c1051/2051/4051", "tIHIL", 200, 0, 0, "200 ns", "0368E p. 8",
     "ChipRulesInAnyState.EachBreachIsNamedOnABlankAndOnAProgrammedChip"},
    {"at89c1051/2051/4051", "tBHIH", 1 * kUsNs, 0, 0, "1.0 us", "0368E p. 8", "DatasheetTiming.TwentyPinModelsHoldTheTbhihMinimumOfTheTable"},
    {"at89c1051/2051/4051", "power-up", 0, 0, 0, "\"Apply power between VCC and GND pins. Set RST and XTAL1 to GND\"",
     "0368E p. 6 step 1", "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/At89c2051Xtal1HighAtPowerUp"},
    {"at89c1051/2051/4051", "power-off", 0, 0, 0, "\"set XTAL1 to 'L', set RST to 'L', Turn VCC power off\"",
     "0368E p. 6 step 10", "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/At89c2051TwelveVoltsWhileVccOff"},

    // ---- AT89C51/52/55: "Flash Programming and Verification Characteristics" ----
    {"at89c51/52/55", "tWC", 0, 0, 2 * kMsNs, "2.0 ms max", "0265G p. 9, 0313H p. 15",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c51_WriteCycle"},
    {"at89c51/52/55", "byte write", 0, 1500 * kUsNs, 0, "typically no more than 1.5 ms", "0265G p. 6, 0313H p. 13",
     "LongestCycle.EndingItAfterTheTypicalTimeNeedsRdyBsySeenHigh"},
    {"at89c51/52/55", "tGLGH", 1 * kUsNs, 0, 0, "1 us min (of 1-110 us)", "0265G p. 9, 0313H p. 15",
     "ChipRulesInAnyState.EachBreachIsNamedOnABlankAndOnAProgrammedChip"},
    {"at89c51/52/55", "tGLGH max", 0, 0, 110 * kUsNs,
     "110 us max; \"pulse ALE/PROG once to program a code byte or the lock bits\" (0265G p. 6)", "0265G p. 9, 0313H p. 15",
     "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/At89c51LockPulseLongerThanTglgh"},
    {"at89c51/52/55", "chip erase PROG low", 10 * kMsNs, 0, 0, "10 ms PROG pulse", "0265G p. 7 note 1, 0313H p. 14",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c55_Erase"},
    {"at89c51/52/55", "tSHGL", 10 * kUsNs, 0, 0, "10 us", "0265G p. 9, 0313H p. 15",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c52_VppSetup"},
    {"at89c51/52/55", "tGHSL", 10 * kUsNs, 0, 0, "10 us", "0265G p. 9", "RuleFaults.TheFaultIsNamedByItsRule"},
    {"at89c51/52/55", "tAVGL, tDVGL, tGHAX, tGHDX", 48 * kTclcl12, 0, 0, "48 tCLCL", "0265G p. 9, 0313H p. 15",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c51_Setup"},
    {"at89c51/52/55", "tEHSH", 48 * kTclcl12, 0, 0, "48 tCLCL", "0265G p. 9", "RuleFaults.TheFaultIsNamedByItsRule"},
    {"at89c51/52/55", "tAVQV, tELQV", 0, 0, 48 * kTclcl12, "48 tCLCL max", "0265G p. 9",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89c51_DataValid"},

    // ---- AT89S8252: parallel mode ----
    {"at89s8252", "tWC", 0, 0, 2 * kMsNs, "2.0 ms max", "0401G p. 29, 0401E p. 24",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89s8252_WriteCycle"},
    {"at89s8252", "parallel byte write", 0, 1500 * kUsNs, 0, "typically 1.5 ms", "0401G p. 23", "",
     "the model's parallel cycle lasts the 2.0 ms maximum (a longer cycle than the typical one; no leniency)"},
    {"at89s8252", "tGLGH", 1 * kUsNs, 0, 0, "1 us min (of 1-110 us)", "0401G p. 29",
     "ChipRulesInAnyState.EachBreachIsNamedOnABlankAndOnAProgrammedChip"},
    {"at89s8252", "tGLGH max", 0, 0, 110 * kUsNs, "110 us max, the lock bit write's pulse too", "0401G p. 29",
     "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/At89s8252LockPulseLongerThanTglgh"},
    {"at89s8252", "chip erase PROG low", 10 * kMsNs, 0, 0, "10 ms PROG pulse", "0401G p. 27 note 2",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89s8252_Erase"},
    {"at89s8252", "serial programming fuse PROG low", 10 * kMsNs, 0, 0, "10 ms PROG pulse", "0401G p. 27 note 2",
     "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/At89s8252FusePulse"},
    {"at89s8252", "tSHGL", 10 * kUsNs, 0, 0, "10 us", "0401G p. 29",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89s8252_Setup"},
    {"at89s8252", "tGHSL", 10 * kUsNs, 0, 0, "not in 0401G p. 29; 10 us in 0265G p. 9 for the same socket", "0265G p. 9",
     "RuleFaults.TheFaultIsNamedByItsRule"},
    {"at89s8252", "tAVGL, tDVGL, tGHAX, tGHDX, tEHSH", 48 * kTclcl12, 0, 0, "48 tCLCL", "0401G p. 29",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89s8252_Setup"},
    {"at89s8252", "tAVQV, tELQV", 0, 0, 48 * kTclcl12, "48 tCLCL max", "0401G p. 29",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at89s8252_DataValid"},

    // ---- AT89S8252: serial mode, Table 11 "Serial Programming Characteristics" ----
    {"at89s8252", "tSHSL, tSLSH", 24 * kTclcl12, 0, 0, "24 tCLCL, 2 us at 12 MHz", "0401G Table 11 p. 30",
     "SimAt89s8252Serial.SckPhasesOf24ClockPeriods"},
    {"at89s8252", "tOVSH", kTclcl12, 0, 0, "tCLCL (the model names a MOSI change with the SCK edge only, not one under tCLCL before it)",
     "0401G Table 11 p. 30", "ChipRules.SerialMosiChangedWithSckRising"},
    {"at89s8252", "tSHOX", 2 * kTclcl12, 0, 0, "2 tCLCL", "0401G Table 11 p. 30", "ChipRules.SerialMosiChangedWithSckRising"},
    {"at89s8252", "serial byte write", 0, 2500 * kUsNs, 0, "typically less than 2.5 ms at 5 V", "0401G p. 26 note 1",
     "SimAt89s8252Serial.WritesAutoEraseAndDataPollingShowsTheirEnd"},

    // ---- AT89S51 (2487D-MICRO-6/08) and AT89S52 (1919C-MICRO-3/05): serial mode, 4-byte ----
    {"at89s51/52", "tSHSL, tSLSH", 8 * kTclcl12, 0, 0, "8 tCLCL; \"SCK should be no faster than 1/16 of the system clock\"",
     "2487D Table 21-1 p. 21 and p. 20, 1919C Table 25-1 p. 28 and Table 24-1 p. 27",
     "DatasheetTiming.FourByteModelsHoldTheSerialFiguresOfTheTable"},
    {"at89s51/52", "tOVSH", kTclcl12, 0, 0, "tCLCL", "2487D Table 21-1 p. 21, 1919C Table 25-1 p. 28",
     "DatasheetTiming.FourByteModelsHoldTheSerialFiguresOfTheTable"},
    {"at89s51/52", "tSHOX", 2 * kTclcl12, 0, 0, "2 tCLCL", "2487D Table 21-1 p. 21, 1919C Table 25-1 p. 28",
     "DatasheetTiming.FourByteModelsHoldTheSerialFiguresOfTheTable"},
    {"at89s51/52", "tERASE", 0, 0, 500 * kMsNs, "500 ms max; serial chip erase \"takes about 500 ms\"",
     "2487D Table 21-1 p. 21 and p. 15, 1919C Table 25-1 p. 28", "SimFourByte.WriteEraseAndTheirTimes"},
    {"at89s51/52", "tSWC", 0, 0, 64 * kTclcl12 + 400 * kUsNs, "64 tCLCL + 400 us max (the model takes the maximum)",
     "2487D Table 21-1 p. 21, 1919C Table 25-1 p. 28", "SimFourByte.WriteEraseAndTheirTimes"},
    {"at89s51/52", "serial byte write", 0, 500 * kUsNs, 0, "\"typically takes less than 0.5 ms at 5V\"",
     "2487D p. 15 step 3, 1919C p. 22 step 3", "SimFourByte.WriteEraseAndTheirTimes"},
    {"at89s51/52", "RST high to the first SCK rise", 64 * kTclcl12, 0, 0,
     "\"SCK should be low for at least 64 system clocks before it goes high\"", "2487D p. 20, 1919C p. 27",
     "SimFourByte.SerialTimingRules"},
    {"at89s51/52", "clock after power-up", 10 * kMsNs, 0, 0, "\"apply a 3 MHz to 33 MHz clock to XTAL1 pin and wait for at least 10 milliseconds\"",
     "2487D p. 15 step 1, 1919C p. 22 step 1", "SimFourByte.SerialTimingRules"},

    // ---- AT90S1200/2313/4414/8515: parallel, "Parallel Programming Characteristics" ----
    {"at90s", "tDVXH, tXHXL, tXLDX, tBVWL", 67, 0, 0, "67 ns", "0838D Table 16 p. 31, 0839I Table 26 p. 67",
     "ChipRules.AvrLineChangedWithXtal1RisingHasNoSetupTime"},
    {"at90s", "tWLRH", 500 * kUsNs, 700 * kUsNs, 900 * kUsNs, "0.5 / 0.7 / 0.9 ms", "0838D Table 16 p. 31, 0839I Table 26 p. 67",
     "LongestCycle.EndingItAfterTheTypicalTimeNeedsRdyBsySeenHigh"},
    {"at90s", "tWLWH_CE", 5 * kMsNs, 10 * kMsNs, 15 * kMsNs, "5.0 / 10.0 / 15.0 ms", "0839I Table 26 p. 67",
     "SimAvrParallel.ChipEraseTakesAWrPulseOfTheEraseWidth"},
    {"at90s", "tWLWH_PFB", 1 * kMsNs, 1500 * kUsNs, 1800 * kUsNs, "1.0 / 1.5 / 1.8 ms; AT90S1200: \"WR must be held low for at least 1 ms\"",
     "0839I Table 26 p. 67, 0838D p. 30", "SimAvrParallel.At90sFuseAndLockBitsInTheReadLayout"},
    {"at90s4414/8515", "fuses after the lock bits", 0, 0, 0,
     "\"In the Parallel mode, further programming of the Fuse bits are also disabled\" once lock bits are programmed",
     "0839I Table 21 note 1 p. 60 (the AT90S2313's; 0841 not at hand)", "ChipFuseReadBack.At90s8515FuseAfterItsLock"},

    // ---- AT90S: serial ----
    {"at90s", "tSHSL, tSLSH", 2 * 250, 0, 0, "2.0 tCLCL", "0839I Table 29 p. 71",
     "SimAvrSerial.SckPhasesShorterThanTwoClockCyclesAreNotSeen"},
    {"at90s", "RESET low to Programming Enable", 20 * kMsNs, 0, 0, "wait for at least 20 ms", "0839I p. 68, 0838D p. 32",
     "SimAvrSerial.ProgrammingEnableBeforeTheResetDelayIsNotSeen"},
    {"at90s", "tWD_PROG", 4 * kMsNs, 0, 0, "4 ms at VCC = 5 V", "0839I Table 31 p. 71",
     "ChipTimes.AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot/at90s2313_WriteCycle"},
    {"at90s", "tWD_ERASE", 8 * kMsNs, 0, 0, "8 ms at VCC = 5 V (the model waits 9 ms, longer)", "0839I Table 30 p. 71",
     "SimAvrSerial.ChipEraseWantsAResetPulse"},
    {"at90s1200", "serial Chip Erase wait", 10 * kMsNs, 0, 0, "\"wait 10ms, give RESET a positive pulse\"",
     "0838D p. 32 step 3", "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/At90s1200SerialEraseWait"},
    {"mega103/603", "serial Chip Erase wait", 44 * kMsNs, 0, 0,
     "2 x tWD_FLASH, tWD_FLASH from avrdude.conf m103 flash min_write_delay 22000 (chip_erase_delay 112000)",
     "avrdude.conf m103 flash min_write_delay (0945 not at hand)",
     "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/MegaSerialEraseWait"},
    {"mega103/603", "parallel: RDY/BSY low, no command", 0, 0, 0,
     "RDY/BSY \"0: Device is busy programming, 1: Device is ready for new command\"",
     "0839I Table 23 p. 61, the AT90S2313's (0945 not at hand)",
     "RuleFaults.TheFaultIsNamedByItsRuleTheControlIsClean/MegaParallelCommandWhileBusy"},
    {"at90s2313", "EEPROM polling values", 0, 0, 0, "P1 $80, P2 $7F", "0839I Table 27 p. 69", "SimAvrSerial.PollingValuesWhileAByteWrites"},
    {"at90s4414/8515", "polling values", 0, 0, 0, "EEPROM 0x80 0x7f, flash 0x7f 0x7f",
     "avrdude.conf at90s8515/at90s4414 readback (0841 not at hand)", "SimAvrSerial.PollingValuesWhileAByteWrites"},
    {"at90s1200", "polling values", 0, 0, 0, "EEPROM 0x00 0xff, flash 0xff 0xff: cannot be polled, wait the full time",
     "avrdude.conf at90s1200 readback (0838H p. 45 not at hand; 0838D has no polling table)", "SimAvrSerial.PollingValuesWhileAByteWrites"},
    {"mega103/603", "polling values", 0, 0, 0, "EEPROM 0x80 0x7f, flash 0xff 0xff",
     "avrdude.conf m103 readback (0945 not at hand)", "SimAvrSerial.PollingValuesWhileAByteWrites"},

    // ---- The part database's serial AVRs ----
    {"atmega328p", "SCK low and high", 0, 0, 0, "> 2 CPU clock cycles for fck < 12 MHz, 3 for fck >= 12 MHz",
     "42735B 31.8 p. 360, 7810D p. 254 (8271H 29.6 not at hand)", "DatabaseModel.SckPhasesAndResetPulseAgainstTheCpuClock"},
    {"attiny85", "SCK low and high", 0, 0, 0, "> 2 CPU clock cycles for fck < 12 MHz, 3 for fck >= 12 MHz",
     "2586Q 20.5 p. 151", "DatabaseModel.SckPhasesAndResetPulseAgainstTheCpuClock"},
    {"attiny85", "tRST", 2500, 0, 0, "2.5 us at VCC = 3 V; the serial RESET pulse \"at least tRST plus two CPU clock cycles\"",
     "2586Q Table 21-4 p. 165, 20.5.1 p. 151", "DatabaseModel.SckPhasesAndResetPulseAgainstTheCpuClock"},
    {"atmega328p", "tRST", 2500, 0, 0,
     "2.5 us (printed in the Max. column); 31.8.2 p. 360 asks the serial RESET pulse for \"at least two CPU clock cycles\"",
     "42735B Table 32-7 p. 370", "DatabaseModel.SckPhasesAndResetPulseAgainstTheCpuClock"},
    {"attiny85", "tWD_ERASE", 9 * kMsNs, 0, 0, "9.0 ms (older editions 4.0 ms; the part entry's chip_erase_delay 4.5 ms)",
     "2586Q Table 20-11 p. 153", "DatabaseModel.ChipEraseTakesTheDatasheetsWaitDelay"},
    {"atmega328p", "tWD_ERASE", 10500 * kUsNs, 0, 0, "10.5 ms (the part entry's chip_erase_delay 9.0 ms)",
     "42735B Table 31-16 p. 362", "DatabaseModel.ChipEraseTakesTheDatasheetsWaitDelay"},
    {"attiny85", "tWD_FLASH, tWD_EEPROM", 4500 * kUsNs, 0, 0, "4.5 ms, 4.0 ms", "2586Q Table 20-11 p. 153", "",
     "the part entry's figures"},
    {"atmega328p", "tWD_FLASH, tWD_EEPROM, tWD_FUSE", 2600 * kUsNs, 0, 0, "2.6, 3.6, 4.5 ms",
     "42735B Table 31-16 p. 362 (7810D p. 255: tWD_ERASE 9.0 ms)", "", "the part entry's figures"},
};

}  // namespace datasheet
