#include "sim/socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim/chipdb.h"

namespace sim {

namespace {

std::string sys_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool make_dirs(const std::string& dir, std::string& err) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      err = sys_error("cannot create the socket folder " + part, errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = "the socket " + dir + " is not a folder";
    return false;
  }
  return true;
}

// Whole file into `out`; false with errno set. A missing file gives false, ENOENT.
bool read_file(const std::string& path, std::string& out) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  char chunk[65536];
  out.clear();
  for (;;) {
    long got = read_full(fd.get(), chunk, sizeof chunk);
    if (got < 0) return false;
    out.append(chunk, static_cast<size_t>(got));
    if (got < static_cast<long>(sizeof chunk)) return true;
  }
}

// Replaces `path` by `data` atomically: a temporary file beside it, then a rename.
bool write_atomic(const std::string& path, const void* data, size_t n, std::string& err) {
  const std::string tmp = path + ".tmp";
  unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd || write_full(fd.get(), data, n) != 0 || fd.close() != 0 ||
      ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = sys_error("cannot write " + path, errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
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
}

}  // namespace

bool Socket::open(const std::string& dir, const std::string& new_type, std::string& err) {
  dir_ = dir;
  if (!make_dirs(dir, err)) return false;
  const std::string lockpath = dir + "/.lock";
  unique_fd fd(::open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) {
    err = sys_error("cannot open the socket lock " + lockpath, errno);
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    err = errno == EWOULDBLOCK ? "the socket " + dir + " is in use by another run; wait for it to end or set PELK_SIM_SOCKET to another folder"
                               : sys_error("cannot lock the socket " + dir, errno);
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
  return true;
}

bool Socket::load(std::string& err) {
  has_chip_ = false;
  signature_given_ = false;
  std::string ini;
  if (!read_file(dir_ + "/chip.ini", ini)) {
    if (errno == ENOENT) return true;  // an empty socket
    err = sys_error("cannot read " + dir_ + "/chip.ini", errno);
    return false;
  }
  std::string type;
  int lock = 0;
  bool have_lockbits = false, have_fuse = false;
  uint8_t lockbits = 0xFF, fuse = 0xFF;
  std::array<uint8_t, 3> sig{};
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
    }
    if (!ok) {
      err = dir_ + "/chip.ini: bad value in line \"" + std::string(line) + "\"";
      return false;
    }
  }
  const ChipType* t = find_chip_type(type);
  if (t == nullptr) {
    err = dir_ + "/chip.ini: unknown chip type \"" + type + "\"";
    return false;
  }
  new_chip(state_, *t);
  if (lock != 0) state_.lockbits = lockbits_for_level(t->family, lock);
  if (have_lockbits) state_.lockbits = lockbits;
  if (have_fuse) state_.fuse = fuse;
  if (signature_given_) state_.signature = sig;

  auto load_memory = [&](const char* file, std::vector<uint8_t>& mem) {
    std::string data;
    if (!read_file(dir_ + "/" + file, data)) {
      if (errno == ENOENT) return true;  // an erased memory
      err = sys_error("cannot read " + dir_ + "/" + file, errno);
      return false;
    }
    std::memcpy(mem.data(), data.data(), std::min(mem.size(), data.size()));
    return true;
  };
  if (!load_memory("flash.bin", state_.flash)) return false;
  if (!state_.eeprom.empty() && !load_memory("eeprom.bin", state_.eeprom)) return false;
  has_chip_ = true;
  return true;
}

bool Socket::save(std::string& err) {
  if (!has_chip_) return true;
  const ChipType* t = find_chip_type(state_.type);
  if (t == nullptr) return true;
  if (!write_atomic(dir_ + "/flash.bin", state_.flash.data(), state_.flash.size(), err)) return false;
  if (!state_.eeprom.empty() &&
      !write_atomic(dir_ + "/eeprom.bin", state_.eeprom.data(), state_.eeprom.size(), err))
    return false;
  std::string ini = "type=" + state_.type + "\n";
  ini += "lock=" + std::to_string(lock_level(t->family, state_.lockbits)) + "\n";
  ini += "lockbits=" + hex2(state_.lockbits) + "\n";
  ini += "fuse=" + hex2(state_.fuse) + "\n";
  if (signature_given_)
    ini += "signature=" + hex2(state_.signature[0]) + " " + hex2(state_.signature[1]) + " " +
           hex2(state_.signature[2]) + "\n";
  return write_atomic(dir_ + "/chip.ini", ini.data(), ini.size(), err);
}

void Socket::close() { lock_.reset(); }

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
    if (name == "absent" && eq == std::string::npos) f.absent = true;
    else if (name == "never-ready" && eq == std::string::npos) f.never_ready = true;
    else if (name == "no-echo" && eq == std::string::npos) f.no_echo = true;
    else if (name == "miso-high" && eq == std::string::npos) f.miso_high = true;
    else if (name == "slow") ok = number(n) && n <= 100000, f.slow_ms = static_cast<unsigned>(n);
    else if (name == "echo-after") ok = number(n) && n < 1000000, f.echo_after = static_cast<int>(n);
    else if (name == "weak") ok = number(n) && n < 0x1000000, f.weak.push_back(static_cast<uint32_t>(n));
    else ok = false;
    if (!ok) {
      err = "PELK_SIM_FAULT: unknown fault \"" + item + "\" (known: absent, never-ready, slow=MS, no-echo, echo-after=N, miso-high, weak=ADDR)";
      return false;
    }
  }
  return true;
}

}  // namespace sim
