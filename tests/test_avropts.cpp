// SPDX-License-Identifier: GPL-2.0-or-later
// The option form of the command line (-p PART -U memory:op:file:format ...): the build
// recipes of the AVR world on the virtual board, each checked against the chip and the
// files; the same operations in the positional form leave the same chip; the option
// errors; and the files' formats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bufio/memfile.h"
#include "driver/options.h"
#include "support/run.h"

using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

constexpr const char* kParts = "/etc/avrdude.conf";
bool have_parts() { return ::access(kParts, R_OK) == 0; }

#define EXPECT_CLEAN(r) EXPECT_EQ((r).violations, 0u) << (r).violation_summary

// Intel HEX of `bytes` from address 0, 16 bytes a record, written here independently of
// the program's writer.
std::string ihex(const std::string& bytes) {
  std::string s;
  char line[64];
  for (size_t a = 0; a < bytes.size(); a += 16) {
    const size_t n = std::min<size_t>(16, bytes.size() - a);
    unsigned sum = static_cast<unsigned>(n) + ((a >> 8) & 0xFF) + (a & 0xFF);
    std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(a));
    s += line;
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(bytes[a + i]);
      sum += c;
      std::snprintf(line, sizeof line, "%02X", c);
      s += line;
    }
    std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    s += line;
  }
  return s + ":00000001FF\n";
}

std::string pattern(size_t n, int mul) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * static_cast<size_t>(mul) + 3) & 0xFF);
  return s;
}

std::string erased_beyond(const std::string& head, size_t size) {
  std::string chip(size, '\xFF');
  chip.replace(0, head.size(), head);
  return chip;
}

// Equal memories, or where they first differ.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << i;
}

std::string ini_value(const Sandbox& sb, const std::string& key) {
  std::istringstream in(sb.read("socket/chip.ini"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// A sandbox with a new ATmega328P in its socket and the files of a build: main.hex
// (1000 bytes of program), main.eep (5 bytes of EEPROM).
Sandbox& m328p(Sandbox& sb, const std::string& extra = "") {
  sb.ini("LPT_PORT=2\nSPIDELAY=0\n" + extra);
  sb.sim.chip = "m328p";
  sb.write("main.hex", ihex(pattern(1000, 7)));
  sb.write("main.eep", ihex("\x11\x22\x33\x44\x55"));
  return sb;
}

// The field's whole upload recipe: erase, program memory and EEPROM from their files,
// each verified, and the low fuse byte from an immediate value; no PARTS= needed.
TEST(OptionForm, UploadRecipeProgramsEveryMemoryFromItsOwnFile) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  m328p(sb);
  RunResult r = sb.run({"-p", "m328p", "-c", "isp", "-U", "flash:w:main.hex:i", "-U", "eeprom:w:main.eep:i", "-U",
                        "lfuse:w:0xE2:m"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_CLEAN(r);
  EXPECT_NE(r.out.find("Командная последовательность=ewp1000cp1000wd5cd5fl226fl?\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Ошибок не зарегистрировано."), std::string::npos) << r.out;
  EXPECT_TRUE(same_bytes(sb.read("socket/flash.bin"), erased_beyond(pattern(1000, 7), 32768)));
  EXPECT_TRUE(same_bytes(sb.read("socket/eeprom.bin"), erased_beyond("\x11\x22\x33\x44\x55", 1024)));
  EXPECT_EQ(ini_value(sb, "lfuse"), "E2");
  // The fuse byte in hexadecimal beside the decimal of standard output.
  EXPECT_NE(r.err.find("pelk: байт lfuse = 0xE2 (226)"), std::string::npos) << r.err;
}

// The upload recipe and the same operations in the positional form leave the same chip.
TEST(OptionForm, UploadRecipeSameChipAsPositionalRuns) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox a, p;
  m328p(a);
  m328p(p, "PARTS=/etc/avrdude.conf\n");
  ASSERT_EQ(a.run({"-p", "m328p", "-U", "flash:w:main.hex:i", "-U", "eeprom:w:main.eep:i", "-U", "lfuse:w:0xE2:m"}).code,
            0);
  for (const std::vector<std::string>& run : {std::vector<std::string>{"m328p", "main.hex", "d", "ewp1000cp1000"},
                                              std::vector<std::string>{"m328p", "main.eep", "d", "wd5cd5"},
                                              std::vector<std::string>{"m328p", "x.bin", "d", "fl226fl?"}}) {
    RunResult r = p.run(run);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_CLEAN(r);
  }
  EXPECT_TRUE(same_bytes(a.read("socket/flash.bin"), p.read("socket/flash.bin")));
  EXPECT_TRUE(same_bytes(a.read("socket/eeprom.bin"), p.read("socket/eeprom.bin")));
  for (const char* key : {"lfuse", "hfuse", "efuse", "lock"}) EXPECT_EQ(ini_value(a, key), ini_value(p, key)) << key;
}

// Each recipe against a chip already programmed by the upload recipe: what the run
// does, its exit code, the sequence it became, and what the chip holds afterwards.
struct Recipe {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* sequence;  // the command sequence line's value (nullptr: not checked)
  const char* err;       // a text of standard error ("" for none checked)
  char flash;            // the program memory afterwards: p as programmed, e erased, a the AND of both files
};

void PrintTo(const Recipe& c, std::ostream* os) { *os << c.name; }

class OptionRecipes : public ::testing::TestWithParam<Recipe> {};

TEST_P(OptionRecipes, ChipAndFilesAsTheFieldExpects) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  const Recipe& c = GetParam();
  Sandbox sb;
  m328p(sb);
  sb.write("other.hex", ihex(pattern(1000, 5)));
  ASSERT_EQ(sb.run({"-p", "m328p", "-U", "flash:w:main.hex:i"}).code, 0);
  RunResult r = sb.run(c.args);
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  EXPECT_CLEAN(r);
  // The transcript: on standard error when standard output carries data.
  const std::string transcript = r.out + r.err_raw;
  if (c.sequence != nullptr) {
    EXPECT_NE(transcript.find(std::string("Командная последовательность=") + c.sequence + "\r\n"), std::string::npos)
        << transcript;
  }
  if (*c.err != '\0') {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  std::string both = pattern(1000, 7);
  const std::string other = pattern(1000, 5);
  for (size_t i = 0; i < both.size(); ++i) both[i] = static_cast<char>(both[i] & other[i]);
  const std::string want = c.flash == 'e'   ? std::string(32768, '\xFF')
                           : c.flash == 'a' ? erased_beyond(both, 32768)
                           : c.flash == 'o' ? erased_beyond(other, 32768)
                                            : erased_beyond(pattern(1000, 7), 32768);
  EXPECT_TRUE(same_bytes(sb.read("socket/flash.bin"), want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRecipes,
    ::testing::Values(
        Recipe{"Verify", {"-p", "ATmega328P", "-U", "flash:v:main.hex:i"}, 0, "cp1000", "", 'p'},
        // A file that differs: the mismatches are counted and the run fails.
        Recipe{"VerifyFails", {"-p", "m328p", "-U", "flash:v:other.hex:i"}, 1, "cp1000", "", 'p'},
        // -D: no erase before the write, so the bits already programmed stay and the
        // verify finds them.
        Recipe{"NoAutoErase", {"-p", "m328p", "-D", "-U", "flash:w:other.hex:i"}, 1, "wp1000cp1000", "", 'a'},
        Recipe{"NoVerify", {"-p", "m328p", "-V", "-U", "flash:w:other.hex"}, 0, "ewp1000", "", 'o'},
        Recipe{"EraseOnly", {"-p", "m328p", "-e"}, 0, "e", "", 'e'},
        // -n writes nothing, the erase included.
        Recipe{"NoWrite", {"-p", "m328p", "-n", "-U", "flash:w:other.hex:i"}, 0, "", "-n: -U flash:w", 'p'},
        // Another part named: its signature stops the run before any erase or write.
        Recipe{"WrongPart", {"-p", "m168p", "-U", "flash:w:other.hex:i"}, 1, nullptr, "сигнатурой 1E 95 0F", 'p'},
        // -F: the run goes on (a read changes nothing).
        Recipe{"WrongPartForced", {"-p", "m168p", "-F", "-U", "flash:r:back.bin:r"}, 0, "rp16384", "", 'p'},
        Recipe{"Verbose", {"-v", "-p", "t85", "-F", "-U", "lock:r:-:h"}, 0, "l?",
               "то же позиционной записью: pelk t85 ФАЙЛ s l?", 'p'}),
    [](const ::testing::TestParamInfo<Recipe>& i) { return std::string(i.param.name); });

// A chip that fails in the middle: the positional form's stop line names the command of
// the -U it stopped in, the handler leaves the adapter safe, and the run fails.
TEST(OptionForm, FailureInTheMiddleStopsAsThePositionalForm) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  m328p(sb);
  sb.sim.faults = "never-ready";
  RunResult r = sb.run({"-p", "m328p", "-D", "-U", "lfuse:r:lf.bin:r", "-U", "eeprom:w:main.eep:i"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_CLEAN(r);
  EXPECT_TRUE(sb.exists("lf.bin"));  // the -U before it was done
  EXPECT_NE(r.err.find("pelk: остановлено на команде wd5"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Ошибок не зарегистрировано."), std::string::npos) << r.out;
}

// Reads to files, each in its own format, and to standard output, which then carries
// the data alone (the transcript goes to standard error).
TEST(OptionForm, ReadsToFilesAndToStandardOutput) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  m328p(sb);
  ASSERT_EQ(sb.run({"-p", "m328p", "-U", "flash:w:main.hex:i", "-U", "eeprom:w:main.eep:i", "-U", "hfuse:w:0xD1:m"}).code,
            0);
  RunResult r = sb.run({"-p", "m328p", "-U", "flash:r:back.bin:r", "-U", "eeprom:r:back.eep:i", "-U", "lfuse:r:-:h",
                        "-U", "hfuse:r:hf.txt:d", "-U", "signature:r:-:h", "-U", "lock:r:-:b"});
  EXPECT_EQ(r.code, 0) << r.err_raw << r.err;
  EXPECT_CLEAN(r);
  EXPECT_TRUE(same_bytes(sb.read("back.bin"), erased_beyond(pattern(1000, 7), 32768)));
  std::string err;
  memimage e;
  ASSERT_TRUE(mem_parse(sb.read("back.eep"), 'i', true, 1024, e, err)) << err;
  EXPECT_TRUE(same_bytes(std::string(e.bytes.begin(), e.bytes.end()), erased_beyond("\x11\x22\x33\x44\x55", 1024)));
  EXPECT_EQ(sb.read("hf.txt"), "209\n");
  EXPECT_EQ(r.out, "0x62\n0x1e,0x95,0x0f\n0b11111111\n");
  EXPECT_NE(r.err_raw.find("Ошибок не зарегистрировано."), std::string::npos) << r.err_raw;
}

// A built-in chip by the field's names, in parallel mode by default: the same chip as the
// positional form's run of the sequence the option form prints.
TEST(OptionForm, BuiltInChipSameAsPositionalForm) {
  const std::string image = pattern(300, 11);
  std::string chips[2];
  for (int positional = 0; positional < 2; ++positional) {
    Sandbox sb;
    sb.ini();
    sb.write("fw.hex", ihex(image));
    RunResult r = positional ? sb.run({"at90s2313", "fw.hex", "b", "ewp300cp300"})
                             : sb.run({"-p", "AT90S2313", "-U", "flash:w:fw.hex:i"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_CLEAN(r);
    if (!positional) {
      EXPECT_NE(r.out.find("Параллельный режим"), std::string::npos) << r.out;
    }
    chips[positional] = sb.read("socket/flash.bin");
    EXPECT_EQ(ini_value(sb, "type"), "at90s2313");
  }
  EXPECT_TRUE(same_bytes(chips[0], erased_beyond(image, 2048)));
  EXPECT_TRUE(same_bytes(chips[0], chips[1]));
}

// A built-in AVR chip's fuse byte as the datasheet writes it (0 = programmed), where the
// positional f counts a programmed bit as 1: 0xDE programs SPIEN and FSTRT (f33), and
// reads back as written.
TEST(OptionForm, BuiltInFuseByteAsTheChipHoldsIt) {
  Sandbox sb;
  sb.ini();
  RunResult w = sb.run({"-p", "at90s2313", "-U", "fuse:w:0xDE:m"});
  EXPECT_EQ(w.code, 0) << w.out << w.err;
  EXPECT_CLEAN(w);
  EXPECT_NE(w.out.find("---> f3 - Программирование FUSE. Код=33\r\n"), std::string::npos) << w.out;
  EXPECT_NE(w.err.find("pelk: запрограммированы биты FUSE: SPIEN, FSTRT"), std::string::npos) << w.err;
  RunResult r = sb.run({"-p", "at90s2313", "-U", "fuse:r:-:h"});
  EXPECT_EQ(r.code, 0) << r.err_raw;
  EXPECT_EQ(r.out, "0xde\n");
}

// -p m103 is the built-in ATmega103 in the option form; the positional form answers
// m103 the same way with and without PARTS=: write mega103.
TEST(OptionForm, NameOfBothTablesIsTheBuiltInChip) {
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", "\x01\x02\x03\x04");
  RunResult r = sb.run({"-p", "m103", "-U", "flash:w:fw.bin:r"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_CLEAN(r);
  EXPECT_EQ(ini_value(sb, "type"), "mega103");
  if (!have_parts()) return;
  for (const char* parts : {"", "PARTS=/etc/avrdude.conf\n"}) {
    Sandbox p;
    p.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + parts);
    RunResult q = p.run({"m103", "x", "p", "e"}, "\n");
    EXPECT_EQ(q.code, 1);
    EXPECT_NE(q.err.find("встроенной микросхемы mega103; укажите вместо неё mega103"), std::string::npos)
        << parts << q.err;
  }
}

// Every spelling of the part the socket holds is that part: no word about another chip.
TEST(OptionForm, SocketTakesEverySpellingOfItsPart) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini();
  sb.sim.chip = "t85";
  for (const char* name : {"t85", "ATtiny85", "attiny85"}) {
    RunResult r = sb.run({"-p", name, "-U", "lfuse:r:lf.bin:r"});
    EXPECT_EQ(r.code, 0) << name << r.err;
    EXPECT_EQ(r.err.find("стоит"), std::string::npos) << name << r.err;
  }
  sb.sim.chip.clear();
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nPARTS=/etc/avrdude.conf\n");
  RunResult r = sb.run({"ATtiny85", "x.bin", "d", "fl?"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("стоит"), std::string::npos) << r.err;
}

// Options the program does not take: one line on standard error, the usage text, exit
// code 1, and the chip never powered.
struct OptError {
  const char* name;
  std::vector<std::string> args;
  const char* err;
};

void PrintTo(const OptError& c, std::ostream* os) { *os << c.name; }

class OptionErrors : public ::testing::TestWithParam<OptError> {};

TEST_P(OptionErrors, OneLineThenUsageExitOne) {
  const OptError& c = GetParam();
  Sandbox sb;
  sb.ini();
  sb.write("f.hex", ihex("\x01\x02"));
  sb.write("main.c", "int main(void) {\n  for (;;) {}\n}\n");
  RunResult r = sb.run(c.args, "\n");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("исполнение:"), std::string::npos) << r.out;
  EXPECT_CLEAN(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionErrors,
    ::testing::Values(
        OptError{"NoPart", {"-U", "flash:w:f.hex"}, "нужен ключ -p"},
        OptError{"UnknownOption", {"-p", "m8", "-x"}, "ключа -x нет"},
        OptError{"LongOption", {"-p", "m8", "--erase"}, "ключа --erase нет"},
        OptError{"MissingValue", {"-p"}, "ключу -p нужно значение"},
        OptError{"PositionalWord", {"-p", "m8", "f.hex"}, "f.hex: в записи с ключами"},
        OptError{"UnknownMemory", {"-p", "m8", "-U", "sram:w:f.hex"}, "памяти sram нет"},
        OptError{"UnknownOperation", {"-p", "m8", "-U", "flash:x:f.hex"}, "операция r, w или v"},
        OptError{"UnknownFormat", {"-p", "m8", "-U", "flash:w:f.hex:z"}, "формата z нет"},
        OptError{"NoFile", {"-p", "m8", "-U", "flash:w:"}, "не задан файл"},
        OptError{"ImmediateRead", {"-p", "m8", "-U", "lfuse:r:0xE2:m"}, "формат m"},
        OptError{"SignatureWrite", {"-p", "m8", "-U", "signature:w:1:m"}, "сигнатуру можно только читать"},
        OptError{"TwoStdin", {"-p", "m8", "-U", "flash:w:-:i", "-U", "eeprom:w:-:i"}, "стандартный ввод"},
        OptError{"BadLink", {"-p", "m8", "-c", "usbasp"}, "-c usbasp: у адаптера две линии связи"},
        OptError{"BadDelay", {"-p", "m8", "-B", "fast"}, "-B fast"},
        // After the configuration: the chip and the values.
        OptError{"UnknownPart", {"-p", "m9999", "-e"}, "m9999"},
        OptError{"ParallelForDatabasePart", {"-p", "m328p", "-c", "hvpp", "-e"}, "m328p работает в режимах S"},
        OptError{"BadPort", {"-p", "at90s2313", "-P", "com1", "-e"}, "-P com1"},
        OptError{"BadValue", {"-p", "at90s2313", "-U", "fuse:w:0x1FF:m"}, "\"0x1FF\" не является значением байта"},
        OptError{"MissingFile", {"-p", "at90s2313", "-U", "flash:w:none.hex"}, "none.hex"},
        OptError{"PlainTextImage", {"-p", "at90s2313", "-U", "flash:w:main.c"}, "простой текст"},
        OptError{"FuseOfBuiltIn", {"-p", "at90s2313", "-U", "hfuse:w:1:m"}, "один байт FUSE"},
        OptError{"LockBeyondLevels", {"-p", "at90s2313", "-U", "lock:w:0xF3:m"}, "кроме LB1 и LB2"}),
    [](const ::testing::TestParamInfo<OptError>& i) { return std::string(i.param.name); });

// A file larger than the chip: the checking pass refuses it as it refuses the sequence
// typed in the positional form, before the chip.
TEST(OptionForm, FileLargerThanTheChipStopsBeforeIt) {
  Sandbox sb;
  sb.ini();
  sb.write("big.bin", pattern(2000, 3));
  RunResult r = sb.run({"-p", "1200", "-U", "flash:w:big.bin:r"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Этот кристалл имеет память программ меньшего размера"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("исполнение:"), std::string::npos) << r.out;
  EXPECT_CLEAN(r);
}

// Immediate values and readable files: C notation, commas or blanks, bytes only.
TEST(MemFile, ValuesTextsAndFormats) {
  std::vector<uint8_t> v;
  std::string err;
  ASSERT_TRUE(mem_values("0xE2, 226 0342,0b11100010", v, err)) << err;
  EXPECT_EQ(v, (std::vector<uint8_t>{0xE2, 0xE2, 0xE2, 0xE2}));
  for (const char* bad : {"256", "0x", "-1", "0b2", "e2", "0x1FF"}) EXPECT_FALSE(mem_values(bad, v, err)) << bad;
  const uint8_t d[3] = {0x00, 0x0A, 0xFF};
  EXPECT_EQ(mem_text('h', d, 3, err), "0x00,0x0a,0xff\n");
  EXPECT_EQ(mem_text('d', d, 3, err), "0,10,255\n");
  EXPECT_EQ(mem_text('o', d, 3, err), "0,012,0377\n");
  EXPECT_EQ(mem_text('b', d, 1, err), "0b00000000\n");
  EXPECT_EQ(mem_text('r', d, 3, err), std::string("\x00\x0A\xFF", 3));
  EXPECT_EQ(mem_text('e', d, 3, err), "");
  EXPECT_FALSE(err.empty());
  // A readable file back, and a hex file's extent.
  memimage img;
  ASSERT_TRUE(mem_parse("0x00,0x0a,0xff\n", 'h', false, 8, img, err)) << err;
  EXPECT_EQ(img.extent, 3);
  ASSERT_TRUE(mem_parse(ihex("\x01\x02\x03"), 'a', false, 8, img, err)) << err;
  EXPECT_EQ(img.extent, 3);
  EXPECT_EQ(img.bytes, (std::vector<uint8_t>{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(mem_parse(":10000000zz\n", 'i', false, 8, img, err));
}

// The option form's chip and mode for the virtual socket: built-in spellings to the
// chip table, the rest as typed; the link's letter.
TEST(OptionForm, ChipAndModeOfTheCommandLine) {
  std::string chip, mode;
  option_chip_mode({"pelk", "-p", "ATmega103", "-e"}, chip, mode);
  EXPECT_EQ(chip + " " + mode, "mega103 p");
  option_chip_mode({"pelk", "-pm103", "-cisp"}, chip, mode);
  EXPECT_EQ(chip + " " + mode, "mega103 s");
  option_chip_mode({"pelk", "-p", "ATtiny85"}, chip, mode);
  EXPECT_EQ(chip + " " + mode, "attiny85 s");
  option_chip_mode({"pelk", "-p", "t85", "-c", "jtag"}, chip, mode);
  EXPECT_EQ(chip + mode, "");
  EXPECT_FALSE(option_form({"pelk", "--help"}));
  EXPECT_TRUE(option_form({"pelk", "--help", "-p"}));
  EXPECT_FALSE(option_form({"pelk", "at90s1200", "-", "p", "e"}));
}

}  // namespace
