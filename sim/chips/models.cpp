#include "sim/chip.h"

namespace sim {

// No chip has a pin-level model yet: every socket behaves as empty.
std::unique_ptr<Chip> make_chip(ChipState&, const Faults&) { return nullptr; }

}  // namespace sim
