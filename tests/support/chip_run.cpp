#include "support/chip_run.h"

#include <filesystem>

#include "sim/chip.h"
#include "sim/chipdb.h"

namespace chip_run {

std::string execution(const testing_support::RunResult& r) {
  const std::string mark = "исполнение:\r\n";
  const size_t at = r.out.find(mark);
  return at == std::string::npos ? "" : r.out.substr(at + mark.size());
}

std::vector<std::string> tokens(const testing_support::RunResult& r) { return chip_trace::parse(r.trace); }

namespace {

// Power-down lengths in tokens, by chip.
size_t down_length(const std::string& chip) {
  if (chip.rfind("at89c", 0) == 0 && chip.size() == 9) return 7;  // at89c1051/2051/4051
  if (chip.rfind("at89", 0) == 0) return 5;  // cm 20, stb+, sea 0000, cm 00, reset powerdown
  return 8;                                                          // AVR
}

}  // namespace

std::vector<std::string> operations(const testing_support::RunResult& r, const std::string& chip) {
  const std::vector<std::string> t = tokens(r);
  size_t a = 0;
  while (a < t.size() && t[a] != "T 10") ++a;
  const size_t z = t.size() - down_length(chip);
  if (a >= z) return {};
  return std::vector<std::string>(t.begin() + static_cast<long>(a) + 1, t.begin() + static_cast<long>(z));
}

bool has_model(const std::string& type) {
  const sim::ChipType* t = sim::find_chip_type(type);
  if (t == nullptr) return false;
  sim::ChipState state;
  state.type = type;
  state.flash.assign(t->flash, 0xFF);
  state.eeprom.assign(t->eeprom, 0xFF);
  state.fuse = t->fuse_shipped;
  state.signature = t->signature;
  sim::Faults faults;
  return sim::make_chip(state, faults) != nullptr;
}

void socket_file(const testing_support::Sandbox& sb, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(sb.path("socket"));
  sb.write("socket/" + name, bytes);
}

std::string image(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  if (n > 0 && s.find_first_not_of('\xFF') == std::string::npos) s[0] = 0x00;
  return s;
}

}  // namespace chip_run
