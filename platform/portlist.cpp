// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/lang.h"

namespace {

constexpr const char* kProc = "/proc/sys/dev/parport";
constexpr uint16_t kLegacy[3] = {0x378, 0x278, 0x3BC};

// "LPT_PORT=N" for a legacy base, "" for any other.
std::string lpt_key(long base) {
  for (int i = 0; i < 3; ++i)
    if (base == kLegacy[i]) return "LPT_PORT=" + std::to_string(i + 1);
  return "";
}

struct KernelPort {
  std::string name;  // parportN
  long base = -1;
};

std::vector<KernelPort> kernel_ports(ParportSys& sys) {
  std::vector<KernelPort> ports;
  for (const std::string& name : sys.list_dir(kProc)) {
    if (name.rfind("parport", 0) != 0) continue;
    KernelPort p{name, -1};
    std::string text;
    if (sys.read_file(std::string(kProc) + "/" + name + "/base-addr", text)) {
      char* end = nullptr;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (end != text.c_str()) p.base = v;
    }
    ports.push_back(p);
  }
  return ports;
}

// Whether the device may be opened, with the remedy when it may not.
std::string device_access(ParportSys& sys, const std::string& device) {
  const int fd = sys.open(device);
  if (fd >= 0) {
    sys.close(fd);
    const std::string group = sys.group_of(device);
    return group.empty() ? trf("%s: можно открыть", device.c_str())
                         : trf("%s: можно открыть (группа %s)", device.c_str(), group.c_str());
  }
  if (fd == -ENOENT)
    return trf("%s не существует: загрузите драйвер устройства параллельного порта: sudo modprobe ppdev", device.c_str());
  if (fd == -EACCES || fd == -EPERM) {
    std::string group = sys.group_of(device);
    if (group.empty()) group = "lp";
    return trf("нет прав доступа к %s: устройство принадлежит группе %s; добавьте себя в неё: sudo usermod -aG %s "
               "$USER (затем войдите в систему заново)",
               device.c_str(), group.c_str(), group.c_str());
  }
  return trf("не удаётся открыть %s: %s", device.c_str(), sys_error(-fd).c_str());
}

// The drivers registered on the port and the one that holds it now.
std::string holders(ParportSys& sys, const std::string& name) {
  const std::string dir = std::string(kProc) + "/" + name + "/devices";
  std::string drivers;
  for (const std::string& d : sys.list_dir(dir))
    if (d != "active") drivers += (drivers.empty() ? "" : ", ") + d;
  std::string active;
  if (!sys.read_file(dir + "/active", active)) active = "";
  active = trim_end(active);
  const std::string line =
      drivers.empty() ? trf("%s: драйверов нет; ", name.c_str()) : trf("%s: драйверы %s; ", name.c_str(), drivers.c_str());
  if (active.empty() || active == "none") return line + tr("порт никем не занят (свободен для ppdev)");
  if (active.rfind("ppdev", 0) == 0)
    return line + trf("порт занят: %s (ppdev: возможно, его захватила другая программа)", active.c_str());
  return line + trf("порт занят: %s: выгрузите драйвер принтера: sudo rmmod lp (и закройте ему путь строкой blacklist "
                    "в /etc/modprobe.d)",
                    active.c_str());
}

}  // namespace

std::vector<std::string> parport_survey(ParportSys& sys, uint16_t base, const std::string& device) {
  std::vector<std::string> lines;
  const std::vector<KernelPort> ports = kernel_ports(sys);
  const std::string named = device.empty() ? "" : device.substr(device.rfind('/') == std::string::npos ? 0 : device.rfind('/') + 1);
  if (ports.empty())
    lines.push_back(trf("в ядре нет параллельного порта (%s пуст): загрузите его драйвер: sudo modprobe parport_pc, "
                        "затем драйвер устройства: sudo modprobe ppdev",
                        kProc));
  for (const KernelPort& p : ports) {
    std::string line = p.base >= 0 ? trf("%s: адрес %s", p.name.c_str(), base_hex(static_cast<unsigned>(p.base)).c_str())
                                   : trf("%s: адрес неизвестен", p.name.c_str());
    const std::string key = lpt_key(p.base);
    line += key.empty() ? trf(" (адрес нестандартный: укажите порт как PARPORT=/dev/%s)", p.name.c_str()) : " (" + key + ")";
    if (device.empty() ? p.base == base : p.name == named) line += tr(", он и указан в конфигурации");
    lines.push_back(line);
    lines.push_back("  " + device_access(sys, "/dev/" + p.name));
    lines.push_back("  " + holders(sys, p.name));
  }
  // ppdev devices of no port the kernel lists (rare: a stale node).
  for (const std::string& d : sys.list_dir("/dev")) {
    if (d.rfind("parport", 0) != 0) continue;
    bool listed = false;
    for (const KernelPort& p : ports) listed = listed || p.name == d;
    if (!listed) lines.push_back(trf("/dev/%s: устройство без порта ядра", d.c_str()));
  }
  std::string legacy = tr("стандартные адреса:");
  for (int i = 0; i < 3; ++i) {
    std::string who = tr("нет порта ядра");
    for (const KernelPort& p : ports)
      if (p.base == kLegacy[i]) who = p.name;
    legacy += std::string(i == 0 ? " " : "; ") + base_hex(kLegacy[i]) + " (LPT_PORT=" + std::to_string(i + 1) + ") " + who;
  }
  lines.push_back(legacy);

  std::string rule;
  for (const char* path : {"/etc/udev/rules.d/60-pelk.rules", "/usr/lib/udev/rules.d/60-pelk.rules",
                           "/lib/udev/rules.d/60-pelk.rules", "/usr/local/lib/udev/rules.d/60-pelk.rules"}) {
    std::string text;
    if (rule.empty() && sys.read_file(path, text)) rule = path;
  }
  lines.push_back(rule.empty() ? tr("правило udev 60-pelk.rules: не установлено; без него у устройств остаётся группа, "
                                    "данная системой: скопируйте dist/60-pelk.rules в /etc/udev/rules.d/, затем: sudo "
                                    "udevadm control --reload && sudo udevadm trigger")
                               : trf("правило udev: %s (отдаёт устройства группе lp)", rule.c_str()));

  const std::string hex = base_hex(base);
  if (!device.empty()) {
    lines.push_back(trf("в конфигурации указаны адрес %s и устройство %s", hex.c_str(), device.c_str()));
  } else {
    std::string at;
    for (const KernelPort& p : ports)
      if (p.base == base && at.empty()) at = p.name;
    lines.push_back(at.empty() ? trf("в конфигурации указан адрес %s: его нет ни у одного порта ядра; тогда программа "
                                     "обращается к трём регистрам напрямую, что разрешено только root (или выберите "
                                     "порт из списка выше: LPT_PORT= или PARPORT=)",
                                     hex.c_str())
                               : trf("в конфигурации указан адрес %s: %s, устройство /dev/%s", hex.c_str(), at.c_str(),
                                     at.c_str()));
  }
  return lines;
}
