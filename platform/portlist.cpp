#include "platform/portlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    std::string group = sys.group_of(device);
    return device + ": may be opened" + (group.empty() ? "" : " (group " + group + ")");
  }
  if (fd == -ENOENT) return device + " does not exist: load the parallel-port device driver with: sudo modprobe ppdev";
  if (fd == -EACCES || fd == -EPERM) {
    std::string group = sys.group_of(device);
    if (group.empty()) group = "lp";
    return "permission denied on " + device + ": it belongs to the group " + group +
           "; join it with: sudo usermod -aG " + group + " $USER (then log in again)";
  }
  return "cannot open " + device + ": " + std::strerror(-fd);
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
  std::string line = name + ": drivers " + (drivers.empty() ? "none" : drivers) + "; ";
  if (active.empty() || active == "none") return line + "held by none (free for ppdev)";
  line += "held by " + active;
  if (active.rfind("ppdev", 0) == 0) return line + " (ppdev: another program may have it claimed)";
  return line + ": unload the printer driver with: sudo rmmod lp (and keep it out with a blacklist line in /etc/modprobe.d)";
}

}  // namespace

std::vector<std::string> parport_survey(ParportSys& sys, uint16_t base, const std::string& device) {
  std::vector<std::string> lines;
  const std::vector<KernelPort> ports = kernel_ports(sys);
  const std::string named = device.empty() ? "" : device.substr(device.rfind('/') == std::string::npos ? 0 : device.rfind('/') + 1);
  if (ports.empty())
    lines.push_back(std::string("no parallel port of the kernel (") + kProc +
                    " lists none): load its driver with: sudo modprobe parport_pc, then the device driver with: sudo modprobe ppdev");
  for (const KernelPort& p : ports) {
    std::string line = p.name + ": base " + (p.base >= 0 ? base_hex(static_cast<unsigned>(p.base)) : std::string("unknown"));
    const std::string key = lpt_key(p.base);
    line += key.empty() ? " (not a legacy base: name it with PARPORT=/dev/" + p.name + ")" : " (" + key + ")";
    if (device.empty() ? p.base == base : p.name == named) line += ", the one the configuration names";
    lines.push_back(line);
    lines.push_back("  " + device_access(sys, "/dev/" + p.name));
    lines.push_back("  " + holders(sys, p.name));
  }
  // ppdev devices of no port the kernel lists (rare: a stale node).
  for (const std::string& d : sys.list_dir("/dev")) {
    if (d.rfind("parport", 0) != 0) continue;
    bool listed = false;
    for (const KernelPort& p : ports) listed = listed || p.name == d;
    if (!listed) lines.push_back("/dev/" + d + ": a device without a port of the kernel");
  }
  std::string legacy = "legacy bases:";
  for (int i = 0; i < 3; ++i) {
    std::string who = "no port of the kernel";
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
  lines.push_back(rule.empty() ? "udev rule 60-pelk.rules: not installed; without it the devices keep the system's "
                                 "group: copy dist/60-pelk.rules to /etc/udev/rules.d/, then: sudo udevadm control "
                                 "--reload && sudo udevadm trigger"
                               : "udev rule: " + rule + " (gives the devices to the group lp)");

  std::string conf = "the configuration names base " + base_hex(base);
  if (!device.empty()) {
    conf += " and the device " + device;
  } else {
    std::string at;
    for (const KernelPort& p : ports)
      if (p.base == base && at.empty()) at = p.name;
    conf += at.empty() ? ": no port of the kernel has it; the program then tries the three registers directly, "
                         "which only root may (or choose a port above with LPT_PORT= or PARPORT=)"
                       : ": " + at + ", device /dev/" + at;
  }
  lines.push_back(conf);
  return lines;
}
