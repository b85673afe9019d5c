// SPDX-License-Identifier: GPL-2.0-or-later
// A port stream altered between the program and the virtual board: the faults a wrong
// sequence, a broken cable or a supply dip would make, one access, load or wait at a
// time. It also records what the program itself did (its command-latch loads and its
// waits), so that a clean run shows where a fault can be aimed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

// What the program made, numbered from 0 each.
struct StreamLoad {
  uint8_t value;    // the command-latch value the rising INIT takes
  uint64_t access;  // the access that raises INIT (accesses numbered from 0)
  uint64_t data_access;  // the last write of the data register before it
};
struct StreamWait {
  unsigned ms;
  uint64_t access;  // the number of accesses made before it
};

struct PortFault {
  enum class Kind : uint8_t {
    drop_access,  // `index` (an access number) never reaches the board
    load_value,   // the load number `index` takes `value` instead of the program's
    wait_ms,      // the wait number `index` lasts `ms`
    extra_read,   // one more status read after access `index`
    extra_load,   // the load number `index` is made twice, the lines unchanged
    supply_off,   // the supply is switched off just before the wait number `index`
  };
  Kind kind;
  uint64_t index;
  uint8_t value = 0;
  unsigned ms = 0;
};

class PortFaults : public PlatformForward {
 public:
  PortFaults(Platform& inner, std::vector<PortFault> faults) : PlatformForward(inner), faults_(std::move(faults)) {}

  void port_open(uint16_t base, const std::string& device) override;
  void port_write(uint16_t addr, uint8_t value) override;
  uint8_t port_read(uint16_t addr) override;
  void wait_ms(unsigned ms) override;

  const std::vector<StreamLoad>& loads() const { return loads_; }
  const std::vector<StreamWait>& waits() const { return waits_; }

 private:
  const PortFault* find(PortFault::Kind kind, uint64_t index) const;
  void after(uint64_t access);
  void load_through(uint8_t value);  // a whole command-latch load on the board

  std::vector<PortFault> faults_;
  std::vector<StreamLoad> loads_;
  std::vector<StreamWait> waits_;
  uint16_t base_ = 0;
  uint8_t data_ = 0, control_ = 0;  // the registers as the program set them
  uint64_t data_access_ = 0;        // the program's last write of the data register
  uint8_t last_load_ = 0;           // what the program last loaded
  uint64_t accesses_ = 0;
};

}  // namespace testing_support
