// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux kernel's parallel-port interfaces played for the hardware port backend:
// procfs, the ppdev devices and their ioctls, direct register access; every call logged.
#pragma once

#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/parport.h"

namespace testing_support {

class FakeKernel : public ParportSys {
 public:
  std::map<std::string, std::string> files;             // procfs contents
  std::map<std::string, std::vector<std::string>> dirs;  // folder listings
  std::map<std::string, int> open_result;                // device -> fd or -errno
  std::string group = "lp";
  int excl_result = 0, claim_result = 0, ioperm_result = -EPERM;
  uint8_t status = 0x7F;
  std::vector<std::string> calls;

  void port(int n, unsigned base) {
    const std::string name = "parport" + std::to_string(n);
    dirs["/proc/sys/dev/parport"].push_back(name);
    files["/proc/sys/dev/parport/" + name + "/base-addr"] = std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n";
  }

  bool read_file(const std::string& path, std::string& text) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  }
  std::vector<std::string> list_dir(const std::string& path) override {
    auto it = dirs.find(path);
    return it == dirs.end() ? std::vector<std::string>{} : it->second;
  }
  std::string group_of(const std::string&) override { return group; }
  int open(const std::string& path) override {
    calls.push_back("open " + path);
    auto it = open_result.find(path);
    return it == open_result.end() ? -ENOENT : it->second;
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    const auto v = arg ? *static_cast<unsigned char*>(arg) : 0;
    char buf[64];
    switch (request) {
      case PPEXCL: calls.push_back("PPEXCL " + std::to_string(fd)); return excl_result;
      case PPRELEASE: calls.push_back("PPRELEASE"); return 0;
      case PPWDATA: std::snprintf(buf, sizeof buf, "PPWDATA %02x", v); break;
      case PPWCONTROL: std::snprintf(buf, sizeof buf, "PPWCONTROL %02x", v); break;
      case PPRSTATUS:
        *static_cast<unsigned char*>(arg) = status;
        std::snprintf(buf, sizeof buf, "PPRSTATUS");
        break;
      default: std::snprintf(buf, sizeof buf, "ioctl %lx", request);
    }
    calls.push_back(buf);
    return 0;
  }
  void close(int fd) override { calls.push_back("close " + std::to_string(fd)); }
  int claim(int fd, unsigned timeout_ms) override {
    calls.push_back("PPCLAIM " + std::to_string(fd) + " " + std::to_string(timeout_ms));
    return claim_result;
  }
  int ioperm(uint16_t from, unsigned count) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ioperm %x %u", from, count);
    calls.push_back(buf);
    return ioperm_result;
  }
  void outb(uint16_t addr, uint8_t value) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "outb %x %02x", addr, value);
    calls.push_back(buf);
  }
  uint8_t inb(uint16_t addr) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "inb %x", addr);
    calls.push_back(buf);
    return status;
  }
};

}  // namespace testing_support
