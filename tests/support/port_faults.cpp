// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/port_faults.h"

namespace testing_support {

namespace {
constexpr uint8_t kInit = 0x04;     // control bit 2, not inverted at the pin
constexpr uint8_t kSupplyOff = 0x40;  // command-latch bit 6
}  // namespace

void PortFaults::port_open(uint16_t base, const std::string& device) {
  base_ = base;
  inner_.port_open(base, device);
}

const PortFault* PortFaults::find(PortFault::Kind kind, uint64_t index) const {
  for (const PortFault& f : faults_)
    if (f.kind == kind && f.index == index) return &f;
  return nullptr;
}

// One more command-latch load, made as the signal layer makes one: the lines, a rising
// INIT, then INIT and the data register back as the program left them.
void PortFaults::load_through(uint8_t value) {
  const uint16_t data = base_, control = static_cast<uint16_t>(base_ + 2);
  const bool init_high = control_ & kInit;
  inner_.port_write(data, value);
  if (init_high) inner_.port_write(control, control_ & ~kInit);
  inner_.port_write(control, control_ | kInit);
  if (!init_high) inner_.port_write(control, control_);
  inner_.port_write(data, data_);
}

void PortFaults::after(uint64_t access) {
  if (find(PortFault::Kind::extra_read, access) != nullptr) inner_.port_read(static_cast<uint16_t>(base_ + 1));
}

void PortFaults::port_write(uint16_t addr, uint8_t value) {
  const uint64_t n = accesses_++;
  bool load = false;
  if (addr == base_) {
    data_ = value;
    data_access_ = n;
  }
  if (addr == base_ + 2) {
    load = !(control_ & kInit) && (value & kInit);
    control_ = value;
  }
  const uint64_t number = loads_.size();
  if (load) {
    loads_.push_back(StreamLoad{data_, n, data_access_});
    last_load_ = data_;
  }
  if (find(PortFault::Kind::drop_access, n) != nullptr) return;
  const PortFault* other = load ? find(PortFault::Kind::load_value, number) : nullptr;
  if (other != nullptr) {
    inner_.port_write(base_, other->value);
    inner_.port_write(addr, value);
    inner_.port_write(base_, data_);
  } else {
    inner_.port_write(addr, value);
  }
  if (load && find(PortFault::Kind::extra_load, number) != nullptr) {
    inner_.port_write(addr, value & ~kInit);
    inner_.port_write(addr, value);
  }
  after(n);
}

uint8_t PortFaults::port_read(uint16_t addr) {
  const uint64_t n = accesses_++;
  // A read that never reaches the port sees the undriven status lines.
  const uint8_t v = find(PortFault::Kind::drop_access, n) != nullptr ? 0xFF : inner_.port_read(addr);
  after(n);
  return v;
}

void PortFaults::wait_ms(unsigned ms) {
  const uint64_t number = waits_.size();
  waits_.push_back(StreamWait{ms, accesses_});
  if (find(PortFault::Kind::supply_off, number) != nullptr) load_through(last_load_ | kSupplyOff);
  const PortFault* f = find(PortFault::Kind::wait_ms, number);
  inner_.wait_ms(f != nullptr ? f->ms : ms);
}

}  // namespace testing_support
