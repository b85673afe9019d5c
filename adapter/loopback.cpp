#include "adapter/loopback.h"

#include <cstdio>

#include "adapter/lpt.h"
#include "platform/exit.h"
#include "platform/io.h"

bool preflight = false;

namespace {

// Walking ones, walking zeros, the alternating bytes, all low and all high: every line
// is seen high and low against every other, so each line has its own pattern of levels.
constexpr std::array<uint8_t, 20> patterns{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFE, 0xFD,
                                           0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0x55, 0xAA, 0x00, 0xFF};
constexpr int npat = static_cast<int>(patterns.size());
constexpr uint32_t all_high = (1u << npat) - 1;

// The status inputs, by their status-register bit.
constexpr int busy = 7, error = 3;
const char* input_name(int bit) {
  switch (bit) {
    case 7: return "BUSY (pin 11)";
    case 6: return "ACK (pin 10)";
    case 5: return "PAPER END (pin 12)";
    case 4: return "SELECT (pin 13)";
    default: return "ERROR (pin 15)";
  }
}

// The levels data-bus line k takes over the patterns, one bit per pattern.
uint32_t line_levels(int k) {
  uint32_t v = 0;
  for (int i = 0; i < npat; ++i)
    if (patterns[static_cast<size_t>(i)] & (1u << k)) v |= 1u << i;
  return v;
}

// The input that shows data-bus line k, and the half (0: SELECT IN high, lines 7-4).
int input_of(int k) { return k >= 4 ? k : k + 4; }
int half_of(int k) { return k >= 4 ? 0 : 1; }

// What input `bit` shows in half `h` on a sound adapter with an empty socket: its
// data-bus line, or for ERROR the high level of an undriven line.
uint32_t expected(int bit, int h) { return bit == error ? all_high : line_levels(bit - 4 * h); }

std::string hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

std::string line_name(int k) { return "data bus line " + std::to_string(k); }

}  // namespace

std::string loop_item_name(int i) {
  if (i == loop_select) return "SELECT IN selection of the halves (pin 17)";
  if (i == loop_error) return "ERROR (pin 15), high with the socket empty";
  return line_name(i) + " (read back on " + input_name(input_of(i)) + ", SELECT IN " +
         (half_of(i) == 0 ? "high)" : "low)");
}

void loopback(loopreport& r) {
  r = loopreport{};
  // Each pattern goes into the data latch (STROBE high, then low; the latch drives the
  // bus while STROBE is low) and both halves are read as lptin reads them. Only STROBE
  // and SELECT IN move: AUTOFEED and INIT keep their levels, so the address and
  // command latches take nothing.
  std::array<uint8_t, npat> s1{}, s2{};
  for (int i = 0; i < npat; ++i) {
    lptout(patterns[static_cast<size_t>(i)]);
    strobe();
    setsel(true);  // high half
    settle(4);
    s1[static_cast<size_t>(i)] = port_in(static_cast<uint16_t>(lptvar.por + 1));
    setsel(false);  // low half
    settle(6);
    s2[static_cast<size_t>(i)] = port_in(static_cast<uint16_t>(lptvar.por + 1));
    setsel(true);
  }
  // The data latch back at 0, as the adapter reset leaves it.
  lptout(0x00);
  strobe();

  // levels[bit][half]: the pin level of each status input over the patterns.
  std::array<std::array<uint32_t, 2>, 8> levels{};
  bool differ = false;
  for (int i = 0; i < npat; ++i) {
    const uint8_t pins[2] = {static_cast<uint8_t>(s1[static_cast<size_t>(i)] ^ 0x80),
                             static_cast<uint8_t>(s2[static_cast<size_t>(i)] ^ 0x80)};
    for (int h = 0; h < 2; ++h)
      for (int bit = error; bit <= busy; ++bit)
        if (pins[h] & (1u << bit)) levels[static_cast<size_t>(bit)][static_cast<size_t>(h)] |= 1u << i;
    differ = differ || (s1[static_cast<size_t>(i)] & 0xF8) != (s1[0] & 0xF8) || (s2[static_cast<size_t>(i)] & 0xF8) != (s1[0] & 0xF8);
  }
  auto lv = [&](int bit, int h) { return levels[static_cast<size_t>(bit)][static_cast<size_t>(h)]; };
  auto fail = [&](int item, const std::string& text) {
    r.ok[static_cast<size_t>(item)] = false;
    r.faults.push_back(text);
  };

  if (!differ) {
    // Every read the same: nothing on the port drives an input.
    const uint8_t pins = static_cast<uint8_t>((s1[0] ^ 0x80) & 0xF8);
    std::string how = pins == 0xF8   ? "all five inputs high, as a port with nothing on it reads: check the cable, "
                                       "the adapter, and that LPT_PORT= (or PARPORT=) names the port it is on"
                      : pins == 0x00 ? "all five inputs low, as an adapter without its supply holds them: check "
                                       "the adapter's power supply and its cable"
                                     : "status " + hex(s1[0] & 0xF8) + ": check the cable, the adapter's supply and the port";
    r.faults.push_back("no adapter answers: every status read is the same (" + how + ")");
    return;
  }
  r.answers = true;
  r.ok.fill(true);

  // The SELECT IN selection: both halves read alike on every input.
  bool same = true, moving = false;
  for (int bit = 4; bit <= busy; ++bit) {
    same = same && lv(bit, 0) == lv(bit, 1);
    moving = moving || (lv(bit, 0) != 0 && lv(bit, 0) != all_high);
  }
  if (same && moving) {
    const bool upper = lv(busy, 0) == line_levels(7) || lv(6, 0) == line_levels(6);
    fail(loop_select, std::string("the SELECT IN selection does not switch the read-back multiplexer: both halves read ") +
                          (upper ? "data bus lines 7-4" : "the same lines") +
                          "; check SELECT IN (pin 17) and the multiplexer's select input");
    for (int k = 0; k < 4; ++k) r.ok[static_cast<size_t>(upper ? k : k + 4)] = false;
    if (!upper)
      for (int k = 0; k < 4; ++k) r.ok[static_cast<size_t>(k)] = false;
    return;
  }

  // Two inputs that show each other's lines in both halves: crossed in the cable or on
  // the board.
  std::array<bool, 8> input_done{};
  for (int a = error; a <= busy; ++a)
    for (int b = a + 1; b <= busy; ++b) {
      if (input_done[static_cast<size_t>(a)] || input_done[static_cast<size_t>(b)]) continue;
      bool swapped = true;
      for (int h = 0; h < 2; ++h)
        swapped = swapped && expected(a, h) != expected(b, h) && lv(a, h) == expected(b, h) && lv(b, h) == expected(a, h);
      if (!swapped) continue;
      input_done[static_cast<size_t>(a)] = input_done[static_cast<size_t>(b)] = true;
      std::string text = std::string("status inputs ") + input_name(b) + " and " + input_name(a) + " are swapped";
      for (int bit : {a, b}) {
        if (bit == error) {
          r.ok[loop_error] = false;
        } else {
          r.ok[static_cast<size_t>(bit)] = false;
          r.ok[static_cast<size_t>(bit - 4)] = false;
        }
      }
      r.faults.push_back(text + " (check the cable and the read-back wiring)");
    }

  // An input that stays at one level in both halves: its line from the multiplexer to
  // the port is open or stuck.
  for (int bit = 4; bit <= busy; ++bit) {
    if (input_done[static_cast<size_t>(bit)]) continue;
    const uint32_t v = lv(bit, 0);
    if (v != lv(bit, 1) || (v != 0 && v != all_high)) continue;
    input_done[static_cast<size_t>(bit)] = true;
    r.ok[static_cast<size_t>(bit)] = false;
    r.ok[static_cast<size_t>(bit - 4)] = false;
    r.faults.push_back(std::string("status input ") + input_name(bit) + " reads " + (v != 0 ? "high" : "low") +
                       " in both halves (data bus lines " + std::to_string(bit) + " and " + std::to_string(bit - 4) +
                       "): its line from the read-back multiplexer to the port is " + (v != 0 ? "open" : "stuck low"));
  }

  // ERROR: high throughout with the socket empty.
  if (!input_done[error] && (lv(error, 0) != all_high || lv(error, 1) != all_high)) {
    int follows = -1;
    for (int k = 0; k < 8; ++k)
      if (lv(error, half_of(k)) == line_levels(k)) follows = k;
    if (lv(error, 0) == 0 && lv(error, 1) == 0)
      fail(loop_error, "ERROR (pin 15) reads low: with the socket empty it reads high; take the chip out of the socket, "
                       "or the line is stuck low");
    else if (follows >= 0)
      fail(loop_error, "ERROR (pin 15) follows " + line_name(follows) + ": the two lines are shorted or crossed");
    else
      fail(loop_error, "ERROR (pin 15) changes with the data bus patterns: it should stay high with the socket empty");
  }

  // Each data-bus line against its own pattern of levels.
  std::array<uint32_t, 8> seen{};
  for (int k = 0; k < 8; ++k) seen[static_cast<size_t>(k)] = lv(input_of(k), half_of(k));
  std::array<bool, 8> line_done{};
  for (int k = 0; k < 8; ++k) {
    const uint32_t v = seen[static_cast<size_t>(k)];
    if (line_done[static_cast<size_t>(k)] || input_done[static_cast<size_t>(input_of(k))]) continue;
    if (v == line_levels(k)) continue;
    line_done[static_cast<size_t>(k)] = true;
    r.ok[static_cast<size_t>(k)] = false;
    int partner = -1;
    bool shorted = false;
    for (int j = 0; j < 8 && partner < 0; ++j) {
      if (j == k || input_done[static_cast<size_t>(input_of(j))]) continue;
      const uint32_t both_and = line_levels(j) & line_levels(k), both_or = line_levels(j) | line_levels(k);
      if ((v == both_and || v == both_or) && seen[static_cast<size_t>(j)] == v) {
        partner = j;
        shorted = true;
      } else if (v == line_levels(j) && seen[static_cast<size_t>(j)] == line_levels(k)) {
        partner = j;
      }
    }
    if (partner >= 0) {
      line_done[static_cast<size_t>(partner)] = true;
      r.ok[static_cast<size_t>(partner)] = false;
      r.faults.push_back("data bus lines " + std::to_string(k) + " and " + std::to_string(partner) +
                         (shorted ? " are shorted together" : " are swapped"));
    } else if (v == 0) {
      r.faults.push_back(line_name(k) + " is stuck low");
    } else if (v == all_high) {
      r.faults.push_back(line_name(k) + " reads high whatever the data latch drives: the line is stuck high, or "
                         "read-back line " + std::to_string(k) + " (the multiplexer's input) is open");
    } else {
      int i = 0;
      while (((v ^ line_levels(k)) & (1u << i)) == 0) ++i;
      r.faults.push_back(line_name(k) + " does not follow the data latch: with " + hex(patterns[static_cast<size_t>(i)]) +
                         " on the bus it reads " + ((v >> i) & 1 ? "high" : "low"));
    }
  }
}

void preflight_check() {
  // The adapter reset has just left the control register at 0x0B (STROBE, AUTOFEED and
  // INIT low, SELECT IN low), whatever the line drivers' shadow says: the loopback
  // starts from the register as it is, and afterwards the register, the data latch and
  // the shadows are as the reset left them, so the power-up goes on as without it.
  const uint8_t cmdata = lptvar.cmdata;
  const fastshadow fast = fastvar;
  lptvar.cmdata = 0x0B;
  loopreport r;
  loopback(r);
  setsel(false);
  lptvar.cmdata = cmdata;
  fastvar = fast;
  if (r.faults.empty()) return;
  std::string line = "pelk: adapter loopback: " + r.faults.front();
  if (r.faults.size() > 1) line += " (and " + std::to_string(r.faults.size() - 1) + " more; pelk-check lists them)";
  plat->out_flush();
  plat->err_line(line);
  halt(2);
}
