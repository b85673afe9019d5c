// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/lang.h"
#include "sim/chipdb.h"
#include "sim/chips/models.h"

namespace sim {

namespace {

std::string sys_error(const std::string& what, int err) { return what + ": " + ::sys_error(err); }

bool make_dirs(const std::string& dir, std::string& err) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      err = trf("не удаётся создать каталог панельки %s: %s", part.c_str(), ::sys_error(errno).c_str());
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = trf("панелька %s - не каталог", dir.c_str());
    return false;
  }
  return true;
}

constexpr const char* kCurrent = ".current";
constexpr const char* kGenPrefix = ".gen-";
constexpr off_t kIniRoom = 1024;  // room kept for chip.ini

// What a path that should be a file is instead, as a sentence.
std::string not_a_file(const std::string& path, mode_t m) {
  if (S_ISDIR(m)) return trf("%s - каталог, а не файл", path.c_str());
  if (S_ISFIFO(m)) return trf("%s - FIFO, а не файл", path.c_str());
  if (S_ISSOCK(m)) return trf("%s - сокет, а не файл", path.c_str());
  if (S_ISCHR(m) || S_ISBLK(m)) return trf("%s - устройство, а не файл", path.c_str());
  return trf("%s - не обычный файл", path.c_str());
}

std::string cannot_read(const std::string& path, int e) {
  return trf("не удаётся прочитать %s: %s", path.c_str(), ::sys_error(e).c_str());
}

// Whole regular file into `out`. A missing file sets `missing` and gives true; any
// other failure gives false with what is wrong in err.
bool read_file(const std::string& path, std::string& out, bool& missing, std::string& err) {
  missing = false;
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    if (errno == ENOENT) {
      missing = true;
      return true;
    }
    err = cannot_read(path, errno);
    return false;
  }
  if (::fstat(fd.get(), &st) != 0) {
    err = cannot_read(path, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = not_a_file(path, st.st_mode);
    return false;
  }
  char chunk[65536];
  out.clear();
  for (;;) {
    long got = read_full(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      err = cannot_read(path, errno);
      return false;
    }
    out.append(chunk, static_cast<size_t>(got));
    if (got < static_cast<long>(sizeof chunk)) return true;
  }
}

bool sync_path(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

// Writes `data` into a prepared file from its start, cuts it to that size and syncs it.
bool write_synced(const std::string& path, const void* data, size_t n) {
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return fd && write_full(fd.get(), data, n) == 0 && ::ftruncate(fd.get(), static_cast<off_t>(n)) == 0 &&
         ::fsync(fd.get()) == 0 && fd.close() == 0;
}

// Makes `path` a link to `target` by one rename (nothing to do if it is one already;
// `replaced` says whether it was done).
bool link_replace(const std::string& path, const std::string& target, bool& replaced) {
  char buf[256];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == target) return true;
  replaced = true;
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  return ::symlink(target.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// The link's target, "" if `path` is no link.
std::string link_target(const std::string& path) {
  char buf[256];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

bool is_generation(std::string_view name) {
  const std::string_view prefix = kGenPrefix;
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
}

// Removes every generation folder of `dir` but `keep`, and links left half-made.
void remove_stale(const std::string& dir, const std::string& keep) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if ((is_generation(name) && name != keep) || name == std::string(kCurrent) + ".tmp" ||
        name == "chip.ini.tmp" || name == "flash.bin.tmp" || name == "eeprom.bin.tmp")
      std::filesystem::remove_all(e.path(), ec);
  }
}

bool parse_hex_byte(std::string_view s, uint8_t& v) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() > 2) return false;
  unsigned value = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  v = static_cast<uint8_t>(value);
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string hex2(uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

void new_chip(ChipState& st, const ChipType& t) {
  st.type = std::string(t.name);
  st.flash.assign(t.flash, 0xFF);
  st.eeprom.assign(t.eeprom, 0xFF);
  st.lockbits = lockbits_for_level(t.family, 1);
  st.fuse = t.fuse_shipped;
  st.signature = t.signature;
  st.fuses = chips::shipped_fuses(t);
  st.clock_hz = 1000000;
}

}  // namespace

bool Socket::open(const std::string& dir, const std::string& new_type, std::string& err) {
  dir_ = dir;
  if (!make_dirs(dir, err)) return false;
  const std::string lockpath = dir + "/.lock";
  unique_fd fd(::open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) {
    err = trf("не удаётся открыть блокировку панельки %s: %s", lockpath.c_str(), ::sys_error(errno).c_str());
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    err = errno == EWOULDBLOCK ? trf("панелька %s занята другим запуском; дождитесь его конца или задайте в "
                                     "PELK_SIM_SOCKET другой каталог",
                                     dir.c_str())
                               : trf("не удаётся заблокировать панельку %s: %s", dir.c_str(), ::sys_error(errno).c_str());
    return false;
  }
  lock_ = std::move(fd);
  if (!load(err)) {
    close();
    return false;
  }
  if (!has_chip_) {
    if (const ChipType* t = find_chip_type(new_type)) {
      new_chip(state_, *t);
      has_chip_ = true;
    }
  }
  if (has_chip_ && !prepare(err)) {
    close();
    return false;
  }
  return true;
}

bool Socket::load(std::string& err) {
  has_chip_ = false;
  signature_given_ = false;
  current_.clear();
  next_.clear();
  // chip.ini a link into .current: the chip is the generation .current names.
  std::string from = dir_;
  if (link_target(dir_ + "/chip.ini") == std::string(kCurrent) + "/chip.ini") {
    current_ = link_target(dir_ + "/" + kCurrent);
    if (!is_generation(current_)) {
      err = trf("%s/%s не указывает ни на одно поколение панельки", dir_.c_str(), kCurrent);
      return false;
    }
    from = dir_ + "/" + current_;
  }
  std::string ini;
  bool missing = false;
  if (!read_file(from + "/chip.ini", ini, missing, err)) return false;
  if (missing) {
    if (current_.empty()) return true;  // an empty socket
    err = cannot_read(from + "/chip.ini", ENOENT);
    return false;
  }
  std::string type;
  int lock = 0;
  bool have_lockbits = false, have_fuse = false, no_echo = false;
  uint8_t lockbits = 0xFF, fuse = 0xFF;
  std::array<uint8_t, 3> sig{};
  std::array<bool, 3> have_fuses{};
  std::array<uint8_t, 3> fuses{};
  unsigned long clock = 0;
  size_t pos = 0;
  while (pos < ini.size()) {
    size_t end = ini.find('\n', pos);
    if (end == std::string::npos) end = ini.size();
    std::string_view line = trim(std::string_view(ini).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    bool ok = true;
    if (key == "type") {
      type = std::string(value);
    } else if (key == "lock") {
      ok = value.size() == 1 && value[0] >= '1' && value[0] <= '4';
      if (ok) lock = value[0] - '0';
    } else if (key == "lockbits") {
      ok = have_lockbits = parse_hex_byte(value, lockbits);
    } else if (key == "fuse") {
      ok = have_fuse = parse_hex_byte(value, fuse);
    } else if (key == "lfuse" || key == "hfuse" || key == "efuse") {
      const size_t i = key[0] == 'l' ? 0 : key[0] == 'h' ? 1 : 2;
      ok = have_fuses[i] = parse_hex_byte(value, fuses[i]);
    } else if (key == "clock") {
      // The CPU clock of a part of the part database, in Hz.
      char* stop = nullptr;
      const std::string v(value);
      clock = std::strtoul(v.c_str(), &stop, 10);
      ok = !v.empty() && v[0] != '-' && *stop == '\0' && clock >= 1000 && clock <= 100000000;
    } else if (key == "signature") {
      size_t at = 0;
      for (int i = 0; i < 3 && ok; ++i) {
        while (at < value.size() && value[at] == ' ') ++at;
        size_t stop = value.find(' ', at);
        if (stop == std::string_view::npos) stop = value.size();
        ok = parse_hex_byte(value.substr(at, stop - at), sig[static_cast<size_t>(i)]);
        at = stop;
      }
      ok = ok && trim(value.substr(at)).empty();
      signature_given_ = ok;
    } else if (key == "echo") {
      ok = value == "no" || value == "yes";
      no_echo = value == "no";
    }
    if (!ok) {
      err = trf("%s/chip.ini: недопустимое значение в строке \"%s\"", dir_.c_str(), std::string(line).c_str());
      return false;
    }
  }
  const ChipType* t = find_chip_type(type);
  if (t == nullptr) {
    err = trf("%s/chip.ini: неизвестный тип микросхемы \"%s\"", dir_.c_str(), type.c_str());
    return false;
  }
  if (no_echo && t->name != "at90s1200") {
    err = trf("%s/chip.ini: echo=no - только для AT90S1200, а не для микросхемы типа %s", dir_.c_str(), type.c_str());
    return false;
  }
  new_chip(state_, *t);
  state_.no_echo = no_echo;
  if (lock != 0) state_.lockbits = lockbits_for_level(t->family, lock);
  if (have_lockbits) state_.lockbits = lockbits;
  if (have_fuse) state_.fuse = fuse;
  if (signature_given_) state_.signature = sig;
  for (size_t i = 0; i < 3; ++i)
    if (have_fuses[i]) state_.fuses[i] = fuses[i];
  if (clock != 0) state_.clock_hz = static_cast<uint32_t>(clock);

  // A memory file holds the whole memory or is missing (erased); any other size is
  // refused rather than padded or cut.
  auto load_memory = [&](const char* file, bool program, std::vector<uint8_t>& mem) {
    std::string data;
    if (!read_file(from + "/" + file, data, missing, err)) return false;
    if (missing) return true;
    if (data.size() != mem.size()) {
      err = program ? trf("%s/%s содержит %zu байт, а память программ %s - %zu байт; дайте файл такого размера "
                          "или никакого для стёртой памяти",
                          dir_.c_str(), file, data.size(), state_.type.c_str(), mem.size())
                    : trf("%s/%s содержит %zu байт, а память данных %s - %zu байт; дайте файл такого размера "
                          "или никакого для стёртой памяти",
                          dir_.c_str(), file, data.size(), state_.type.c_str(), mem.size());
      return false;
    }
    std::memcpy(mem.data(), data.data(), mem.size());
    return true;
  };
  if (!load_memory("flash.bin", true, state_.flash)) return false;
  if (!state_.eeprom.empty() && !load_memory("eeprom.bin", false, state_.eeprom)) return false;
  has_chip_ = true;
  return true;
}

bool Socket::prepare(std::string& err) {
  // The names the save replaces by links must not be folders.
  for (const char* name : {"chip.ini", "flash.bin", "eeprom.bin"}) {
    if (state_.eeprom.empty() && std::string_view(name) == "eeprom.bin") continue;
    struct stat st {};
    const std::string path = dir_ + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      err = not_a_file(path, st.st_mode);
      return false;
    }
  }
  remove_stale(dir_, current_);
  const unsigned long n = current_.empty() ? 0 : std::strtoul(current_.c_str() + std::strlen(kGenPrefix), nullptr, 10);
  next_ = kGenPrefix + std::to_string(n + 1);
  const std::string gen = dir_ + "/" + next_;
  auto fail = [&](const std::string& path) {
    err = trf("панельку %s не удаётся сохранить: %s; освободите место или откройте её для записи, либо задайте в "
              "PELK_SIM_SOCKET другой каталог",
              dir_.c_str(), sys_error(path, errno).c_str());
    std::error_code ec;
    std::filesystem::remove_all(gen, ec);
    next_.clear();
    return false;
  };
  if (::mkdir(gen.c_str(), 0777) != 0) return fail(gen);
  // Room for the whole chip, taken now.
  auto reserve = [&](const char* name, off_t size) {
    const std::string path = gen + "/" + name;
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return false;
    if (size > 0) {
      if (const int e = ::posix_fallocate(fd.get(), 0, size); e != 0) {
        errno = e;
        return false;
      }
    }
    return fd.close() == 0;
  };
  if (!reserve("flash.bin", static_cast<off_t>(state_.flash.size()))) return fail(gen + "/flash.bin");
  if (!state_.eeprom.empty() && !reserve("eeprom.bin", static_cast<off_t>(state_.eeprom.size())))
    return fail(gen + "/eeprom.bin");
  if (!reserve("chip.ini", kIniRoom)) return fail(gen + "/chip.ini");
  return true;
}

bool Socket::save(std::string& err) {
  if (!has_chip_ || next_.empty()) return true;
  const ChipType* t = find_chip_type(state_.type);
  if (t == nullptr) return true;
  std::string ini = "type=" + state_.type + "\n";
  // lock= names a level only when the lock bits are exactly that level's pattern.
  if (const int level = exact_lock_level(t->family, state_.lockbits); level != 0)
    ini += "lock=" + std::to_string(level) + "\n";
  ini += "lockbits=" + hex2(state_.lockbits) + "\n";
  if (t->family == Family::dbavr) {
    ini += "lfuse=" + hex2(state_.fuses[0]) + "\nhfuse=" + hex2(state_.fuses[1]) + "\nefuse=" + hex2(state_.fuses[2]) +
           "\nclock=" + std::to_string(state_.clock_hz) + "\n";
  } else {
    ini += "fuse=" + hex2(state_.fuse) + "\n";
  }
  if (state_.no_echo) ini += "echo=no\n";
  if (signature_given_)
    ini += "signature=" + hex2(state_.signature[0]) + " " + hex2(state_.signature[1]) + " " +
           hex2(state_.signature[2]) + "\n";

  const std::string gen = dir_ + "/" + next_;
  const std::string current = dir_ + "/" + kCurrent;
  const std::string link_tmp = current + ".tmp";
  const bool eeprom = !state_.eeprom.empty();
  // The step after which a load finds the new chip: the rename of .current, or in a
  // socket of plain files the replacement of chip.ini by its link.
  const SaveStep commit = current_.empty() ? SaveStep::view_ini : SaveStep::commit;
  bool stopped = false;
  bool moved = false;  // the commit's rename happened (whatever came after it)
  // Ends one step; false when it failed (err and errno set) or the seam stopped the save.
  auto step = [&](SaveStep s, const std::string& path, bool ok) {
    int e = ok ? 0 : errno;
    if (e == 0 && save_seam) {
      const int r = save_seam(s);
      stopped = r == -1;
      if (!stopped) e = r;
    }
    if (s == commit && moved) {
      current_ = next_;
      next_.clear();
    }
    if (stopped) next_.clear();  // left as a kill would leave it
    if (e == 0 || stopped) return !stopped;
    err = trf("не удаётся сохранить панельку %s: %s", dir_.c_str(), sys_error(path, e).c_str());
    errno = e;
    return false;
  };
  bool views_changed = false;  // the socket folder needs a sync for them
  const auto view = [&](const char* name) {
    return link_replace(dir_ + "/" + name, std::string(kCurrent) + "/" + name, views_changed);
  };
  const bool done =
      step(SaveStep::flash, gen + "/flash.bin", write_synced(gen + "/flash.bin", state_.flash.data(), state_.flash.size())) &&
      step(SaveStep::eeprom, gen + "/eeprom.bin",
           !eeprom || write_synced(gen + "/eeprom.bin", state_.eeprom.data(), state_.eeprom.size())) &&
      step(SaveStep::ini, gen + "/chip.ini", write_synced(gen + "/chip.ini", ini.data(), ini.size())) &&
      step(SaveStep::folder, gen, sync_path(gen)) &&
      step(SaveStep::link, link_tmp,
           (::unlink(link_tmp.c_str()), ::symlink(next_.c_str(), link_tmp.c_str()) == 0)) &&
      step(SaveStep::commit, current,
           (moved = ::rename(link_tmp.c_str(), current.c_str()) == 0) && sync_path(dir_)) &&
      step(SaveStep::view_ini, dir_ + "/chip.ini", (moved = view("chip.ini"))) &&
      step(SaveStep::view_flash, dir_ + "/flash.bin", view("flash.bin")) &&
      step(SaveStep::view_eeprom, dir_ + "/eeprom.bin", (!eeprom || view("eeprom.bin")) && (!views_changed || sync_path(dir_)));
  if (!done) return stopped;
  remove_stale(dir_, current_);
  return step(SaveStep::cleanup, dir_, true) || stopped;
}

void Socket::close() {
  if (!next_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_ + "/" + next_, ec);
    next_.clear();
  }
  lock_.reset();
}

namespace {

// A status input by name (busy, ack, paper-end, select, error, any case) or by its
// status-register bit (3-7); -1 for neither.
int status_bit(const std::string& s) {
  std::string l;
  for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (l == "busy") return 7;
  if (l == "ack") return 6;
  if (l == "paper-end" || l == "pe") return 5;
  if (l == "select") return 4;
  if (l == "error") return 3;
  return -1;
}

}  // namespace

bool parse_faults(const std::string& list, Faults& f, std::string& err) {
  f = Faults{};
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    const std::string item(trim(std::string_view(list).substr(pos, end - pos)));
    pos = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    auto number = [&](unsigned long& out) {
      if (value.empty()) return false;
      char* stop = nullptr;
      errno = 0;
      const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
      out = std::strtoul(value.c_str(), &stop, hex ? 16 : 10);
      return errno == 0 && *stop == '\0' && value[0] != '-';
    };
    unsigned long n = 0;
    bool ok = true;
    // "A:B", two line numbers in [lo, hi] that differ; status inputs also by name.
    auto pair = [&](unsigned lo, unsigned hi, bool status, std::array<uint8_t, 2>& out) {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) return false;
      for (int i = 0; i < 2; ++i) {
        const std::string part = i == 0 ? value.substr(0, colon) : value.substr(colon + 1);
        int v = status ? status_bit(part) : -1;
        if (v < 0 && part.size() == 1 && part[0] >= '0' && part[0] <= '9') v = part[0] - '0';
        if (v < static_cast<int>(lo) || v > static_cast<int>(hi)) return false;
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
      }
      return out[0] != out[1];
    };
    std::array<uint8_t, 2> two{};
    if (name == "absent" && eq == std::string::npos) f.absent = true;
    else if (name == "no-adapter" && eq == std::string::npos) f.no_adapter = true;
    else if (name == "no-supply" && eq == std::string::npos) f.no_supply = true;
    else if (name == "short-error-select" && eq == std::string::npos) f.error_select = true;
    else if (name == "stuck-data") {
      // N:L, line N stuck at level L (0 or 1).
      ok = value.size() == 3 && value[0] >= '0' && value[0] <= '7' && value[1] == ':' && (value[2] == '0' || value[2] == '1');
      if (ok) {
        const uint8_t bit = static_cast<uint8_t>(1u << (value[0] - '0'));
        f.stuck_mask |= bit;
        f.stuck_level = static_cast<uint8_t>(value[2] == '1' ? f.stuck_level | bit : f.stuck_level & ~bit);
      }
    } else if (name == "short-data") {
      ok = pair(0, 7, false, two) && f.shorts.size() < 4;
      if (ok) f.shorts.push_back(two);
    } else if (name == "swap-status") {
      ok = pair(3, 7, true, two) && f.swaps.size() < 4;
      if (ok) f.swaps.push_back(two);
    } else if (name == "open-readback") {
      ok = value.size() == 1 && value[0] >= '0' && value[0] <= '7';
      if (ok) f.open_readback = static_cast<uint8_t>(f.open_readback | 1u << (value[0] - '0'));
    }
    else if (name == "never-ready" && eq == std::string::npos) f.never_ready = true;
    else if (name == "no-echo" && eq == std::string::npos) f.no_echo = true;
    else if (name == "miso-high" && eq == std::string::npos) f.miso_high = true;
    else if (name == "slow") ok = number(n) && n <= 100000, f.slow_ms = static_cast<unsigned>(n);
    else if (name == "echo-after") ok = number(n) && n < 1000000, f.echo_after = static_cast<int>(n);
    else if (name == "weak") ok = number(n) && n < 0x1000000, f.weak.push_back(static_cast<uint32_t>(n));
    else if (name == "stuck-fuse") ok = number(n) && n <= 7, f.stuck_fuse = static_cast<uint8_t>(f.stuck_fuse | 1u << (n & 7));
    else if (name == "stuck-lock") ok = number(n) && n <= 7, f.stuck_lock = static_cast<uint8_t>(f.stuck_lock | 1u << (n & 7));
    else ok = false;
    if (!ok) {
      err = trf("PELK_SIM_FAULT: неизвестная неисправность \"%s\" (известные: absent, never-ready, slow=MS, no-echo, "
                "echo-after=N, miso-high, weak=ADDR, stuck-fuse=N, stuck-lock=N, no-adapter, no-supply, stuck-data=N:L, "
                "short-data=N:M, swap-status=A:B, open-readback=N, short-error-select)",
                item.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace sim
