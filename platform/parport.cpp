// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/parport.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "platform/exit.h"
#include "platform/lang.h"

namespace {

constexpr const char* kProc = "/proc/sys/dev/parport";
constexpr unsigned kClaimTimeoutMs = 2000;

// The first number of a base-addr file ("888\t1912"), or -1.
long first_number(const std::string& text) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? -1 : v;
}

extern "C" void on_claim_alarm(int) {}

class LinuxParportSys : public ParportSys {
 public:
  bool read_file(const std::string& path, std::string& text) override {
    std::ifstream f(path);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    text = s.str();
    return true;
  }
  std::vector<std::string> list_dir(const std::string& path) override {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
  std::string group_of(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const group* g = ::getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
  }
  int open(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    return ::ioctl(fd, request, arg) == 0 ? 0 : -errno;
  }
  void close(int fd) override { ::close(fd); }
  int claim(int fd, unsigned timeout_ms) override {
    // A claim that would wait for another user is interrupted by a timer.
    struct sigaction sa {}, old {};
    sa.sa_handler = on_claim_alarm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, &old);
    itimerval t{};
    t.it_value.tv_sec = timeout_ms / 1000;
    t.it_value.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
    ::setitimer(ITIMER_REAL, &t, nullptr);
    int r = ::ioctl(fd, PPCLAIM) == 0 ? 0 : -errno;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    return r == -EINTR && pending_signal == 0 ? -ETIMEDOUT : r;
  }
#if defined(__x86_64__) || defined(__i386__)
  int ioperm(uint16_t from, unsigned count) override { return ::ioperm(from, count, 1) == 0 ? 0 : -errno; }
  void outb(uint16_t addr, uint8_t value) override { ::outb(value, addr); }
  uint8_t inb(uint16_t addr) override { return ::inb(addr); }
#else
  int ioperm(uint16_t, unsigned) override { return -ENOSYS; }
  void outb(uint16_t, uint8_t) override {}
  uint8_t inb(uint16_t) override { return 0xFF; }
#endif
};

}  // namespace

ParportSys& linux_parport_sys() {
  static LinuxParportSys sys;
  return sys;
}

void HardwarePort::fail(const std::string& line) {
  release();
  inner_.err_line("pelk: " + line);
  halt(1);
}

void HardwarePort::port_open(uint16_t base, const std::string& device) {
  base_ = base;
  if (!device.empty()) {
    // Named in PELK.INI: its procfs entry, if any, only names who holds it.
    const size_t slash = device.rfind('/');
    open_device(device, std::string(kProc) + "/" + device.substr(slash == std::string::npos ? 0 : slash + 1));
    return;
  }
  std::vector<std::string> ports = sys_.list_dir(kProc);
  std::string known;
  for (const std::string& name : ports) {
    if (name.rfind("parport", 0) != 0) continue;
    std::string text;
    if (!sys_.read_file(std::string(kProc) + "/" + name + "/base-addr", text)) continue;
    const long at = first_number(text);
    if (at == base) {
      open_device("/dev/" + name, std::string(kProc) + "/" + name);
      return;
    }
    if (at >= 0)
      known += (known.empty() ? "" : ", ") + trf("%s по адресу %s", name.c_str(), base_hex(static_cast<unsigned>(at)).c_str());
  }
  // No port of the kernel has this base: the registers directly, where allowed.
  const int r = sys_.ioperm(base, 3);
  if (r == 0) {
    direct_ = true;
    return;
  }
  const std::string hex = base_hex(base);
  const std::string why = sys_error(-r);
  if (known.empty())
    fail(trf("нет параллельного порта по адресу %s: ядро не знает ни одного параллельного порта (загрузите его "
             "драйвер: sudo modprobe parport_pc); прямой доступ к регистрам тоже запрещён (%s)",
             hex.c_str(), why.c_str()));
  fail(trf("нет параллельного порта по адресу %s: в ядре есть %s (выберите его ключом LPT_PORT= или укажите устройство "
           "строкой PARPORT=/dev/parportN в PELK.INI); прямой доступ к регистрам тоже запрещён (%s)",
           hex.c_str(), known.c_str(), why.c_str()));
}

void HardwarePort::open_device(const std::string& device, const std::string& procdir) {
  const int fd = sys_.open(device);
  if (fd < 0) {
    if (fd == -ENOENT)
      fail(trf("%s не существует: загрузите драйвер устройства параллельного порта: sudo modprobe ppdev", device.c_str()));
    if (fd == -EACCES || fd == -EPERM) {
      std::string group = sys_.group_of(device);
      if (group.empty()) group = "lp";
      fail(trf("нет прав доступа к %s: устройство принадлежит группе %s; добавьте себя в неё: sudo usermod -aG %s "
               "$USER (затем войдите в систему заново)",
               device.c_str(), group.c_str(), group.c_str()));
    }
    fail(trf("не удаётся открыть %s: %s", device.c_str(), sys_error(-fd).c_str()));
  }
  fd_ = fd;
  if (int r = sys_.ioctl(fd_, PPEXCL, nullptr); r != 0)
    fail(trf("ошибка ioctl PPEXCL на %s: %s", device.c_str(), sys_error(-r).c_str()));
  const int r = sys_.claim(fd_, kClaimTimeoutMs);
  if (r == 0) return;
  if (r == -ENXIO) {
    std::string holder;
    if (sys_.read_file(procdir + "/devices/active", holder)) holder = trim_end(holder);
    if (holder.empty() || holder == "none") {
      for (const std::string& name : sys_.list_dir(procdir + "/devices"))
        if (name != "active") holder += (holder.empty() || holder == "none" ? "" : ", ") + name;
    }
    if (holder.empty() || holder == "none") holder = tr("как правило, lp, драйвер принтера");
    fail(trf("%s занято другим драйвером (%s): выгрузите драйвер принтера: sudo rmmod lp (и закройте ему путь строкой "
             "blacklist в /etc/modprobe.d)",
             device.c_str(), holder.c_str()));
  }
  if (r == -ETIMEDOUT) fail(trf("%s не освободилось за 2 с: его держит другая программа", device.c_str()));
  fail(trf("ошибка ioctl PPCLAIM на %s: %s", device.c_str(), sys_error(-r).c_str()));
}

void HardwarePort::release() {
  if (fd_ >= 0) {
    sys_.ioctl(fd_, PPRELEASE, nullptr);
    sys_.close(fd_);
    fd_ = -1;
  }
  direct_ = false;
}

void HardwarePort::port_write(uint16_t addr, uint8_t value) {
  if (addr != base_ && addr != base_ + 2) return;
  if (direct_) {
    sys_.outb(addr, value);
  } else if (fd_ >= 0) {
    unsigned char v = value;
    sys_.ioctl(fd_, addr == base_ ? PPWDATA : PPWCONTROL, &v);
  }
}

uint8_t HardwarePort::port_read(uint16_t addr) {
  if (addr != base_ + 1) return 0xFF;
  if (direct_) return sys_.inb(addr);
  unsigned char v = 0xFF;
  if (fd_ >= 0) sys_.ioctl(fd_, PPRSTATUS, &v);
  return v;
}

std::string base_hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}
