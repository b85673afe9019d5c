// SPDX-License-Identifier: GPL-2.0-or-later
// The image formats on their own: which content names which format, what a file puts
// where, every fault refused with its line or offset, and what a save writes parsing
// back to the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufio/imgformat.h"

namespace {

constexpr size_t kProgram = static_cast<size_t>(imgarea::program);
constexpr size_t kEeprom = static_cast<size_t>(imgarea::eeprom);
constexpr size_t kFuse = static_cast<size_t>(imgarea::fuse);

imgcontent parse(imgfmt fmt, const std::string& text) {
  imgcontent img;
  img_parse(fmt, text, img);
  return img;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(ImageFormatDetect, ContentDecidesNeverTheName) {
  struct Case {
    std::string head;
    imgfmt fmt;
  };
  const Case cases[] = {
      {":100000000AC0", imgfmt::ihex},
      {":0", imgfmt::raw},              // one hex digit is no record
      {":zz", imgfmt::raw},
      {"S00B0000616C", imgfmt::srec},
      {"S1", imgfmt::raw},
      {"SX13", imgfmt::raw},
      {"s113", imgfmt::raw},            // a record type is a capital S
      {std::string("\x7f" "ELF\x01\x01", 6), imgfmt::elf},
      {std::string("\x7f" "EL", 3), imgfmt::raw},
      {std::string("\x0a\xc0\x0f\xc0", 4), imgfmt::raw},  // an AVR vector table
      {std::string("\x02\x00\x06", 3), imgfmt::raw},      // an 8051 LJMP
      {"", imgfmt::raw},
  };
  for (const Case& c : cases) EXPECT_EQ(img_detect(c.head), c.fmt) << c.head;
}

TEST(ImageFormatDetect, NewFileTakesItsFormatFromItsName) {
  for (const char* n : {"a.hex", "A.HEX", "dir.x/a.ihx", "a.ihex"}) EXPECT_EQ(img_format_by_name(n), imgfmt::ihex) << n;
  for (const char* n : {"a.srec", "a.s19", "a.S28", "a.s37", "a.mot"}) EXPECT_EQ(img_format_by_name(n), imgfmt::srec) << n;
  for (const char* n : {"a.bin", "a.elf", "hex", "a.hex.bak", "a"}) EXPECT_EQ(img_format_by_name(n), imgfmt::raw) << n;
}

TEST(ImageFormatIntelHex, RecordsPlaceBytesAndGapsStayErased) {
  const imgcontent low = parse(imgfmt::ihex, ":0400000001020304F2\r\n:02001000AABB89\r\n:00000001FF\r\n");
  ASSERT_EQ(low.error, "");
  EXPECT_EQ(low.count[kProgram], 6);
  const std::vector<uint8_t> head(low.bytes[kProgram].begin(), low.bytes[kProgram].begin() + 0x12);
  std::vector<uint8_t> want(0x12, 0xFF);
  want[0] = 1, want[1] = 2, want[2] = 3, want[3] = 4, want[0x10] = 0xAA, want[0x11] = 0xBB;
  EXPECT_EQ(head, want);

  // An extended linear address to 0x010000, a segment address to 0x01F000, start
  // addresses, trailing blanks and a blank line after the end.
  const imgcontent high = parse(imgfmt::ihex,
                                ":020000040001F9\n"
                                ":0100000011EE  \n"
                                ":020000021F00DD\n"
                                ":0100000022DD\n"
                                ":0400000500000000F7\n"
                                ":0400000300000000F9\n"
                                ":00000001FF\n\n");
  ASSERT_EQ(high.error, "");
  EXPECT_EQ(high.count[kProgram], 2);
  EXPECT_EQ(high.bytes[kProgram][0x10000], 0x11);
  EXPECT_EQ(high.bytes[kProgram][0x1F000], 0x22);
  EXPECT_EQ(high.bytes[kProgram][0x10001], 0xFF);
}

TEST(ImageFormatIntelHex, ToolchainRegionsGoToTheirAreas) {
  // EEPROM at 0x810000 and fuses at 0x820000, as the AVR toolchain writes them.
  const imgcontent img = parse(imgfmt::ihex,
                               ":020000000AC034\n"
                               ":02000004008179\n"
                               ":0400000001020304F2\n"
                               ":02000004008278\n"
                               ":01000000DF20\n"
                               ":00000001FF\n");
  ASSERT_EQ(img.error, "");
  EXPECT_EQ(img.count[kProgram], 2);
  EXPECT_EQ(img.count[kEeprom], 4);
  EXPECT_EQ(img.count[kFuse], 1);
  EXPECT_EQ(img.bytes[kEeprom][3], 0x04);
  EXPECT_EQ(img.bytes[kFuse][0], 0xDF);
}

// One fault per file, each refused with the line and what is wrong.
TEST(ImageFormatIntelHex, FaultsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {":0400000001020304F3\n:00000001FF\n", "строка 1: контрольная сумма F3, по байтам записи должна быть F2"},
      {":00000001FF\n:0400000001020304F2\n", "строка 2: текст после записи конца файла"},
      {":0400000001020304F2\n", "строка 1: файл кончается без записи конца файла (:00000001FF); возможно, он обрезан"},
      {":0400000001020304F2\n0400\n:00000001FF\n", "строка 2: запись начинается с ':', здесь '0'"},
      {":04000000010203G4F2\n", "строка 1: 'G' в столбце 16 - не шестнадцатеричная цифра"},
      {":0400000001020304F\n", "строка 1: нечётное число шестнадцатеричных цифр"},
      {":0500000001020304F1\n", "строка 1: в записи указано 5 байт данных, а содержится 4"},
      {":00000006FA\n", "строка 1: тип записи 06 - не из 00-05"},
      {":0100000201FC\n", "строка 1: запись типа 02 содержит 2 байт данных, а не 1"},
      {":000000\n", "строка 1: запись слишком коротка для длины, адреса, типа и контрольной суммы"},
      {":020000040004F6\n:0100000011EE\n:00000001FF\n",
       "строка 2: адрес 0x040000 вне области памяти программ (256 КБ) и вне областей EEPROM (0x810000), FUSE (0x820000) и битов "
       "защиты (0x830000)"},
      {":02000004008575\n:0100000011EE\n:00000001FF\n",
       "строка 2: адрес 0x850000 вне области памяти программ (256 КБ) и вне областей EEPROM (0x810000), FUSE (0x820000) и битов "
       "защиты (0x830000)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(imgfmt::ihex, c.text).error, c.error) << c.text;
}

TEST(ImageFormatSrec, RecordsOfEveryAddressWidth) {
  const imgcontent img = parse(imgfmt::srec,
                               "S00600004844521B\n"
                               "S107000001020304EE\n"
                               "S205010000AA4F\n"
                               "S30700810000112244\n"
                               "S5030003F9\n"
                               "S9030000FC\n");
  ASSERT_EQ(img.error, "");
  EXPECT_EQ(img.count[kProgram], 5);
  EXPECT_EQ(img.bytes[kProgram][3], 0x04);
  EXPECT_EQ(img.bytes[kProgram][0x10000], 0xAA);
  EXPECT_EQ(img.count[kEeprom], 2);
  EXPECT_EQ(img.bytes[kEeprom][1], 0x22);
}

TEST(ImageFormatSrec, FaultsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"S107000001020304EF\nS9030000FC\n", "строка 1: контрольная сумма EF, по байтам записи должна быть EE"},
      {"S107000001020304EE\n", "строка 1: файл кончается без завершающей записи (S7, S8 или S9); возможно, он обрезан"},
      {"S9030000FC\nS107000001020304EE\n", "строка 2: текст после завершающей записи"},
      {"S108000001020304EE\n", "строка 1: счётчик записи указывает 8 байт, а за ним следует 7"},
      {"S4030000FC\n", "строка 1: тип записи S4 зарезервирован"},
      {"S3030000FC\n", "строка 1: запись S3 содержит не менее 4 байт адреса"},
      {"S107000001020304EE\nX\n", "строка 2: запись начинается с 'S', здесь 'X'"},
      {"S107000001020304EE\nSZ\n", "строка 2: за 'S' должен следовать тип записи 0-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(imgfmt::srec, c.text).error, c.error) << c.text;
}

// A save parses back to the bytes it was given, across 64 KB boundaries and for the
// EEPROM region's addresses, in every format and byte order.
TEST(ImageFormatSave, EveryFormatParsesBackToTheSameBytes) {
  struct Case {
    imgfmt fmt;
    uint32_t base;
    size_t n;
    bool big;
  };
  const Case cases[] = {
      {imgfmt::ihex, 0, 0, false},      {imgfmt::ihex, 0, 17, false},  {imgfmt::ihex, 0, 131072, false},
      {imgfmt::ihex, 0x810000, 4096, false}, {imgfmt::srec, 0, 65536, false}, {imgfmt::srec, 0, 65537, false},
      {imgfmt::srec, 0x810000, 100, false},  {imgfmt::elf, 0, 2048, false},   {imgfmt::elf, 0x810000, 128, false},
      {imgfmt::elf, 0, 300, true},
      // The ATmega2560's whole 256 KB: extended linear addresses, S2 records, 32-bit ELF.
      {imgfmt::ihex, 0, 262144, false},      {imgfmt::srec, 0, 262144, false}, {imgfmt::elf, 0, 262144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.fmt)) + " base " + std::to_string(c.base) + " n " +
                 std::to_string(c.n));
    const std::vector<uint8_t> data = pattern(c.n);
    imgform form{c.fmt, c.base, 83, 0x85, c.big};
    const std::string file = img_write(form, data.data(), data.size());
    EXPECT_EQ(img_detect(file), c.fmt);
    const imgcontent img = parse(c.fmt, file);
    ASSERT_EQ(img.error, "");
    const size_t k = c.base == 0 ? kProgram : kEeprom;
    EXPECT_EQ(img.count[k], static_cast<long>(c.n));
    if (c.n > 0) {
      EXPECT_EQ(std::vector<uint8_t>(img.bytes[k].begin(), img.bytes[k].begin() + static_cast<long>(c.n)), data);
    }
    if (c.fmt == imgfmt::elf) {
      EXPECT_EQ(img.elf_machine, 83);
      EXPECT_EQ(img.elf_flags, 0x85u);
      EXPECT_EQ(img.elf_big, c.big);
    }
  }
}

// Program-memory addresses above 128 KB, up to the 256 KB of the largest serial AVR, by
// extended segment (02) and extended linear (04) addresses and by S3 records.
TEST(ImageFormatIntelHex, AddressesUpTo256KB) {
  const imgcontent seg = parse(imgfmt::ihex, ":020000022000DC\n:0100000011EE\n:00000001FF\n");
  ASSERT_EQ(seg.error, "");
  EXPECT_EQ(seg.bytes[kProgram][0x20000], 0x11);
  const imgcontent lin = parse(imgfmt::ihex, ":020000040003F7\n:02FFFE001122CE\n:00000001FF\n");
  ASSERT_EQ(lin.error, "");
  EXPECT_EQ(lin.bytes[kProgram][0x3FFFE], 0x11);
  EXPECT_EQ(lin.bytes[kProgram][0x3FFFF], 0x22);
  EXPECT_EQ(lin.count[kProgram], 2);
  const imgcontent s3 = parse(imgfmt::srec, "S3060003FFFF33C5\nS70500000000FA\n");
  ASSERT_EQ(s3.error, "");
  EXPECT_EQ(s3.bytes[kProgram][0x3FFFF], 0x33);
}

TEST(ImageFormatSave, IntelHexLinesAsTheToolchainWritesThem) {
  const uint8_t d[18] = {0x0A, 0xC0, 0x0F, 0xC0, 0x0E, 0xC0, 0x0D, 0xC0, 0x0C, 0xC0, 0x0B, 0xC0,
                         0x0A, 0xC0, 0x09, 0xC0, 0x11, 0x24};
  EXPECT_EQ(img_write(imgform{imgfmt::ihex, 0, 0, 0, false}, d, sizeof d),
            ":100000000AC00FC00EC00DC00CC00BC00AC009C092\n"
            ":020010001124B9\n"
            ":00000001FF\n");
  EXPECT_EQ(img_write(imgform{imgfmt::ihex, 0x810000, 0, 0, false}, d, 1),
            ":02000004008179\n"
            ":010000000AF5\n"
            ":00000001FF\n");
  EXPECT_EQ(img_write(imgform{imgfmt::srec, 0, 0, 0, false}, d, 2), "S0030000FC\nS10500000AC030\nS9030000FC\n");
}

// ELF faults, made by cutting and changing a file the writer made.
TEST(ImageFormatElf, FaultsNameTheOffset) {
  const std::vector<uint8_t> data = pattern(64);
  const std::string good = img_write(imgform{imgfmt::elf, 0, 83, 0, false}, data.data(), data.size());
  struct Case {
    const char* what;
    std::string file;
    const char* error;
  };
  std::string wide = good;
  wide[4] = 2;
  std::string order = good;
  order[5] = 3;
  std::string far = good;
  far[52 + 16] = static_cast<char>(0xF0);  // segment file size 0xF0 of a 64-byte segment
  std::string high = good;
  high[52 + 12 + 2] = 0x04;  // physical address 0x040000
  std::string phsize = good;
  phsize[42] = 16;
  const Case cases[] = {
      {"short", good.substr(0, 40), "смещение 0x28: файл кончается внутри заголовка ELF"},
      {"64-bit", wide, "смещение 0x4: 64-разрядный файл ELF; образы - 32-разрядные ELF"},
      {"order", order, "смещение 0x5: порядок байтов ELF 3 - ни little-endian, ни big-endian"},
      {"segment", far, "смещение 0x34: загружаемый сегмент 0 выходит за конец файла"},
      {"address", high,
       "смещение 0x34: сегмент 0: адрес 0x040000 вне области памяти программ (256 КБ) и вне областей EEPROM (0x810000), FUSE "
       "(0x820000) и битов защиты (0x830000)"},
      {"phentsize", phsize, "смещение 0x2A: заголовки программы по 16 байт, меньше 32"},
      {"headers", good.substr(0, 60), "смещение 0x1C: заголовки программы выходят за конец файла"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(imgfmt::elf, c.file).error, c.error) << c.what;
}

// A file without program headers (as objcopy makes from a HEX file): its allocated
// sections at their addresses; an unlinked object file is refused.
TEST(ImageFormatElf, SectionsWhenThereAreNoProgramHeaders) {
  const std::vector<uint8_t> data = pattern(16);
  std::string f = img_write(imgform{imgfmt::elf, 0, 0, 0, false}, data.data(), data.size());
  // No program headers; the .text section moved to 0x100.
  f[44] = 0;
  const size_t shoff = static_cast<uint8_t>(f[32]) | static_cast<uint8_t>(f[33]) << 8;
  f[shoff + 40 + 12 + 1] = 0x01;
  imgcontent img = parse(imgfmt::elf, f);
  ASSERT_EQ(img.error, "");
  EXPECT_EQ(img.count[kProgram], 16);
  EXPECT_EQ(img.bytes[kProgram][0x100], data[0]);
  EXPECT_EQ(img.bytes[kProgram][0], 0xFF);

  f[shoff + 2 * 40 + 4] = 9;  // .shstrtab turned into a SHT_REL section
  EXPECT_EQ(parse(imgfmt::elf, f).error, "смещение 0x" + [&] {
    char s[16];
    std::snprintf(s, sizeof s, "%zX", shoff + 80);
    return std::string(s);
  }() + ": объектный файл с перемещениями; сначала скомпонуйте его");
}

}  // namespace
