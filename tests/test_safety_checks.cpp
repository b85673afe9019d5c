// SPDX-License-Identifier: GPL-2.0-or-later
// The checks that keep an ordinary mistake from costing a chip's contents: a chip that
// is not the one named, an image file that is not there or is plain text, a locked
// chip, commands that cannot be done, a read that cannot be saved. Each case runs on
// the virtual board; where the run now stops, the chip is as it was, standard output
// is as it always was up to the stop, and one line on standard error says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bufio/imgformat.h"
#include "support/chip_run.h"
#include "support/chip_trace.h"
#include "support/run.h"

using chip_run::kHandler;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

// An Intel HEX data record of `bytes` at `offset`.
std::string hex_record(uint16_t offset, const std::string& bytes) {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(bytes.size()), offset);
  std::string line = head;
  unsigned sum = static_cast<unsigned>(bytes.size()) + (offset >> 8) + (offset & 0xFF);
  for (char c : bytes) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
    line += h;
    sum += static_cast<unsigned char>(c);
  }
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + cs + "\n";
}

// A HEX file: `program` from 0, and `eeprom` at 0x810000 when not empty.
std::string hex_file(const std::string& program, const std::string& eeprom = "") {
  std::string f;
  for (size_t a = 0; a < program.size(); a += 16) f += hex_record(static_cast<uint16_t>(a), program.substr(a, 16));
  if (!eeprom.empty()) {
    f += ":02000004008179\n";
    for (size_t a = 0; a < eeprom.size(); a += 16) f += hex_record(static_cast<uint16_t>(a), eeprom.substr(a, 16));
  }
  return f + ":00000001FF\n";
}

const std::string kFirmware = chip_run::image(2048, 7);  // what the socket's chip holds
const std::string kImage = chip_run::image(2048, 3);     // what the runs would write
const std::string kSource = "#include <avr/io.h>\n\nint main(void) {\n  DDRB = 0xFF;\n  for (;;) {}\n}\n";

struct Check {
  const char* name;
  const char* socket;  // the socket's chip.ini; its flash holds kFirmware
  const char* ini;     // lines added to PELK.INI
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // written before the run
  const char* keys;
  int code;
  std::string err;   // standard error, whole
  std::string tail;  // standard output ends with this, then the handler's message when the code is 1 or 2
  bool chip_kept;    // the socket's memories and lock are as they were
  bool wrong_chip;   // the socket's chip is not the one named: its rules break, so violations are not counted
};

void PrintTo(const Check& c, std::ostream* os) { *os << c.name; }

// The exit handler's line after a stop in the execution pass.
const std::string kFirst = "pelk: остановлено до первой команды: микросхема не тронута\n";
std::string refused(const std::string& cmd) {
  return "pelk: остановлено на команде " + cmd + ", невыполнимой в этом режиме: микросхема не изменена\n";
}

const std::string kStops =
    "; работа остановлена до всякого стирания и записи (SIGCHECK=0 в PELK.INI позволяет продолжить)\n" + kFirst;
const std::string kLocked3 = "pelk: уровень защиты 3: для чтения и записи сначала нужно стирание\n" + kFirst;
const std::string kIdent2313 = "MFG_Id= 30   Sig2=145   Sig3=  1\r\n";
const std::string kIdentLockedSerial = "Serial_Init:   MFG_Id=  0    Sig1=  1    Sig2=  2\r\n";
const std::string kLockedSerialNote =
    "pelk: сигнатура читается как 00 01 02, как у защищенной микросхемы в последовательном режиме; сравнить ее "
    "с at90s2313 нельзя\n";
const std::string kFuseRefused = "\n\rОперации с FUSE в последовательном режиме невозможны\r\n";

const Check kChecks[] = {
    // 1. The signature check stops every run, by default.
    {"NoChipAnswers", "type=at89c2051\n", "", {"at90s2313", "x.bin", "b", "etwp2048cp2048"}, {{"x.bin", kImage}}, "",
     2, "pelk: в панельке не отвечает ни одна микросхема (FF FF FF), ожидалась at90s2313" + kStops,
     "исполнение:\r\nMFG_Id=255   Sig2=255   Sig3=255\r\n", true, true},
    {"AnotherAvrAnswers", "type=at90s2313\n", "", {"at90s8515", "x.bin", "b", "etwp2048cp2048"}, {{"x.bin", kImage}},
     "", 2, "pelk: микросхема в панельке отвечает как at90s2313 (1E 91 01), а не как at90s8515" + kStops, "исполнение:\r\n" + kIdent2313,
     true, true},
    {"LockLevelChangesTheChip", "type=at90s2313\n", "", {"at90s8515", "x.bin", "b", "l2"}, {}, "", 2,
     "pelk: микросхема в панельке отвечает как at90s2313 (1E 91 01), а не как at90s8515" + kStops, "исполнение:\r\n" + kIdent2313, true,
     true},
    {"EraseOnlyChangesTheChip", "type=at90s2313\n", "", {"at90s8515", "x.bin", "b", "e"}, {}, "", 2,
     "pelk: микросхема в панельке отвечает как at90s2313 (1E 91 01), а не как at90s8515" + kStops, "исполнение:\r\n" + kIdent2313, true,
     true},
    {"FuseOnlyChangesTheChip", "type=at90s2313\n", "", {"at90s8515", "x.bin", "b", "f33"}, {}, "", 2,
     "pelk: микросхема в панельке отвечает как at90s2313 (1E 91 01), а не как at90s8515" + kStops, "исполнение:\r\n" + kIdent2313, true,
     true},
    {"ReadOnlyRunStops", "type=at90s2313\n", "", {"at90s8515", "new.bin", "b", "rp16"}, {}, "", 2,
     "pelk: микросхема в панельке отвечает как at90s2313 (1E 91 01), а не как at90s8515" + kStops,
     "исполнение:\r\n" + kIdent2313, true, true},
    // SIGCHECK=0 lets a read of another chip go on, with the line alone.
    {"Sigcheck0ReadOnlyGoesOn", "type=at90s2313\n", "SIGCHECK=0\n", {"at90s8515", "new.bin", "b", "rp16"}, {}, "", 0,
     "pelk: микросхема в панельке отвечает как at90s2313 (1E 91 01), а не как at90s8515\n", "Ошибок не зарегистрировано.\r\n", true,
     true},
    // 2. No write or verify from a file that does not exist.
    {"MissingImage", "type=at90s2313\n", "", {"at90s2313", "blink2331.hex", "b", "etwp2048cp2048"}, {}, "", 1,
     "pelk: blink2331.hex не существует, и командам записи и сравнения нечего взять (нет ли ошибки в имени?); "
     "работа остановлена до обращения к микросхеме\n",
     "---> cp - сравнение прамяти программ\r\n", true, false},
    // 3. Locked chips: the lock bits, read before the first command the level forbids.
    {"LockedWrite", "type=at90s2313\nlock=3\n", "", {"at90s2313", "x.bin", "b", "wp145"}, {{"x.bin", kImage.substr(0, 145)}}, "", 2,
     kLocked3, "исполнение:\r\n" + kIdent2313, true, false},
    {"LockedBlankCheck", "type=at90s2313\nlock=3\n", "", {"at90s2313", "x.bin", "b", "t"}, {}, "", 2, kLocked3,
     "исполнение:\r\n" + kIdent2313, true, false},
    {"LockedRead", "type=at90s2313\nlock=3\n", "", {"at90s2313", "new.bin", "b", "rp2048"}, {}, "", 2, kLocked3,
     "исполнение:\r\n" + kIdent2313, true, false},
    {"LockedSerialRead", "type=at90s2313\nlock=3\n", "", {"at90s2313", "new.bin", "s", "rp2048"}, {}, "k", 2,
     kLockedSerialNote + kLocked3, "исполнение:\r\n" + kIdentLockedSerial, true, false},
    // Level 2 lets a verify go on, not a write.
    {"Level2Write", "type=at90s2313\nlock=2\n", "", {"at90s2313", "x.bin", "b", "cp16wp16"},
     {{"x.bin", kFirmware.substr(0, 16)}}, "", 2, "pelk: уровень защиты 2: для записи сначала нужно стирание\n"
     "pelk: остановлено перед командой wp16: предшествующие команды выполнены\n",
     "Всего ошибок=0\r\n", true, false},
    {"Level3At89s8252", "type=at89s8252\nlock=3\n", "", {"at89s8252", "new.bin", "b", "rp100"}, {}, "", 2, kLocked3,
     "исполнение:\r\nMFG_Id= 30 /Atmel/  Chip_Id=114  Vpp=12V\r\n", true, false},
    {"EraseFirstUnlocks", "type=at90s2313\nlock=3\n", "", {"at90s2313", "x.bin", "b", "ewp16cp16"}, {{"x.bin", kImage.substr(0, 16)}},
     "", 0, "", "Ошибок не зарегистрировано.\r\n", false, false},
    // 5. Impossible is not success.
    {"FuseReadSerial", "type=at90s2313\n", "", {"at90s2313", "x.bin", "s", "f?"}, {}, "k", 1, refused("f?"),
     "---> f? - Чтение конфигурационных битов. Fuse=" + kFuseRefused, true, false},
    {"FuseWriteSerial", "type=at90s2313\n", "", {"at90s2313", "x.bin", "s", "f33"}, {}, "k", 1, refused("f33"),
     "---> f3 - Программирование FUSE. Код=33\r\n" + kFuseRefused, true, false},
    {"LockReadSerialAt90s", "type=at90s2313\n", "", {"at90s2313", "x.bin", "s", "l?"}, {}, "k", 1, refused("l?"),
     "---> l? - чтение битов защиты. Lock=read LOCK not supported in serial mode\r\n", true, false},
    {"LockReadSerialAt89s8252", "type=at89s8252\n", "", {"at89s8252", "x.bin", "s", "l?"}, {}, "k", 1, refused("l?"),
     "---> l? - чтение битов защиты. Lock=\n\rПоследовательное чтение битов защиты невозможно  ", true, false},
    {"ClosedInputAtTheQuestion", "type=at90s2313\n", "", {"at90s2313", "old.bin", "b", "rp16"}, {{"old.bin", "old"}},
     "", 1,
     "pelk: стандартный ввод закрыт: old.bin остаётся как был, а только что прочитанная память не сохранена\n"
     "pelk: остановлено на команде rp16 при сохранении образа: микросхема не изменена\n",
     "Файл old.bin существует. Переписать? (Y/N) ", true, false},
    {"PersonAnswersN", "type=at90s2313\n", "", {"at90s2313", "old.bin", "b", "rp16"}, {{"old.bin", "old"}}, "n", 0, "",
     "(Y/N)   N\r\nОшибок не зарегистрировано.\r\n", true, false},
    // 6. What is left out, and text.
    {"RawBeyondTheCounts", "type=at90s2313\n", "", {"at90s2313", "x.bin", "b", "ewp2048cp2048"},
     {{"x.bin", chip_run::image(5120, 3)}}, "", 0,
     "pelk: x.bin: 3072 из 5120 байт файла лежат за первыми 2048, которые берут команды записи и сравнения, и не "
     "учитываются (в микросхеме 2048)\n",
     "Ошибок не зарегистрировано.\r\n", false, false},
    {"HexBeyondTheCounts", "type=at90s2313\n", "", {"at90s2313", "x.hex", "b", "ewp1024cp1024"},
     {{"x.hex", hex_file(chip_run::image(1536, 3))}}, "", 0,
     "pelk: x.hex: 512 из 1536 байт памяти программ лежат за первыми 1024, которые берут команды записи и "
     "сравнения, и не учитываются\n",
     "Ошибок не зарегистрировано.\r\n", false, false},
    {"HexAfterBom", "type=at90s2313\n", "", {"at90s2313", "x.hex", "b", "ewp64cp64"},
     {{"x.hex", "\xEF\xBB\xBF" + hex_file(kImage.substr(0, 64))}}, "", 0,
     "pelk: x.hex: Intel HEX после метки порядка байтов UTF-8; файл прочитан в этом формате\n", "Ошибок не зарегистрировано.\r\n", false,
     false},
    {"SrecAfterBlankLines", "type=at90s2313\n", "", {"at90s2313", "x.s19", "b", "ewp16cp16"},
     {{"x.s19", "\n\r\nS1130000" "000102030405060708090A0B0C0D0E0F" "74\nS9030000FC\n"}}, "", 0,
     "pelk: x.s19: S-записи после 2 пустых строк; файл прочитан в этом формате\n", "Ошибок не зарегистрировано.\r\n", false, false},
    {"TextNotWritten", "type=at90s2313\n", "", {"at90s2313", "main.c", "b", "ewp128cp128"}, {{"main.c", kSource}}, "", 1,
     "pelk: main.c - простой текст (исходный текст или карта памяти?), а не двоичный образ; запись берёт его "
     "только при RAWTEXT=1 в PELK.INI, поэтому работа остановлена до обращения к микросхеме\n",
     "---> cp - сравнение прамяти программ\r\n", true, false},
    {"TextWithConsent", "type=at90s2313\n", "RAWTEXT=1\n", {"at90s2313", "main.c", "b", "ewp128"},
     {{"main.c", kSource}}, "", 0,
     "pelk: main.c - простой текст (исходный текст или карта памяти?), а не двоичный образ; его байты берутся "
     "как есть\n",
     "Ошибок не зарегистрировано.\r\n", false, false},
};

class SafetyCheck : public ::testing::TestWithParam<Check> {};

// The sandbox of a case: PELK.INI with the case's lines and `extra`, the socket, the files.
void prepare(Sandbox& sb, const Check& c, const std::string& extra = "") {
  sb.allow_violations = c.wrong_chip;  // another chip's sequences break its rules
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + c.ini + extra);
  std::filesystem::create_directories(sb.path("socket"));
  sb.write("socket/chip.ini", c.socket);
  // The firmware fills the chip's program memory.
  sb.write("socket/flash.bin", std::string(c.socket).find("at89s8252") != std::string::npos
                                   ? kFirmware + kFirmware + kFirmware + kFirmware
                                   : kFirmware);
  for (const auto& [name, bytes] : c.files) sb.write(name, bytes);
}

// Standard output after its first line, which holds the sandbox's path.
std::string after_config(const std::string& out) { return out.substr(std::min(out.find("\r\n"), out.size())); }

TEST_P(SafetyCheck, StopsOrGoesOnAsTold) {
  const Check& c = GetParam();
  Sandbox sb;
  prepare(sb, c);
  const auto socket_state = [](const Sandbox& s) {
    std::string state;
    for (const char* f : {"socket/chip.ini", "socket/flash.bin", "socket/eeprom.bin"})
      state += std::string(f) + ":" + (s.exists(f) ? s.read(f) : "-") + "\n";
    return state;
  };
  // A run that changes nothing leaves the socket's files as the board saves them.
  sb.run({c.args[0], "probe.bin", c.args[2], "rp0"}, "kn");
  const std::string before = socket_state(sb);

  RunResult r = sb.run(c.args, c.keys);
  EXPECT_EQ(r.code, c.code) << r.out;
  EXPECT_EQ(chip_run::program_err(r.err), c.err);
  const bool stopped = c.code == 1 || c.code == 2;
  const std::string ends = c.tail + (stopped ? kHandler : "");
  ASSERT_TRUE(r.out.size() >= ends.size() && r.out.compare(r.out.size() - ends.size(), ends.size(), ends) == 0)
      << r.out;
  if (c.chip_kept) {
    EXPECT_EQ(socket_state(sb), before);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(sb.read(name), bytes) << name;
  }
  if (!c.wrong_chip) {
    EXPECT_EQ(r.violations, 0u) << r.violation_summary;
  }
  // Where a PELK.INI line turns the check off, the same run with it goes on, and what
  // the stopped run printed before the handler's message is how that run begins.
  std::string off;
  if (c.err.find("SIGCHECK=0 в PELK.INI") != std::string::npos) off = "SIGCHECK=0\n";
  if (c.err.find("RAWTEXT=1 in PELK.INI") != std::string::npos) off = "RAWTEXT=1\n";
  if (stopped && !off.empty()) {
    Sandbox ref;
    prepare(ref, c, off);
    const RunResult g = ref.run(c.args, c.keys);
    EXPECT_NE(g.code, c.code) << g.out;
    const std::string head = after_config(r.out.substr(0, r.out.size() - kHandler.size()));
    EXPECT_EQ(after_config(g.out).substr(0, head.size()), head);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SafetyCheck, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<Check>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---- One file, both memories: each command takes its own region ----

const std::string kProgram = chip_run::image(64, 11);
const std::string kEeprom = "\x11\x22\x33\x44\x55\x66\x77";

// A socket with an AT90S2313 holding kFirmware and `eeprom` at the start of its EEPROM.
void avr_socket(Sandbox& sb, const std::string& eeprom = "") {
  sb.ini();
  std::filesystem::create_directories(sb.path("socket"));
  sb.write("socket/chip.ini", "type=at90s2313\n");
  sb.write("socket/flash.bin", kFirmware);
  sb.write("socket/eeprom.bin", eeprom + std::string(128 - eeprom.size(), '\xFF'));
}

// wp/cp take the program region, wd/cd the EEPROM region, from a HEX file and from
// an ELF file that hold both.
TEST(ImageRegions, WriteAndVerifyEachMemoryFromItsRegion) {
  imgform elf;
  elf.fmt = imgfmt::elf;
  elf.elf_machine = 83;  // AVR
  const auto* p = reinterpret_cast<const uint8_t*>(kProgram.data());
  const auto* e = reinterpret_cast<const uint8_t*>(kEeprom.data());
  const std::string elf_file = img_write(elf, {{0, p, kProgram.size()}, {0x810000, e, kEeprom.size()}});
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"x.hex", hex_file(kProgram, kEeprom)},
                                    std::pair<std::string, std::string>{"x.elf", elf_file}}) {
    SCOPED_TRACE(name);
    Sandbox sb;
    avr_socket(sb);
    sb.write(name, bytes);
    const RunResult r = sb.run({"at90s2313", name, "b", "ewp64cp64wd7cd7"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Загружено 71 байт\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(sb.read("socket/flash.bin").substr(0, 64), kProgram);
    EXPECT_EQ(sb.read("socket/eeprom.bin").substr(0, 7), kEeprom);
    EXPECT_EQ(r.violations, 0u) << r.violation_summary;
  }
}

// A read of both memories into a HEX file saves both regions, the program memory at 0
// and the EEPROM at 0x810000; each save holds what has been read so far.
TEST(ImageRegions, ReadOfBothMemoriesSavesBothRegions) {
  Sandbox sb;
  avr_socket(sb, kEeprom);
  const RunResult r = sb.run({"at90s2313", "out.hex", "b", "rp64rd7"}, "y");  // the second save asks
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Записано 64 байт\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Записано 71 байт\r\n"), std::string::npos) << r.out;
  imgcontent img;
  img_parse(imgfmt::ihex, sb.read("out.hex"), img);
  ASSERT_EQ(img.error, "");
  EXPECT_EQ(img.count[static_cast<size_t>(imgarea::program)], 64);
  EXPECT_EQ(img.count[static_cast<size_t>(imgarea::eeprom)], 7);
  EXPECT_EQ(std::string(img.bytes[0].begin(), img.bytes[0].begin() + 64), kFirmware.substr(0, 64));
  EXPECT_EQ(std::string(img.bytes[1].begin(), img.bytes[1].begin() + 7), kEeprom);
  EXPECT_EQ(r.violations, 0u) << r.violation_summary;

  // Read again into the same file, in the other order: each save keeps the region
  // the other read gave, so both saves are the same file.
  const RunResult again = sb.run({"at90s2313", "out.hex", "b", "rd7rp64"}, "yy");
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(sb.read("out.hex"), sb.read("out.$$$"));
}

// A raw file is one buffer for both memories, as it always was.
TEST(ImageRegions, RawFileKeepsOneBuffer) {
  Sandbox sb;
  avr_socket(sb);
  sb.write("x.bin", kProgram);
  const RunResult r = sb.run({"at90s2313", "x.bin", "b", "ewp64wd7"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(sb.read("socket/flash.bin").substr(0, 64), kProgram);
  EXPECT_EQ(sb.read("socket/eeprom.bin").substr(0, 7), kProgram.substr(0, 7));
}

}  // namespace
