// SPDX-License-Identifier: GPL-2.0-or-later
// The part database reader: avrdude.conf's grammar as far as serial programming needs
// it (parts, parents, memories, instruction bit patterns), its errors with file and
// line, and Debian's own /etc/avrdude.conf, every serial part of which must resolve.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "driver/runrec.h"

namespace {

partdb parse_ok(const std::string& text) {
  partdb db;
  std::string err;
  EXPECT_TRUE(parse_partdb(text, "t.conf", db, err)) << err;
  return db;
}

constexpr const char* kParts = R"(
# a programmer block is passed over
programmer
    id    = "dummy";
    desc  = "a \"quoted\" programmer";
    type  = "par";
    reset = ~ 2; sck = 3;
;
default_parallel = "/dev/parport0";

part
    desc             = "Base Part";
    id               = "base";
    prog_modes       = PM_SPM | PM_ISP;
    signature        = 0x1e 0x95 0x0f;
    chip_erase_delay = 9000;
    pgm_enable       = "1010.1100--0101.0011--xxxx.xxxx--xxxx.xxxx";
    chip_erase       = "1 0 1 0 1 1 0 0", "1 0 0 x x x x x", "x x x x x x x x", "x x x x x x x x";

    memory "flash"
        paged       = yes;
        size        = 0x8000;
        page_size   = 128;
        num_pages   = 256;
        min_write_delay = 4500;
        max_write_delay = 4500;
        readback    = 0xff 0xff;
        mode        = 65;
        read_lo     = "0010.0000--00aa.aaaa--aaaa.aaaa--oooo.oooo";
        read_hi     = "0 0 1 0 1 0 0 0", "0 0 a13 a12 a11 a10 a9 a8", "a7 a6 a5 a4 a3 a2 a1 a0", "o o o o o o o o";
        loadpage_lo = "0100.0000--000x.xxxx--xxaa.aaaa--iiii.iiii";
        loadpage_hi = "0100.1000--000x.xxxx--xxaa.aaaa--iiii.iiii";
        writepage   = "0100.1100--00aa.aaaa--aaxx.xxxx--xxxx.xxxx";
        load_ext_addr = "0100.1101--0000.0000--0000.000a--0000.0000";
    ;
    memory "efuse"
        size  = 1;
        write = "1010.1100--1010.0100--xxxx.xxxx--xxxx.xiii";
        read  = "0101.0000--0000.1000--xxxx.xxxx--oooo.oooo";
    ;
    memory "signature"
        size = 3;
        read = "0011.0000--000x.xxxx--xxxx.xxaa--oooo.oooo";
    ;
    memory "wdtcfg"
        alias "efuse";
    ;
;

part parent "base"
    desc      = "Child Part";
    id        = "child";
    signature = 0x1e 0x95 0x14;
    memory "flash"
        size = 0x4000;
        load_ext_addr = NULL;
    ;
    memory "efuse" = NULL;
;
)";

TEST(PartDb, PartsParentsAndMemories) {
  const partdb db = parse_ok(kParts);
  ASSERT_EQ(db.parts.size(), 2u);
  const partdef* base = db.find("BASE");
  const partdef* child = db.find("child part");  // desc, any case
  ASSERT_NE(base, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(base->desc, "Base Part");
  EXPECT_EQ(base->line, 11);
  EXPECT_EQ(base->chip_erase_delay, 9000);
  EXPECT_TRUE(base->rdy_bsy());
  EXPECT_EQ(base->unusable(), "");
  const partmem* f = base->mem("flash");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->paged);
  EXPECT_EQ(f->size, 0x8000);
  EXPECT_EQ(f->page_size, 128);
  EXPECT_EQ(f->num_pages, 256);
  EXPECT_EQ(f->min_write_delay, 4500);
  EXPECT_EQ(f->mode, 65);
  EXPECT_TRUE(f->get(memop::load_ext_addr).given);
  EXPECT_NE(base->mem("efuse"), nullptr);

  // The child takes the parent's values and changes only what it names.
  EXPECT_EQ(child->lineage, (std::vector<std::string>{"child", "base"}));
  EXPECT_EQ(child->signature, (std::array<uint8_t, 3>{0x1E, 0x95, 0x14}));
  EXPECT_EQ(child->chip_erase_delay, 9000);
  const partmem* cf = child->mem("flash");
  ASSERT_NE(cf, nullptr);
  EXPECT_EQ(cf->size, 0x4000);
  EXPECT_EQ(cf->page_size, 128);
  EXPECT_FALSE(cf->get(memop::load_ext_addr).given);
  EXPECT_TRUE(cf->get(memop::read_lo).given);
  EXPECT_EQ(child->mem("efuse"), nullptr);
  EXPECT_EQ(db.find("dummy"), nullptr);  // programmers are no parts
}

// What an entry answers to and what it keeps, with fixed expected values: a child
// without a desc of its own has none (its parent's name is the parent's), a later
// definition of an id wins over an earlier one, and the two read-back bytes stay apart.
TEST(PartDb, NamesRedefinitionsAndReadback) {
  const partdb db = parse_ok(R"(
part
    desc      = "First";
    id        = "dup";
    signature = 0x1e 0x90 0x01;
    memory "flash"
        readback_p1 = 0xff;
        readback_p2 = 0x00;
    ;
;
part
    desc      = "Second";
    id        = "dup";
    signature = 0x1e 0x90 0x02;
    memory "eeprom"
        readback = 0x80 0x7f;
    ;
;
part parent "dup"
    id        = "kid";
    signature = 0x1e 0x90 0x03;
;
)");
  struct Case {
    const char* name;
    int signature_byte;  // the third signature byte of the part found; 0: none found
  };
  for (const Case& c : {Case{"dup", 0x02}, Case{"DUP", 0x02}, Case{"Second", 0x02}, Case{"First", 0x01},
                        Case{"kid", 0x03}, Case{"child", 0}}) {
    SCOPED_TRACE(c.name);
    const partdef* p = db.find(c.name);
    if (c.signature_byte == 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->signature[2], c.signature_byte);
  }
  EXPECT_EQ(db.find("kid")->desc, "");
  const partdef* first = db.find("First");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->mem("flash"), nullptr);
  EXPECT_EQ(first->mem("flash")->readback, (std::array<uint8_t, 2>{0xFF, 0x00}));
  const partdef* kid = db.find("kid");
  ASSERT_NE(kid->mem("eeprom"), nullptr);  // from the later "dup", its parent
  EXPECT_EQ(kid->mem("eeprom")->readback, (std::array<uint8_t, 2>{0x80, 0x7F}));
  EXPECT_EQ(kid->mem("flash"), nullptr);
}

// The bytes an instruction sends and the value it answers, compact and spaced forms alike.
TEST(PartDb, InstructionBits) {
  const partdb db = parse_ok(kParts);
  const partdef& p = *db.find("base");
  const partmem& f = *p.mem("flash");
  using B = std::array<uint8_t, 4>;
  EXPECT_EQ(spi_bytes(p.pgm_enable, 0, 0), (B{0xAC, 0x53, 0x00, 0x00}));
  EXPECT_EQ(spi_bytes(p.chip_erase, 0, 0), (B{0xAC, 0x80, 0x00, 0x00}));
  EXPECT_EQ(spi_bytes(f.get(memop::read_lo), 0x1234, 0), (B{0x20, 0x12, 0x34, 0x00}));
  EXPECT_EQ(spi_bytes(f.get(memop::read_hi), 0x3FFF, 0), (B{0x28, 0x3F, 0xFF, 0x00}));
  // Address bits that the instruction has no room for are left out.
  EXPECT_EQ(spi_bytes(f.get(memop::loadpage_lo), 0x3FFF, 0xA5), (B{0x40, 0x00, 0x3F, 0xA5}));
  EXPECT_EQ(spi_bytes(f.get(memop::writepage), 0x3FC0, 0), (B{0x4C, 0x3F, 0xC0, 0x00}));
  EXPECT_EQ(spi_bytes(f.get(memop::load_ext_addr), 1, 0), (B{0x4D, 0x00, 0x01, 0x00}));
  EXPECT_EQ(spi_bytes(p.mem("efuse")->get(memop::write), 0, 0xFD), (B{0xAC, 0xA4, 0x00, 0x05}));
  EXPECT_EQ(spi_result(f.get(memop::read_lo), B{0xFF, 0x20, 0x12, 0x5A}), 0x5A);
  EXPECT_EQ(spi_address(f.get(memop::writepage), B{0x4C, 0x3F, 0xC0, 0x00}), 0x3FC0u);
  EXPECT_EQ(spi_data(f.get(memop::loadpage_hi), B{0x48, 0x00, 0x05, 0x77}), 0x77);
  EXPECT_TRUE(spi_matches(f.get(memop::read_hi), B{0x28, 0x12, 0x34, 0x00}));
  EXPECT_FALSE(spi_matches(f.get(memop::read_hi), B{0x20, 0x12, 0x34, 0x00}));
}

struct BadCase {
  const char* name;
  const char* text;
  const char* error;  // the whole message
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class PartDbErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(PartDbErrors, NameFileLineAndWhat) {
  partdb db;
  std::string err;
  EXPECT_FALSE(parse_partdb(GetParam().text, "x.conf", db, err));
  EXPECT_EQ(err, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartDbErrors,
    ::testing::Values(
        BadCase{"UnclosedString", "part\n  id = \"m8;\n;\n", "x.conf:2: кавычки не закрыты до конца строки"},
        BadCase{"UnendedPart", "part\n  id = \"m8\";\n", "x.conf:1: блок part, начатый здесь, не завершен знаком ';'"},
        BadCase{"UnendedStatement", "part\n  id = \"m8\"\n", "x.conf:2: \"id\" не завершено знаком ';' до конца файла"},
        BadCase{"UnknownParent", "\npart parent \"nope\"\n  id = \"x\";\n;\n",
                "x.conf:2: part parent \"nope\": выше нет part с таким id"},
        BadCase{"ShortInstruction", "part\n id = \"a\";\n pgm_enable = \"1010.1100--0101.0011\";\n;\n",
                "x.conf:3: в \"pgm_enable\" число битов 16, а не 32"},
        BadCase{"BadBit", "part\n id = \"a\";\n chip_erase = \"1010.1100--100x.xxxx--xxxx.xxxx--xxxx.xxxq\";\n;\n",
                "x.conf:3: \"chip_erase\": \"q\" не является описанием бита (0 1 x a aN i o)"},
        BadCase{"BadNumber", "part\n id = \"a\";\n memory \"flash\"\n  size = 12k;\n ;\n;\n",
                "x.conf:4: \"12k\" не является числом (size)"},
        BadCase{"ShortSignature", "part\n id = \"a\";\n signature = 0x1e 0x95;\n;\n",
                "x.conf:3: для \"signature\" нужно значений байта: 3"},
        BadCase{"SignatureNotAByte", "part\n id = \"a\";\n signature = 0x1e 0x95 0x100;\n;\n",
                "x.conf:3: \"0x100\" не является байтом (signature)"},
        BadCase{"NoId", "part\n desc = \"a\";\n;\n", "x.conf:1: у блока part, начатого здесь, нет id"},
        BadCase{"MemoryNotNull", "part\n id = \"a\";\n memory \"flash\" = 5;\n;\n",
                "x.conf:3: memory \"flash\" = допускает только NULL"},
        BadCase{"StrayPunctuation", "part\n id = \"a\";\n , ;\n", "x.conf:3: ожидалось ключевое слово, а найдено \",\""}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(PartDb, WhyAPartIsRefused) {
  const std::string base = kParts;
  const partdb db = parse_ok(base + R"(
part
    desc = "HV Only"; id = "hv"; prog_modes = PM_HVSP; signature = 0x1e 0x90 0x04;
;
part
    desc = "Big32"; id = "uc3"; prog_modes = PM_AVR32JTAG | PM_aWire; signature = 0x58 0x20 0x00;
;
part parent "base"
    id = "nosig"; signature = 0x00 0x00 0x00;
;
part parent "base"
    id = "noflash";
    memory "flash" = NULL;
;
)");
  EXPECT_NE(db.find("hv")->unusable().find("нет команд последовательного (SPI) программирования (prog_modes PM_HVSP)"),
            std::string::npos);
  EXPECT_NE(db.find("uc3")->unusable().find("32-разрядный AVR"), std::string::npos);
  EXPECT_EQ(db.find("nosig")->unusable(), "в описании нет сигнатуры AVR");
  EXPECT_EQ(db.find("noflash")->unusable(), "в описании нет команд чтения памяти программ (flash)");
}

// Debian's part database: every part whose entry (or a parent's) gives Programming
// Enable, counted here from the text itself, resolves to a part the program can use.
TEST(PartDb, EverySerialPartOfTheSystemDatabaseResolves) {
  const std::string file = "/etc/avrdude.conf";
  std::ifstream in(file);
  if (!in) GTEST_SKIP() << file << " is not installed (Debian's avrdude package)";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  // An independent count by lines: each part's id, parent and whether it sets
  // pgm_enable (to NULL or to an instruction).
  std::map<std::string, std::string> parent_of;
  std::map<std::string, int> enable_of;  // 1 given, 0 NULL, absent: inherited
  std::vector<std::string> ids;
  const std::regex part_re(R"re(^part(\s+parent\s+"([^"]*)")?\s*$)re");
  const std::regex id_re(R"re(^\s+id\s*=\s*"([^"]*)"\s*;)re");
  const std::regex enable_re(R"(^\s+pgm_enable\s*=\s*(NULL)?)");
  std::istringstream lines(text);
  std::string line, parent, id;
  int enable = -1;
  bool inpart = false;
  auto close = [&] {
    if (!inpart) return;
    ids.push_back(id);
    parent_of[id] = parent;
    if (enable >= 0) enable_of[id] = enable;
    inpart = false;
  };
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, part_re)) {
      close();
      inpart = true;
      parent = m[2];
      id.clear();
      enable = -1;
    } else if (inpart && std::regex_search(line, m, id_re) && id.empty()) {
      id = m[1];
    } else if (inpart && std::regex_search(line, m, enable_re)) {
      enable = m[1].matched ? 0 : 1;
    } else if (inpart && line == ";") {
      close();
    }
  }
  std::set<std::string> serial;
  for (const std::string& i : ids) {
    std::string at = i;
    while (!at.empty() && !enable_of.count(at)) at = parent_of[at];
    if (!at.empty() && enable_of[at] == 1) serial.insert(i);
  }
  ASSERT_GT(serial.size(), 100u) << "the count by lines found too few parts; has the file's layout changed?";

  partdb db;
  std::string err;
  ASSERT_TRUE(load_partdb(file, db, err)) << err;
  EXPECT_EQ(db.parts.size(), ids.size());
  size_t resolved = 0;
  for (const partdef& p : db.parts) {
    if (!p.has_serial()) continue;
    EXPECT_TRUE(serial.count(p.id)) << p.id << " has serial instructions the count by lines did not find";
    const partdef* found = db.find(p.id);
    ASSERT_NE(found, nullptr) << p.id;
    EXPECT_EQ(found->unusable(), "") << p.id;
    ++resolved;
  }
  EXPECT_EQ(resolved, serial.size());
}

}  // namespace
