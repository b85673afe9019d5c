// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration file: where it is found, its lines, its template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "adapter/lpt.h"
#include "driver/cfgread.h"
#include "driver/runrec.h"
#include "platform/files.h"
#include "platform/io.h"
#include "sim/sim_platform.h"
#include "support/run.h"

using testing_support::from_cp866;
using testing_support::Sandbox;
using testing_support::TestHost;

namespace {

const char* const kTemplate =
    "# *** Конфигурационный файл для программатроа PELK ***\r\n"
    "# Номер порта LPT: (удалите знак # перед выбранным значением)\r\n"
    "# LPT_PORT=1\r\n"
    "LPT_PORT=2\r\n"
    "# LPT_PORT=3\r\n"
    "# Задержка при обмене по SPI (0-65535)\r\n"
    "SPIDELAY=0\r\n";

std::string head(const Sandbox& sb) { return sb.path("PELK.INI") + " --->  "; }

TEST(Config, MissingFileWritesTheTemplateAndEndsWithoutTouchingThePort) {
  Sandbox sb;
  auto r = sb.run({"at90s2313", "fw.bin", "p", "e"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, head(sb) + "Создание заготовки конфигурационного файла\r\n"
                              "Откорректируйте конфигурацоинный файл!\r\n");
  EXPECT_TRUE(r.trace.empty());
  const std::string file = sb.read("PELK.INI");
  EXPECT_EQ(from_cp866(file), kTemplate);
  EXPECT_EQ(file.substr(0, 4), "# **");
  EXPECT_EQ(static_cast<unsigned char>(file[6]), 0x8A);  // "К" in CP866

  // The next run takes port 2 from the template.
  r = sb.run({"at90s2313", "fw.bin", "x", "e"});
  const std::string line = head(sb) + "lpt2  spi_delay=0    version 1.6e\r\n";
  EXPECT_EQ(r.out.substr(0, line.size()), line);
  ASSERT_FALSE(r.trace.empty());
  EXPECT_EQ(r.trace[0], "W 278 00");
}

// With PELK_LANG=en the template's remarks are English, its keys and values as ever,
// CR LF line ends; the next run reads it as the Russian one.
TEST(Config, TemplateInEnglishRun) {
  ::setenv("PELK_LANG", "en", 1);
  Sandbox sb;
  auto r = sb.run({"at90s2313", "fw.bin", "p", "e"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.read("PELK.INI"),
            "# *** Configuration file of the PELK programmer ***\r\n"
            "# LPT port number: (remove the # before the chosen value)\r\n"
            "# LPT_PORT=1\r\n"
            "LPT_PORT=2\r\n"
            "# LPT_PORT=3\r\n"
            "# Delay of the SPI exchange (0-65535)\r\n"
            "SPIDELAY=0\r\n");
  ::unsetenv("PELK_LANG");
  r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, "");
  const std::string line = head(sb) + "lpt2  spi_delay=0    version 1.6e\r\n";
  EXPECT_EQ(r.out.substr(0, line.size()), line);
  // Asked for Russian, it is the Russian one byte for byte.
  ::setenv("PELK_LANG", "ru", 1);
  Sandbox ru;
  EXPECT_EQ(ru.run({"at90s2313", "fw.bin", "p", "e"}).code, 0);
  EXPECT_EQ(from_cp866(ru.read("PELK.INI")), kTemplate);
  ::unsetenv("PELK_LANG");
}

struct PortCase {
  const char* ini;
  const char* shown;  // what follows " --->  "
  const char* first_trace;
  int code;
};

class ConfigPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(ConfigPort, LineGivesThePort) {
  const PortCase& c = GetParam();
  Sandbox sb;
  sb.ini(c.ini);
  auto r = sb.run({"at90s2313", "fw.bin", "zz", "e"});
  EXPECT_EQ(r.code, c.code);
  const std::string shown = c.shown;
  EXPECT_EQ(r.out.substr(0, head(sb).size() + shown.size()), head(sb) + shown) << r.out;
  if (c.code == 1 && shown.find("неправильный") != std::string::npos) {
    EXPECT_EQ(r.out, head(sb) + shown);  // nothing after it: no exit handler yet
    EXPECT_TRUE(r.trace.empty());
  } else {
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace[0], c.first_trace);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPort,
    ::testing::Values(
        PortCase{"LPT_PORT=1\nSPIDELAY=0\n", "lpt1  spi_delay=0    version 1.6e\r\n", "W 378 00", 1},
        PortCase{"LPT_PORT=2\n", "lpt2  spi_delay=-2147483648    version 1.6e\r\n", "W 278 00", 1},
        PortCase{"lpt_port=3\nspidelay=7\n", "lpt3  spi_delay=7    version 1.6e\r\n", "W 3bc 00", 1},
        PortCase{"LPT_PORT=12\n", "lpt1  ", "W 378 00", 1},
        PortCase{"  # LPT_PORT=1\n", "lpt1  ", "W 378 00", 1},
        PortCase{"LPT_PORT=1\nLPT_PORT=3\n", "lpt3  ", "W 3bc 00", 1},
        PortCase{"LPT_PORT=1 LPT_PORT=3\n", "lpt1  ", "W 378 00", 1},
        PortCase{"LPT_PORT=3", "lpt3  ", "W 3bc 00", 1},  // no line end at all
        PortCase{"# LPT_PORT=1\n", "0 - неправильный номер порта\r\n", "", 1},
        PortCase{"", "0 - неправильный номер порта\r\n", "", 1},
        PortCase{"LPT_PORT=\n", "208 - неправильный номер порта\r\n", "", 1},
        PortCase{"LPT_PORT=4\n", "4 - неправильный номер порта\r\n", "", 1},
        PortCase{"LPT_PORT=0\n", "0 - неправильный номер порта\r\n", "", 1},
        // A line is read whole, however long (a short buffer would lose the key).
        PortCase{"                                                                                          LPT_PORT=3\n",
                 "lpt3  ", "W 3bc 00", 1},
        PortCase{"# a comment that runs on for a long time, longer than eighty characters, LPT_PORT=1\nLPT_PORT=2\n",
                 "lpt2  ", "W 278 00", 1}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return "line" + std::to_string(info.index); });

// cfgread on its own, to see the values it leaves in the run record.
struct Read {
  int code = -1;  // -1: returned normally
  std::string out;
  std::string err;
};

Read read_config(Sandbox& sb, const std::string& exe) {
  TestHost host;
  host.exe = exe;
  reset_run_state();
  plat = &host;
  Read r;
  try {
    cfgread();
  } catch (const ProgramEnd& e) {
    r.code = e.code;
  }
  r.out = from_cp866(host.out_raw);
  r.err = host.err;
  (void)sb;
  return r;
}

TEST(Config, SpiDelayKeepsItsLowSixteenBitsAndPrintsTheValueRead) {
  struct Case {
    const char* line;
    uint16_t spidelay;
    const char* shown;
  };
  const Case cases[] = {
      {"SPIDELAY=0", 0, "0"},
      {"SPIDELAY=65535", 65535, "65535"},
      {"SPIDELAY=70000", 4464, "70000"},
      {"SPIDELAY=99999999", 0x967F, "9999999"},  // seven digits are read
      {"SPIDELAY=x", 0, "0"},
      {"", 0, "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sandbox sb;
    sb.ini(std::string("LPT_PORT=1\r\n") + c.line + "\r\n");
    Read r = read_config(sb, sb.path("pelk-sim"));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(b.spidelay, c.spidelay);
    EXPECT_EQ(lptvar.por, 0x378);
    EXPECT_EQ(r.out, head(sb) + "lpt1  spi_delay=" + c.shown + "    version 1.6e\r\n");
  }
}

TEST(Config, ParportTakesTheDeviceAsWrittenWithoutTheBlanksAroundIt) {
  struct Case {
    const char* line;
    const char* device;
  };
  const Case cases[] = {
      {"PARPORT=/dev/parport0", "/dev/parport0"},
      {"PARPORT= /dev/parport0", "/dev/parport0"},
      {"parport=\t /dev/parPort1 \t", "/dev/parPort1"},
      {"  PARPORT=/dev/parport2  # the second card", "/dev/parport2"},
      {"PARPORT=", ""},
      {"PARPORT=   ", ""},
      {"# PARPORT=/dev/parport0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sandbox sb;
    sb.ini(std::string("LPT_PORT=1\n") + c.line + "\n");
    Read r = read_config(sb, sb.path("pelk-sim"));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(parport, c.device);
    EXPECT_EQ(r.out, head(sb) + "lpt1  spi_delay=-2147483648    version 1.6e\r\n");
  }
}

TEST(Config, FileThatCannotBeReadIsAnAccessError) {
  Sandbox sb;
  ASSERT_EQ(::mkdir(sb.path("PELK.INI").c_str(), 0777), 0);
  Read r = read_config(sb, sb.path("pelk-sim"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, head(sb) + "\r\nНет доступа к файлу " + sb.path("PELK.INI") + "  err=21\r\n");
}

TEST(Config, ProgramPathWithoutAFolder) {
  Sandbox sb;
  Read r = read_config(sb, "pelk-sim");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Не могу найти рабочий каталог\r\n");
}


// Where the configuration is looked for.
class ConfigPlace : public ::testing::Test {
 protected:
  // Sets an environment variable for the test ("" unsets it); the old value comes back after it.
  void env(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value.empty())
      ::unsetenv(name);
    else
      ::setenv(name, value.c_str(), 1);
  }
  void TearDown() override {
    system_ini = saved_system_;
    installed_folders = saved_installed_;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->set)
        ::setenv(it->name, it->value.c_str(), 1);
      else
        ::unsetenv(it->name);
    }
  }
  void SetUp() override {
    env("PELK_INI", "");
    env("XDG_CONFIG_HOME", "");
    env("HOME", sb.path("home"));
    saved_system_ = system_ini;
    saved_installed_ = installed_folders;
    system_ini = sb.path("etc/pelk/PELK.INI");
    installed_folders.clear();
  }
  std::string saved_system_;
  std::vector<std::string> saved_installed_;

  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
  Sandbox sb;
};

TEST_F(ConfigPlace, PelkIniNamesTheFileWhereverItIs) {
  sb.ini("LPT_PORT=1\n");  // beside the program, not taken
  sb.write("mine.ini", "LPT_PORT=3\r\nSPIDELAY=5\r\n");
  env("PELK_INI", sb.path("mine.ini"));
  Read r = read_config(sb, sb.path("pelk-sim"));
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, sb.path("mine.ini") + " --->  lpt3  spi_delay=5    version 1.6e\r\n");

  // A file it names that is not there yet receives the template, and the run ends.
  env("PELK_INI", sb.path("new.ini"));
  r = read_config(sb, sb.path("pelk-sim"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, sb.path("new.ini") + " --->  Создание заготовки конфигурационного файла\r\n"
                                        "Откорректируйте конфигурацоинный файл!\r\n");
  EXPECT_EQ(from_cp866(sb.read("new.ini")), kTemplate);

  // Its folder is the user's business: a missing one is the access error.
  env("PELK_INI", sb.path("nowhere/pelk.ini"));
  r = read_config(sb, sb.path("pelk-sim"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, sb.path("nowhere/pelk.ini") + " --->  Создание заготовки конфигурационного файла\r\n\r\n"
                                                 "Нет доступа к файлу " + sb.path("nowhere/pelk.ini") + "  err=2\r\n");
}

TEST_F(ConfigPlace, FolderOpenToAllSendsItToTheUsersConfigurationFolder) {
  sb.ini("LPT_PORT=1\n");  // anybody could have put it there
  ASSERT_EQ(::chmod(sb.path().c_str(), 01777), 0);
  const struct {
    const char* xdg;      // XDG_CONFIG_HOME
    const char* folder;   // where the file goes, below the sandbox
  } cases[] = {
      {"cfg", "cfg/pelk"},
      {"", "home/.config/pelk"},
      {"relative/path", "home/.config/pelk"},  // not absolute: not taken
      {"cfg//", "cfg/pelk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg);
    std::filesystem::remove_all(sb.path(c.folder));
    env("XDG_CONFIG_HOME", c.xdg[0] == '\0' || c.xdg[0] == 'r' ? std::string(c.xdg) : sb.path(c.xdg));
    const std::string name = sb.path(c.folder) + "/PELK.INI";
    Read r = read_config(sb, sb.path("pelk-sim"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, name + " --->  Создание заготовки конфигурационного файла\r\n"
                            "Откорректируйте конфигурацоинный файл!\r\n");
    EXPECT_EQ(from_cp866(sb.read(std::string(c.folder) + "/PELK.INI")), kTemplate);
    struct stat st {};
    ASSERT_EQ(::stat(sb.path(c.folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // the folder is created for the user alone

    r = read_config(sb, sb.path("pelk-sim"));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, name + " --->  lpt2  spi_delay=0    version 1.6e\r\n");
  }
}

// The program in its installed folder (the sandbox here): it never reads or writes a
// PELK.INI beside itself; the user's own file comes first, then the system-wide one,
// which is never written; without either the template goes to the user's folder.
TEST_F(ConfigPlace, InstalledProgramTakesTheUsersFileThenTheSystemsAndWritesNothingBesideItself) {
  installed_folders = {sb.path("bin/../bin/")};  // the same folder, spelt otherwise
  std::filesystem::create_directories(sb.path("bin"));
  const std::string exe = sb.path("bin/pelk-sim");
  const std::string user = sb.path("home/.config/pelk/PELK.INI");

  Read r = read_config(sb, exe);  // nothing anywhere: the template, in the home
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(sb.path("bin/PELK.INI"), 0), std::string::npos);
  EXPECT_EQ(from_cp866(sb.read("home/.config/pelk/PELK.INI")), kTemplate);
  EXPECT_FALSE(sb.exists("bin/PELK.INI"));
  EXPECT_FALSE(sb.exists("etc"));

  std::filesystem::remove_all(sb.path("home"));
  std::filesystem::create_directories(sb.path("etc/pelk"));
  sb.write("etc/pelk/PELK.INI", "LPT_PORT=3\r\nSPIDELAY=4\r\n");
  ASSERT_EQ(::chmod(sb.path("etc/pelk/PELK.INI").c_str(), 0444), 0);
  r = read_config(sb, exe);  // the system's
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, system_ini + " --->  lpt3  spi_delay=4    version 1.6e\r\n");
  EXPECT_FALSE(sb.exists("home"));
  EXPECT_FALSE(sb.exists("bin/PELK.INI"));

  std::filesystem::create_directories(sb.path("home/.config/pelk"));
  sb.write("home/.config/pelk/PELK.INI", "LPT_PORT=1\r\nSPIDELAY=0\r\n");
  r = read_config(sb, exe);  // the user's overrides it
  EXPECT_EQ(r.out, user + " --->  lpt1  spi_delay=0    version 1.6e\r\n");

  // A PELK.INI left beside the installed program is not read, and said so.
  sb.write("bin/PELK.INI", "LPT_PORT=2\r\nSPIDELAY=9\r\n");
  r = read_config(sb, exe);
  EXPECT_EQ(r.out, user + " --->  lpt1  spi_delay=0    version 1.6e\r\n");
  EXPECT_EQ(r.err, "pelk: " + sb.path("bin/PELK.INI") +
                       " не читается: он лежит в каталоге, куда установлена программа; общесистемные настройки - в " +
                       system_ini + "\n");

  env("PELK_INI", sb.path("named.ini"));  // the variable over everything
  sb.write("named.ini", "LPT_PORT=2\r\n");
  r = read_config(sb, exe);
  EXPECT_EQ(r.out, sb.path("named.ini") + " --->  lpt2  spi_delay=-2147483648    version 1.6e\r\n");
  env("PELK_INI", "");

  // Anywhere else the file beside the program comes first.
  installed_folders.clear();
  r = read_config(sb, exe);
  EXPECT_EQ(r.out, sb.path("bin/PELK.INI") + " --->  lpt2  spi_delay=9    version 1.6e\r\n");
  EXPECT_EQ(r.err, "");
}

// pelk-sim's socket by the same rule: never beside the installed program, whoever runs
// it; there it goes to the state folder.
TEST_F(ConfigPlace, SocketOfTheInstalledProgramGoesToTheStateFolder) {
  env("XDG_STATE_HOME", "");
  std::filesystem::create_directories(sb.path("bin"));
  const auto socket_of = [&] {
    TestHost host;
    host.exe = sb.path("bin/pelk-sim");
    sim::SimConfig cfg;
    cfg.first_arg = "at90s2313";
    sim::SimPlatform board(host, cfg);
    plat = &host;
    board.port_open(0x278, "");
    const std::string dir = board.socket.dir();
    board.port_close();
    return dir;
  };
  EXPECT_EQ(socket_of(), sb.path("bin/socket"));
  installed_folders = {sb.path("bin")};
  EXPECT_EQ(socket_of(), sb.path("home/.local/state/pelk/socket"));
  EXPECT_TRUE(sb.exists("home/.local/state/pelk/socket/chip.ini"));
}

}  // namespace
