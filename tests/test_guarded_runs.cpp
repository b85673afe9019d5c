// SPDX-License-Identifier: GPL-2.0-or-later
// The runs a new user makes first, on the virtual board, each beside its control (the
// right chip, a new file, one read): a user's file that two reads save into, a wrong chip
// that only an erase makes readable, read-only runs on a wrong chip or an empty socket,
// the ATmega2560's whole 256 KB, and a trace replayed at the wrong base. Every run of
// the same family is to leave the board without a violation (the sandbox fails it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bufio/imgformat.h"
#include "support/chip_run.h"
#include "support/process.h"
#include "support/run.h"

using chip_run::program_err;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

constexpr const char* kParts = "/etc/avrdude.conf";
bool have_parts() { return ::access(kParts, R_OK) == 0; }

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The socket holds `type` (and `extra` lines of chip.ini), its memories `flash` and `eeprom`.
void socket_holds(Sandbox& sb, const std::string& type, const std::string& flash, const std::string& eeprom = "",
                  const std::string& extra = "") {
  std::filesystem::create_directories(sb.path("socket"));
  chip_run::socket_file(sb, "chip.ini", "type=" + type + "\n" + extra);
  chip_run::socket_file(sb, "flash.bin", flash);
  if (!eeprom.empty()) chip_run::socket_file(sb, "eeprom.bin", eeprom);
}

// An Intel HEX file of the program memory `bytes` from 0.
std::string hex_of(const std::string& bytes) {
  imgform f;
  f.fmt = imgfmt::ihex;
  return img_write(f, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The region `area` of an image file's text, `n` bytes from its start.
std::string region(const std::string& file, imgfmt fmt, imgarea area, size_t n) {
  imgcontent img;
  img_parse(fmt, file, img);
  EXPECT_EQ(img.error, "");
  const std::vector<uint8_t>& v = img.bytes[static_cast<size_t>(area)];
  if (v.size() < n) return "(" + std::to_string(img.count[static_cast<size_t>(area)]) + " bytes)";
  return std::string(v.begin(), v.begin() + static_cast<long>(n));
}

// ---- One backup per file per run ----

struct SaveCase {
  const char* name;
  const char* file;
  const char* ops;
  bool existing;     // the user's file is there before the run
  const char* keys;  // "" = standard input closed
  int code;
  size_t questions;  // "Переписать?" asked
  const char* err;   // standard error (without the settings line), "" for none
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class BackupPerFile : public ::testing::TestWithParam<SaveCase> {};

// An AT90S8515 holds `flash` and `eeprom`; the user's own file stands where the reads
// save. The first save asks and keeps the user's file under the backup name; a second
// save of the same run neither asks nor touches the backup; a region format ends with
// both memories, a raw file with the last read.
TEST_P(BackupPerFile, TheUsersFileStaysUnderTheBackupName) {
  const SaveCase& c = GetParam();
  Sandbox sb;
  sb.ini();
  const std::string flash = chip_run::image(8192, 5), eeprom = chip_run::image(512, 9);
  socket_holds(sb, "at90s8515", flash, eeprom);
  const std::string file = c.file;
  const bool hex = file.ends_with(".hex");
  const std::string backup = file.substr(0, file.find('.') + 1) + "$$$";
  const std::string users = hex ? hex_of("the user's own firmware") : std::string("the user's own image\x01\x02", 22);
  if (c.existing) sb.write(file, users);

  const RunResult r = sb.run({"at90s8515", file, "b", c.ops}, c.keys);
  EXPECT_EQ(r.code, c.code) << r.out;
  EXPECT_EQ(program_err(r.err), c.err);
  EXPECT_EQ(count_of(r.out, "Переписать? (Y/N)"), c.questions) << r.out;
  if (c.code != 0) {  // the question went unanswered: the file is as it was, no backup
    EXPECT_EQ(sb.read(file), users);
    EXPECT_FALSE(sb.exists(backup));
    return;
  }
  if (c.existing)
    EXPECT_EQ(sb.read(backup), users);
  else
    EXPECT_FALSE(sb.exists(backup));
  const std::string saved = sb.read(file);
  const bool reads_data = std::string(c.ops).find("rd") != std::string::npos;
  const bool reads_program = std::string(c.ops).find("rp") != std::string::npos;
  if (!hex) {
    EXPECT_EQ(saved, reads_data ? eeprom : flash);  // the one buffer, as the last read left it
    return;
  }
  if (reads_program) {
    EXPECT_EQ(region(saved, imgfmt::ihex, imgarea::program, 8192), flash);
  }
  if (reads_data) {
    EXPECT_EQ(region(saved, imgfmt::ihex, imgarea::eeprom, 512), eeprom);
  }
}

const char* const kClosed =
    "pelk: стандартный ввод закрыт: fw.bin остаётся как был, а только что прочитанная память не сохранена\n"
    "pelk: остановлено на команде rp8192 при сохранении образа: микросхема не изменена\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupPerFile,
    ::testing::Values(SaveCase{"TwoReadsIntoTheUsersRaw", "fw.bin", "rp8192rd512", true, "y", 0, 1, ""},
                      SaveCase{"TwoReadsIntoTheUsersHex", "fw.hex", "rp8192rd512", true, "y", 0, 1, ""},
                      SaveCase{"DataFirstIntoTheUsersHex", "fw.hex", "rd512rp8192", true, "y", 0, 1, ""},
                      // Controls: a new file (no question at all), one read.
                      SaveCase{"TwoReadsIntoANewHex", "x.hex", "rp8192rd512", false, "", 0, 0, ""},
                      SaveCase{"OneReadIntoTheUsersHex", "fw.hex", "rp8192", true, "y", 0, 1, ""},
                      SaveCase{"OneReadIntoTheUsersRaw", "fw.bin", "rd512", true, "y", 0, 1, ""},
                      // No one to answer the one question: exit code 1, the file kept.
                      SaveCase{"ClosedInputAtTheQuestion", "fw.bin", "rp8192rd512", true, "", 1, 1, kClosed}),
    [](const ::testing::TestParamInfo<SaveCase>& i) { return std::string(i.param.name); });

// A backup from an earlier run is the file as this run found it: the run's second save
// leaves it, and the next run's first save replaces it.
TEST(BackupPerFile, TheNextRunBacksUpWhatTheLastOneSaved) {
  Sandbox sb;
  sb.ini();
  const std::string flash = chip_run::image(8192, 5), eeprom = chip_run::image(512, 9);
  socket_holds(sb, "at90s8515", flash, eeprom);
  sb.write("fw.bin", "mine");
  ASSERT_EQ(sb.run({"at90s8515", "fw.bin", "b", "rp8192rd512"}, "y").code, 0);
  EXPECT_EQ(sb.read("fw.$$$"), "mine");
  const RunResult r = sb.run({"at90s8515", "fw.bin", "b", "rp8192"}, "y");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(sb.read("fw.$$$"), eeprom);
  EXPECT_EQ(sb.read("fw.bin"), flash);
}

// ---- The wrong chip stopped before the write ----

struct ChipCase {
  const char* name;
  const char* socket;  // the chip in the socket, with its chip.ini lines
  const char* lines;
  const char* named;
  const char* ops;
  const char* ini;   // extra PELK.INI lines
  int code;
  const char* err;   // standard error, "" for none
  bool erased;       // the chip ends erased (else it holds the image, or is untouched)
  bool written;      // it holds the image
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class WrongChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(WrongChip, StopsBeforeTheWrite) {
  const ChipCase& c = GetParam();
  const bool database = std::string(c.named).starts_with("m");
  if (database && !have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + c.ini + (database ? std::string("PARTS=") + kParts + "\n" : ""));
  const std::string before = chip_run::image(2048, 3);
  sb.sim.chip = c.socket;
  std::filesystem::create_directories(sb.path("socket"));
  chip_run::socket_file(sb, "chip.ini", std::string("type=") + c.socket + "\n" + c.lines);
  const std::string img = chip_run::image(16, 11);
  sb.write("fw.bin", img);
  const RunResult r = sb.run({c.named, "fw.bin", "s", c.ops}, "k");
  EXPECT_EQ(r.code, c.code) << r.out;
  EXPECT_EQ(program_err(r.err), c.err);
  const std::string chip = sb.exists("socket/flash.bin") ? sb.read("socket/flash.bin") : std::string();
  ASSERT_GE(chip.size(), 16u);
  if (c.written) {
    EXPECT_EQ(chip.substr(0, 16), img);
  } else {
    EXPECT_NE(chip.substr(0, 16), img) << "the wrong chip was written";
    if (c.erased) {
      EXPECT_EQ(chip.find_first_not_of('\xFF'), std::string::npos);
    }
  }
  if (!c.written) {
    EXPECT_EQ(r.out.find("---> wp", r.out.find("исполнение:")), std::string::npos) << r.out;
  }
}

const char* const kLocked2313 =
    "pelk: сигнатура читается как 00 01 02, как у защищенной микросхемы в последовательном режиме; сравнить ее с "
    "at90s2313 нельзя\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongChip,
    ::testing::Values(
        // A locked AT90S8515 named as an AT90S2313: the erase unlocks it, its signature
        // shows it, and the run stops before the write.
        ChipCase{"LockedOtherAvr", "at90s8515", "lock=3\n", "at90s2313", "ewp16cp16", "", 2,
                 "pelk: сигнатура читается как 00 01 02, как у защищенной микросхемы в последовательном режиме; "
                 "сравнить ее с at90s2313 нельзя\n"
                 "pelk: микросхема стерта, и теперь ее сигнатура читается: микросхема в панельке отвечает как "
                 "at90s8515 (1E 93 01), а не как at90s2313; работа остановлена до записи (SIGCHECK=0 в PELK.INI "
                 "позволяет продолжить)\n"
                 "pelk: остановлено перед командой wp16: предшествующие команды выполнены\n",
                 true, false},
        // SIGCHECK=0: the same wrong chip is named after the erase and written.
        ChipCase{"LockedOtherAvrSigcheck0", "at90s8515", "lock=3\n", "at90s2313", "ewp16cp16", "SIGCHECK=0\n", 0,
                 "pelk: сигнатура читается как 00 01 02, как у защищенной микросхемы в последовательном режиме; "
                 "сравнить ее с at90s2313 нельзя\n"
                 "pelk: микросхема стерта, и теперь ее сигнатура читается: микросхема в панельке отвечает как "
                 "at90s8515 (1E 93 01), а не как at90s2313\n",
                 true, true},
        // Control: the right chip, locked the same way, is erased and written.
        ChipCase{"LockedRightAvr", "at90s2313", "lock=3\n", "at90s2313", "ewp16cp16", "", 0, kLocked2313, true, true},
        // The same wrong chip unlocked: stopped at the identification, untouched.
        ChipCase{"UnlockedOtherAvr", "at90s8515", "", "at90s2313", "ewp16cp16", "", 2,
                 "pelk: микросхема в панельке отвечает как at90s8515 (1E 93 01), а не как at90s2313; работа "
                 "остановлена до всякого стирания и записи (SIGCHECK=0 в PELK.INI позволяет продолжить)\n"
                 "pelk: остановлено до первой команды: микросхема не тронута\n",
                 false, false},
        // A part of the part database: the ATmega parts show their signature however
        // they are locked, so a locked ATmega328P named as an ATmega168 is stopped at its
        // identification; the right part locked the same way is erased and written.
        ChipCase{"LockedOtherDatabasePart", "m328p", "lock=3\n", "m168", "ewp16cp16", "", 2,
                 "pelk: микросхема в панельке отвечает сигнатурой 1E 95 0F, а у ATmega168 она 1E 94 06; работа "
                 "остановлена до всякого стирания и записи (SIGCHECK=0 в PELK.INI позволяет продолжить)\n"
                 "pelk: остановлено до первой команды: микросхема не тронута\n",
                 false, false},
        ChipCase{"LockedRightDatabasePart", "m328p", "lock=3\n", "m328p", "ewp16cp16", "", 0, "", true, true}),
    [](const ::testing::TestParamInfo<ChipCase>& i) { return std::string(i.param.name); });

// ---- Read-only runs on a wrong chip or an empty socket ----

struct ReadCase {
  const char* name;
  const char* socket;  // "" = an empty socket
  const char* named;
  const char* ops;
  const char* ini;     // extra PELK.INI lines
  int code;
  std::string err;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyRun : public ::testing::TestWithParam<ReadCase> {};

// A read, verify or blank check of another chip stops before its first command and
// saves nothing; the right chip, and SIGCHECK=0, go on.
TEST_P(ReadOnlyRun, StopsOnAWrongOrAbsentSignature) {
  const ReadCase& c = GetParam();
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + c.ini);
  if (*c.socket != '\0')
    socket_holds(sb, c.socket, chip_run::image(static_cast<size_t>(std::string(c.socket) == "at90s2313" ? 2048 : 8192), 2));
  else
    sb.sim.faults = "absent";
  sb.write("cmp.bin", "\x01\x02");
  const std::string file = std::string(c.ops).starts_with("r") ? "rd.bin" : "cmp.bin";
  const RunResult r = sb.run({c.named, file, "b", c.ops});
  EXPECT_EQ(r.code, c.code) << r.out;
  EXPECT_EQ(program_err(r.err), c.err);
  if (c.code == 2) {
    EXPECT_EQ(r.out.find("---> " + std::string(c.ops, 2), r.out.find("исполнение:")), std::string::npos) << r.out;
    EXPECT_FALSE(sb.exists("rd.bin")) << "a read of the wrong chip was saved";
  }
}

const char* const kStop =
    "; работа остановлена до всякого стирания и записи (SIGCHECK=0 в PELK.INI позволяет продолжить)\n"
    "pelk: остановлено до первой команды: микросхема не тронута\n";
const std::string kAs2313 = "pelk: микросхема в панельке отвечает как at90s2313 (1E 91 01), а не как at90s8515";
const std::string kEmpty = "pelk: в панельке не отвечает ни одна микросхема (FF FF FF), ожидалась at90s2313";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyRun,
    ::testing::Values(ReadCase{"ReadOfAnotherChip", "at90s2313", "at90s8515", "rp8192", "", 2, kAs2313 + kStop},
                      ReadCase{"BlankCheckOfAnotherChip", "at90s2313", "at90s8515", "t", "", 2, kAs2313 + kStop},
                      ReadCase{"VerifyAgainstAnEmptySocket", "", "at90s2313", "cp2", "", 2, kEmpty + kStop},
                      // Controls: the right chip; SIGCHECK=0 goes on with the line alone.
                      ReadCase{"ReadOfTheRightChip", "at90s8515", "at90s8515", "rp8192", "", 0, ""},
                      ReadCase{"Sigcheck0ReadsAnotherChip", "at90s2313", "at90s8515", "rp8192", "SIGCHECK=0\n", 0,
                               kAs2313 + "\n"}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// ---- The ATmega2560's whole 256 KB ----

constexpr size_t k2560 = 262144;

class Atmega2560 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
    sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n");
    sb.trace = false;  // millions of port accesses a run
    sb.sim.chip = "m2560";
  }
  RunResult run(const std::string& file, const std::string& ops, int code) {
    SCOPED_TRACE(file + " " + ops);
    RunResult r = sb.run({"m2560", file, "d", ops});
    EXPECT_EQ(r.code, code) << chip_run::execution(r).substr(0, 3000);
    EXPECT_EQ(program_err(r.err), "");
    return r;
  }
  Sandbox sb;
};

// A blank check covers all 262144 bytes: one programmed byte at 200000 is found, and a
// blank chip (the control) passes.
TEST_F(Atmega2560, BlankCheckCoversTheWholeMemory) {
  std::string flash(k2560, '\xFF');
  flash[200000] = '\x5A';
  socket_holds(sb, "m2560", flash);
  RunResult r = run("none.bin", "t", 10);
  EXPECT_NE(r.out.find("---> t  - проверяется память программ : 262144"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Адрес=200000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Всего 1 ошибок"), std::string::npos) << r.out;
  socket_holds(sb, "m2560", std::string(k2560, '\xFF'));
  run("none.bin", "t", 0);
}

// Written and verified whole, in normal and fast mode: the chip holds every byte where
// it belongs (an image whose halves differ, so that a missing extended address would
// write one in place of the other).
TEST_F(Atmega2560, WrittenAndVerifiedWhole) {
  const std::string img = chip_run::image(k2560, 29);
  ASSERT_NE(img.substr(0, k2560 / 2), img.substr(k2560 / 2));
  sb.write("fw.bin", img);
  socket_holds(sb, "m2560", chip_run::image(k2560, 37));
  run("fw.bin", "ewp262144cp262144", 0);
  EXPECT_TRUE(sb.read("socket/flash.bin") == img) << "the chip does not hold the image";
}

TEST_F(Atmega2560, WrittenAndVerifiedWholeInFastMode) {
  const std::string img = chip_run::image(k2560, 29);
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nFAST=1\nPARTS=") + kParts + "\n");
  sb.write("fw.bin", img);
  socket_holds(sb, "m2560", chip_run::image(k2560, 37));
  run("fw.bin", "ewp262144cp262144", 0);
  EXPECT_TRUE(sb.read("socket/flash.bin") == img) << "the chip does not hold the image";
}

// Read whole into raw, Intel HEX and S-record files, and the HEX file, with its
// extended addresses, verified against the chip.
TEST_F(Atmega2560, ReadWholeIntoEveryFormat) {
  const std::string img = chip_run::image(k2560, 29);
  socket_holds(sb, "m2560", img);
  run("rd.bin", "rp262144", 0);
  EXPECT_TRUE(sb.read("rd.bin") == img);
  run("rd.hex", "rp262144", 0);
  EXPECT_TRUE(region(sb.read("rd.hex"), imgfmt::ihex, imgarea::program, k2560) == img);
  run("rd.srec", "rp262144", 0);
  EXPECT_TRUE(region(sb.read("rd.srec"), imgfmt::srec, imgarea::program, k2560) == img);
  run("rd.hex", "cp262144", 0);
}

// ---- A trace replayed at the wrong base ----

TEST(WrongBase, TheReplayIsRefused) {
  Sandbox sb;
  sb.ini();  // port 2: 0x278
  sb.write("fw.bin", chip_run::image(16, 4));
  ASSERT_EQ(sb.run({"at90s2313", "fw.bin", "b", "ewp16cp16"}).code, 0);
  struct Case {
    const char* base;
    int code;
    const char* err;
  };
  const Case cases[] = {
      {"0x378", 2, "reaches a register of the board at base 0x378; its addresses suggest base 0x278 (--base 0x278)\n"},
      {"0x278", 0, ""},  // control: the trace's own base
  };
  for (const Case& c : cases) {
    testing_support::Spawn s;
    s.argv = {PELK_REPLAY_BINARY, "--chip", "at90s2313", "--base", c.base, sb.last_trace_file};
    const testing_support::Proc p = testing_support::run_process(s);
    EXPECT_EQ(p.code, c.code) << c.base << p.err;
    if (*c.err != '\0') {
      EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
      EXPECT_EQ(p.out, "");
    } else {
      EXPECT_EQ(p.err, "");
      EXPECT_NE(p.out.find("violations: 0\nmismatches: 0\n"), std::string::npos) << p.out;
    }
  }
}

}  // namespace
