// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/sim_pins.h"

#include <stdexcept>

namespace sim_pins {

Bench::Bench(const std::string& type, sim::Faults faults) : faults_(std::move(faults)) {
  const sim::ChipType* ct = sim::find_chip_type(type);
  if (ct == nullptr) throw std::invalid_argument("no chip " + type);
  state.type = type;
  state.flash.assign(ct->flash, 0xFF);
  state.eeprom.assign(ct->eeprom, 0xFF);
  state.lockbits = sim::lockbits_for_level(ct->family, 1);
  state.fuse = ct->fuse_shipped;
  state.signature = ct->signature;
  out.cmd = kSupplyOff;  // every run starts unpowered
  restart();
}

void Bench::restart() {
  chip_ = sim::make_chip(state, faults_);
  if (chip_ == nullptr) throw std::invalid_argument("no model of " + state.type);
  chip_->bind(&log, &changes);
  apply();
}

void Bench::apply() {
  ++changes;
  chip_->drive(out, t);
  t += step;
}

void Bench::cmd(uint8_t v) {
  out.cmd = v;
  apply();
}

void Bench::addr(uint16_t v) {
  out.addr = v;
  apply();
}

void Bench::data(uint8_t v) {
  out.data = v;
  out.data_drive = true;
  apply();
}

void Bench::release() {
  out.data_drive = false;
  apply();
}

uint8_t Bench::bus() {
  const sim::Inputs in = sense();
  const uint8_t latch = out.data_drive ? out.data : 0xFF;
  return static_cast<uint8_t>((in.bus & in.bus_en) | (latch & ~in.bus_en));
}

uint8_t spi(Bench& b, uint8_t base, uint8_t byte, uint64_t half) {
  const uint64_t step = b.step;
  b.step = 0;
  uint8_t in = 0;
  for (int i = 7; i >= 0; --i) {
    const uint8_t line = static_cast<uint8_t>((base & ~(kSck | kMosi)) | (((byte >> i) & 1) ? kMosi : 0));
    b.cmd(line);
    b.wait(half);
    b.cmd(line | kSck);
    b.wait(half);
    in = static_cast<uint8_t>(in << 1 | (b.miso() ? 1 : 0));
  }
  b.cmd(base & ~(kSck | kMosi));
  b.wait(half);
  b.step = step;
  return in;
}

}  // namespace sim_pins
