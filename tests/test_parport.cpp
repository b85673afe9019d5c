// The hardware port backend against a played kernel: discovery, claim, accesses, errors.
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "driver/mainflow.h"
#include "platform/exit.h"
#include "platform/parport.h"
#include "support/run.h"

using testing_support::Sandbox;
using testing_support::TestHost;

namespace {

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

struct Outcome {
  int code = -1;
  std::string err;
};

// Opens the port at `base`, then makes a write of each register and a status read.
Outcome open_and_touch(FakeKernel& k, uint16_t base, const std::string& device = "") {
  TestHost host;
  Outcome o;
  {
    HardwarePort port(host, k);
    try {
      port.port_open(base, device);
      port.port_write(base, 0x40);
      port.port_write(base + 2, 0x0B);
      EXPECT_EQ(port.port_read(base + 1), k.status);
      port.port_write(base + 5, 0x12);  // never any other address
      port.port_close();
    } catch (const ProgramEnd& e) {
      o.code = e.code;
    }
  }
  o.err = host.err;
  return o;
}

TEST(Parport, FindsTheDeviceWithTheBaseClaimsItAndReleasesIt) {
  FakeKernel k;
  k.port(0, 0x3BC);
  k.port(1, 0x378);
  k.open_result["/dev/parport1"] = 7;
  Outcome o = open_and_touch(k, 0x378);
  EXPECT_EQ(o.code, -1) << o.err;
  const std::vector<std::string> expect{"open /dev/parport1", "PPEXCL 7",  "PPCLAIM 7 2000", "PPWDATA 40",
                                        "PPWCONTROL 0b",     "PPRSTATUS", "PPRELEASE",      "close 7"};
  EXPECT_EQ(k.calls, expect);
}

TEST(Parport, ParportLineNamesTheDeviceDirectly) {
  FakeKernel k;
  k.port(0, 0xD010);
  k.open_result["/dev/parport0"] = 3;
  Outcome o = open_and_touch(k, 0x278, "/dev/parport0");
  EXPECT_EQ(o.code, -1) << o.err;
  EXPECT_EQ(k.calls.front(), "open /dev/parport0");
  EXPECT_EQ(k.calls.back(), "close 3");
}

TEST(Parport, DirectAccessWhenNoKernelPortHasTheBase) {
  FakeKernel k;
  k.ioperm_result = 0;
  Outcome o = open_and_touch(k, 0x278);
  EXPECT_EQ(o.code, -1) << o.err;
  const std::vector<std::string> expect{"ioperm 278 3", "outb 278 40", "outb 27a 0b", "inb 279"};
  EXPECT_EQ(k.calls, expect);
}

TEST(Parport, EachFailureIsOneLineWithItsRemedyAndNoPortAccess) {
  struct Case {
    const char* name;
    void (*setup)(FakeKernel&);
    const char* says;
  };
  const Case cases[] = {
      {"no port at that base",
       [](FakeKernel& k) { k.port(0, 0x3BC); k.port(1, 0xD010); },
       "no parallel port at 0x378: the kernel has parport0 at 0x3BC, parport1 at 0xD010"},
      {"no port at all", [](FakeKernel&) {}, "sudo modprobe parport_pc"},
      {"ppdev not loaded", [](FakeKernel& k) { k.port(0, 0x378); }, "sudo modprobe ppdev"},
      {"permission denied",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = -EACCES; k.group = "lp"; },
       "permission denied on /dev/parport0: it belongs to the group lp; join it with: sudo usermod -aG lp $USER"},
      {"held by the printer driver",
       [](FakeKernel& k) {
         k.port(0, 0x378);
         k.open_result["/dev/parport0"] = 4;
         k.claim_result = -ENXIO;
         k.files["/proc/sys/dev/parport/parport0/devices/active"] = "lp\n";
       },
       "/dev/parport0 is in use by another driver (lp): unload the printer driver with: sudo rmmod lp"},
      {"claim never comes",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = 4; k.claim_result = -ETIMEDOUT; },
       "did not become free within 2 s"},
      {"exclusive mode refused",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = 4; k.excl_result = -EINVAL; },
       "ioctl PPEXCL on /dev/parport0 failed: Invalid argument"},
      {"claim fails otherwise",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = 4; k.claim_result = -EIO; },
       "ioctl PPCLAIM on /dev/parport0 failed: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel k;
    c.setup(k);
    Outcome o = open_and_touch(k, 0x378);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    for (const std::string& call : k.calls) {
      EXPECT_EQ(call.find("PPW"), std::string::npos) << call;
      EXPECT_EQ(call.find("outb"), std::string::npos) << call;
    }
    // A device opened before the failure is released and closed.
    if (k.open_result.count("/dev/parport0") && k.open_result["/dev/parport0"] >= 0) {
      EXPECT_EQ(k.calls.back(), "close 4");
    }
  }
}

TEST(Parport, WholeRunClaimsBeforeTheStartResetAndReleasesAfterTheHandler) {
  Sandbox sb;
  sb.ini("LPT_PORT=1\nparport=/dev/parPort7  \n");  // the key in any case, the device as written
  FakeKernel k;
  k.open_result["/dev/parPort7"] = 9;
  TestHost host;
  host.exe = sb.path("pelk");
  HardwarePort port(host, k);
  EXPECT_EQ(pelk_run({host.exe, "at90s2313", "fw.bin", "p", "x"}, port), 1);
  ASSERT_GE(k.calls.size(), 4u);
  EXPECT_EQ(k.calls[0], "open /dev/parPort7");
  EXPECT_EQ(k.calls[2], "PPCLAIM 9 2000");
  EXPECT_EQ(k.calls[3], "PPWDATA 00");  // the start reset follows the claim at once
  EXPECT_EQ(k.calls[k.calls.size() - 3], "PPWDATA 00");  // the handler's last write
  EXPECT_EQ(k.calls[k.calls.size() - 2], "PPRELEASE");
  EXPECT_EQ(k.calls.back(), "close 9");
  for (const std::string& call : k.calls)
    if (call.rfind("PPWCONTROL", 0) == 0) {
      EXPECT_LE(std::stoi(call.substr(11), nullptr, 16), 0x0F) << call;
    }
  EXPECT_NE(testing_support::from_cp866(host.out_raw).find("lpt1  "), std::string::npos);
}

// Drives whatever is plugged into the named port: only on request.
TEST(Parport, RealDeviceWhenNamed) {
  const char* dev = std::getenv("PELK_TEST_PARPORT");
  if (dev == nullptr || *dev == '\0') GTEST_SKIP() << "set PELK_TEST_PARPORT=/dev/parportN to run";
  TestHost host;
  HardwarePort port(host, linux_parport_sys());
  try {
    port.port_open(0x378, dev);
    port.port_write(0x37A, 0x0B);
    port.port_read(0x379);
    port.port_close();
  } catch (const ProgramEnd& e) {
    FAIL() << host.err;
  }
}

}  // namespace
