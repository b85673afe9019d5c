// SPDX-License-Identifier: GPL-2.0-or-later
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
#include "support/fake_kernel.h"
#include "support/run.h"

using testing_support::Sandbox;
using testing_support::FakeKernel;
using testing_support::TestHost;

namespace {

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
       "нет параллельного порта по адресу 0x378: в ядре есть parport0 по адресу 0x3BC, parport1 по адресу 0xD010"},
      {"no port at all", [](FakeKernel&) {}, "sudo modprobe parport_pc"},
      {"ppdev not loaded", [](FakeKernel& k) { k.port(0, 0x378); }, "sudo modprobe ppdev"},
      {"permission denied",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = -EACCES; k.group = "lp"; },
       "нет прав доступа к /dev/parport0: устройство принадлежит группе lp; добавьте себя в неё: sudo usermod -aG lp "
       "$USER"},
      {"held by the printer driver",
       [](FakeKernel& k) {
         k.port(0, 0x378);
         k.open_result["/dev/parport0"] = 4;
         k.claim_result = -ENXIO;
         k.files["/proc/sys/dev/parport/parport0/devices/active"] = "lp\n";
       },
       "/dev/parport0 занято другим драйвером (lp): выгрузите драйвер принтера: sudo rmmod lp"},
      {"claim never comes",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = 4; k.claim_result = -ETIMEDOUT; },
       "/dev/parport0 не освободилось за 2 с: его держит другая программа"},
      {"exclusive mode refused",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = 4; k.excl_result = -EINVAL; },
       "ошибка ioctl PPEXCL на /dev/parport0: Недопустимый аргумент"},
      {"device busy (EBUSY, in the run's language)",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = 4; k.excl_result = -EBUSY; },
       "ошибка ioctl PPEXCL на /dev/parport0: Устройство или ресурс занято"},
      {"device busy at the open",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = -EBUSY; },
       "не удаётся открыть /dev/parport0: Устройство или ресурс занято"},
      {"claim fails otherwise",
       [](FakeKernel& k) { k.port(0, 0x378); k.open_result["/dev/parport0"] = 4; k.claim_result = -EIO; },
       "ошибка ioctl PPCLAIM на /dev/parport0: Ошибка ввода/вывода"},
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
