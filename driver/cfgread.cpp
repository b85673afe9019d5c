#include "driver/cfgread.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "bufio/imgfile.h"
#include "driver/partdb.h"
#include "driver/runrec.h"
#include "interp/diginput.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/io.h"

namespace {

constexpr std::array<std::string_view, 7> template_lines{
    "# *** Конфигурационный файл для программатроа PELK ***",
    "# Номер порта LPT: (удалите знак # перед выбранным значением)",
    "# LPT_PORT=1",
    "LPT_PORT=2",
    "# LPT_PORT=3",
    "# Задержка при обмене по SPI (0-65535)",
    "SPIDELAY=0",
};

[[noreturn]] void access_error(const std::string& name, int err) {
  con_write("\r\nНет доступа к файлу ");
  con_write(name);
  con_write("  err=");
  con_num(err);
  con_ln();
  halt(1);
}

[[noreturn]] void write_template(const std::string& name) {
  con_writeln("Создание заготовки конфигурационного файла");
  unique_fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) access_error(name, errno);
  std::string text;
  for (std::string_view line : template_lines) {
    text += to_cp866(line);
    text += "\r\n";
  }
  if (write_full(fd.get(), text.data(), text.size()) != 0) fatal_file_error(name, errno);
  if (fd.close() != 0) fatal_file_error(name, errno);
  con_writeln("Откорректируйте конфигурацоинный файл!");
  halt(0);
}

std::string upper_latin(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// The configuration file: the one PELK_INI names; else PELK.INI beside the executable
// when it is there or that folder is writable; else PELK.INI in the user's configuration
// folder, which `folder` then names so that it can be created for the template.
std::string config_name(std::string& folder) {
  if (const char* named = std::getenv("PELK_INI"); named != nullptr && *named != '\0') return named;
  const std::string exe = plat->exe_path();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) {
    con_writeln("Не могу найти рабочий каталог");
    halt(1);
  }
  const std::string beside = exe.substr(0, slash + 1) + "PELK.INI";
  const std::string exe_dir = slash == 0 ? "/" : exe.substr(0, slash);
  if (folder_writable(exe_dir) || (path_exists(beside) && !folder_open_to_all(exe_dir))) return beside;
  folder = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (folder.empty()) {
    con_writeln("Не могу найти рабочий каталог");
    halt(1);
  }
  return folder + "/PELK.INI";
}

}  // namespace

void cfgread() {
  std::string folder;
  const std::string name = config_name(folder);
  con_write(name);
  con_write(" --->  ");

  unique_fd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) {
      if (!folder.empty())
        if (int err = make_private_dirs(folder); err != 0) access_error(name, err);
      write_template(name);
    }
    access_error(name, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) access_error(name, errno);
  if (S_ISDIR(st.st_mode)) access_error(name, EISDIR);
  if (!S_ISREG(st.st_mode)) access_error(name, EINVAL);

  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    long got = read_full(fd.get(), chunk.data(), chunk.size());
    if (got < 0) fatal_file_error(name, errno);
    text.append(chunk.data(), static_cast<size_t>(got));
    if (got < static_cast<long>(chunk.size())) break;
  }
  if (fd.close() != 0) fatal_file_error(name, errno);

  uint8_t port = 0;
  int32_t spd = INT32_MIN;
  // Every line is read whole; a CR before the LF is not part of it. At least one
  // line is looked at, even in an empty file.
  size_t pos = 0;
  do {
    size_t end = text.find('\n', pos);
    std::string_view raw = std::string_view(text).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    raw = raw.substr(0, raw.find('\0'));
    const std::string line = upper_latin(raw);
    if (!line.empty() && line[0] == '#') continue;
    // The port's device, taken from the line as written: its first word, so that
    // blanks around it and a remark after it do not count.
    if (size_t at = line.find("PARPORT="); at != std::string::npos) {
      std::string_view dev = raw.substr(at + 8);
      dev.remove_prefix(std::min(dev.find_first_not_of(" \t"), dev.size()));
      parport = std::string(dev.substr(0, dev.find_first_of(" \t")));
    }
    if (size_t at = line.find("LPT_PORT="); at != std::string::npos) {
      const size_t next = at + 9;
      const unsigned char c = next < line.size() ? static_cast<unsigned char>(line[next]) : 0;
      port = static_cast<uint8_t>(c - 0x30);
    }
    // SIGCHECK=1: a chip that does not answer as the one named stops every run;
    // SIGCHECK=0: it stops none (without the line it stops a run that changes the chip).
    if (size_t at = line.find("SIGCHECK="); at != std::string::npos) {
      std::string_view value = std::string_view(line).substr(at + 9);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      value = value.substr(0, value.find_first_of(" \t"));
      sigcheck_setting = value == "1" ? 1 : value == "0" ? 0 : -1;
    }
    // RAWTEXT=1: a raw image that is plain text may be written.
    if (size_t at = line.find("RAWTEXT="); at != std::string::npos) {
      std::string_view value = std::string_view(line).substr(at + 8);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      rawtext_ok = value.substr(0, value.find_first_of(" \t")) == "1";
    }
    // FAST=1: the fast sequences (same commands, messages, results; fewer accesses).
    if (size_t at = line.find("FAST="); at != std::string::npos) {
      std::string_view value = std::string_view(line).substr(at + 5);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      b.fast = value.substr(0, value.find_first_of(" \t")) == "1";
    }
    // PARTS=FILE (blanks around the = allowed): the part database for chip names beyond
    // the built-in table, the file name as written (its first word).
    if (size_t at = line.find("PARTS"); at != std::string::npos && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t')) {
      std::string_view rest = raw.substr(at + 5);
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      if (!rest.empty() && rest[0] == '=') {
        rest.remove_prefix(1);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        partsfile = std::string(rest.substr(0, rest.find_first_of(" \t")));
      }
    }
    // UNSAFE_FUSES=1 (blanks around the = allowed): fuse values that end serial
    // programming are written too.
    if (size_t at = line.find("UNSAFE_FUSES"); at != std::string::npos) {
      std::string_view rest = std::string_view(line).substr(at + 12);
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      if (!rest.empty() && rest[0] == '=') {
        rest.remove_prefix(1);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        unsafe_fuses = rest.substr(0, rest.find_first_of(" \t")) == "1";
      }
    }
    // PREFLIGHT=1 (blanks around the = allowed): the adapter's loopback before the power-up.
    if (size_t at = line.find("PREFLIGHT"); at != std::string::npos) {
      std::string_view rest = std::string_view(line).substr(at + 9);
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      if (!rest.empty() && rest[0] == '=') {
        rest.remove_prefix(1);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        preflight = rest.substr(0, rest.find_first_of(" \t")) == "1";
      }
    }
    if (size_t at = line.find("SPIDELAY="); at != std::string::npos) {
      int16_t ndig = 0;
      diginput(line.c_str() + at + 9, spd, ndig);
    }
  } while (pos < text.size());

  // A relative part database is taken from the configuration file's folder.
  if (!partsfile.empty() && partsfile[0] != '/') {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) partsfile = name.substr(0, slash + 1) + partsfile;
  }
  if (port < 1 || port > 3) {
    con_num(port);
    con_writeln(" - неправильный номер порта");
    halt(1);
  }
  lptvar.por = aportarray[port];
  con_write("lpt");
  con_num(port);
  con_write("  ");
  b.spidelay = static_cast<uint16_t>(spd & 0xFFFF);
  con_write("spi_delay=");
  con_num(spd);
  con_write("    version ");
  con_writeln(version);
}
