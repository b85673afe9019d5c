// SPDX-License-Identifier: GPL-2.0-or-later
#include "chipops/fusenames.h"

#include <array>

#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/lang.h"
#include "platform/note.h"

namespace {

struct fusebit {
  uint8_t mask;
  const char* name;
};

// Highest bit first, as the datasheets list them.
constexpr std::array<fusebit, 2> at90s_bits{{{0x20, "SPIEN"}, {0x01, "FSTRT"}}};
constexpr std::array<fusebit, 2> at90s1200_bits{{{0x20, "SPIEN"}, {0x01, "RCEN"}}};
constexpr std::array<fusebit, 4> mega_bits{{{0x20, "SPIEN"}, {0x08, "EESAVE"}, {0x02, "SUT1"}, {0x01, "SUT0"}}};

template <size_t N>
std::string names(const std::array<fusebit, N>& bits, uint8_t v) {
  std::string s;
  for (const fusebit& f : bits)
    if (v & f.mask) s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s.empty() ? tr("нет") : s;
}

}  // namespace

std::string fuse_names(bool fwrite, uint8_t fuseb) {
  switch (family_of(b.device)) {
    case family::at90s:
      if (b.serial) return "";
      return b.device == device::at90s1200 ? names(at90s1200_bits, fuseb) : names(at90s_bits, fuseb);
    case family::mega:
      if (fwrite && b.serial) {
        std::string s = names(mega_bits, fuseb & 0x0B);
        if (fuseb & 0x20) s += tr(" (SPIEN в последовательном режиме не программируется)");
        return s;
      }
      return names(mega_bits, fuseb);
    case family::at89s8252:
      // Bit 0 goes to the chip as it is: 0 programs the serial programming fuse.
      if (b.serial) return "";
      return fuseb & 0x01 ? tr("нет (последовательное программирование запрещено)")
                          : tr("бит FUSE последовательного программирования (последовательное программирование разрешено)");
    default:
      return "";
  }
}

void fuse_note(bool fwrite, uint8_t fuseb) {
  if (b.device == device::dbavr) {
    // The byte as the datasheets write it, and the bits the safe mode watches.
    const partmem* m = dbpart == nullptr ? nullptr
                       : b.fusemem == 'h' ? dbpart->mem("hfuse")
                       : b.fusemem == 'e' ? dbpart->mem("efuse")
                       : dbpart->mem("lfuse") != nullptr ? dbpart->mem("lfuse")
                                                         : dbpart->mem("fuse");
    const std::string name = m != nullptr ? m->name : "fuse";
    const std::string bits = dbavr_fuse_bits(b.fusemem, fuseb);
    if (bits.empty())
      note(trf("байт %s = 0x%02X (%d)", name.c_str(), fuseb, fuseb));
    else
      note(trf("байт %s = 0x%02X (%d): %s (0 - запрограммирован)", name.c_str(), fuseb, fuseb, bits.c_str()));
    return;
  }
  const std::string s = fuse_names(fwrite, fuseb);
  if (s.empty()) return;
  note(trf("значение FUSE: 0x%02X (%d)", fuseb, fuseb));
  note(trf("запрограммированы биты FUSE: %s", s.c_str()));
}
