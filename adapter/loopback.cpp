// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/loopback.h"

#include <cstdio>

#include "adapter/lpt.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"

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
std::string input_name(int bit) {
  switch (bit) {
    case 7: return tr("BUSY (контакт 11)");
    case 6: return tr("ACK (контакт 10)");
    case 5: return tr("PAPER END (контакт 12)");
    case 4: return tr("SELECT (контакт 13)");
    default: return tr("ERROR (контакт 15)");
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

}  // namespace

std::string loop_item_name(int i) {
  if (i == loop_select) return tr("выбор половин сигналом SELECT IN (контакт 17)");
  if (i == loop_error) return tr("ERROR (контакт 15), высокий при пустой панельке");
  const std::string input = input_name(input_of(i));
  return half_of(i) == 0 ? trf("линия шины данных %d (читается через %s, SELECT IN высокий)", i, input.c_str())
                         : trf("линия шины данных %d (читается через %s, SELECT IN низкий)", i, input.c_str());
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
    if (pins == 0xF8)
      r.faults.push_back(tr("адаптер не отвечает: все чтения состояния одинаковы (все пять входов высокие, как у порта, "
                            "к которому ничего не подключено: проверьте кабель, адаптер и то, что LPT_PORT= (или "
                            "PARPORT=) указывает порт, к которому он подключён)"));
    else if (pins == 0x00)
      r.faults.push_back(tr("адаптер не отвечает: все чтения состояния одинаковы (все пять входов низкие, как их держит "
                            "адаптер без питания: проверьте блок питания адаптера и его кабель)"));
    else
      r.faults.push_back(trf("адаптер не отвечает: все чтения состояния одинаковы (состояние %s: проверьте кабель, "
                             "питание адаптера и порт)",
                             hex(s1[0] & 0xF8).c_str()));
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
    fail(loop_select, upper ? tr("сигнал SELECT IN не переключает мультиплексор обратного чтения: обе половины читают "
                                 "линии шины данных 7-4; проверьте SELECT IN (контакт 17) и вход выбора мультиплексора")
                            : tr("сигнал SELECT IN не переключает мультиплексор обратного чтения: обе половины читают "
                                 "одни и те же линии; проверьте SELECT IN (контакт 17) и вход выбора мультиплексора"));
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
      for (int bit : {a, b}) {
        if (bit == error) {
          r.ok[loop_error] = false;
        } else {
          r.ok[static_cast<size_t>(bit)] = false;
          r.ok[static_cast<size_t>(bit - 4)] = false;
        }
      }
      r.faults.push_back(trf("входы состояния %s и %s перепутаны местами (проверьте кабель и монтаж цепей обратного чтения)",
                             input_name(b).c_str(), input_name(a).c_str()));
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
    const std::string input = input_name(bit);
    r.faults.push_back(v != 0 ? trf("вход состояния %s высокий в обеих половинах (линии шины данных %d и %d): его линия "
                                    "от мультиплексора обратного чтения к порту оборвана",
                                    input.c_str(), bit, bit - 4)
                              : trf("вход состояния %s низкий в обеих половинах (линии шины данных %d и %d): его линия "
                                    "от мультиплексора обратного чтения к порту постоянно в низком уровне",
                                    input.c_str(), bit, bit - 4));
  }

  // ERROR: high throughout with the socket empty.
  if (!input_done[error] && (lv(error, 0) != all_high || lv(error, 1) != all_high)) {
    int follows = -1;
    for (int k = 0; k < 8; ++k)
      if (lv(error, half_of(k)) == line_levels(k)) follows = k;
    if (lv(error, 0) == 0 && lv(error, 1) == 0)
      fail(loop_error, tr("ERROR (контакт 15) низкий, а при пустой панельке он высокий: выньте микросхему из "
                          "панельки, иначе линия постоянно в низком уровне"));
    else if ((lv(error, 0) == all_high) != (lv(error, 1) == all_high) && (lv(error, 0) == 0) != (lv(error, 1) == 0))
      fail(loop_error, tr("ERROR (контакт 15) низкий в одной половине, при низком SELECT IN (контакт 17), и высокий в "
                          "другой: ERROR замкнут с SELECT IN"));
    else if (follows >= 0)
      fail(loop_error, trf("ERROR (контакт 15) повторяет линию шины данных %d: эти две линии замкнуты или перепутаны",
                           follows));
    else
      fail(loop_error, tr("ERROR (контакт 15) меняется вместе с кодами на шине данных: при пустой панельке он должен "
                          "оставаться высоким"));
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
      r.faults.push_back(shorted ? trf("линии шины данных %d и %d замкнуты между собой", k, partner)
                                 : trf("линии шины данных %d и %d перепутаны местами", k, partner));
    } else if (v == 0) {
      r.faults.push_back(trf("линия шины данных %d постоянно в низком уровне", k));
    } else if (v == all_high) {
      r.faults.push_back(trf("линия шины данных %d высокая, что бы ни выдавал регистр данных: линия постоянно в "
                             "высоком уровне или оборвана линия обратного чтения %d (вход мультиплексора)",
                             k, k));
    } else {
      int i = 0;
      while (((v ^ line_levels(k)) & (1u << i)) == 0) ++i;
      const std::string pattern = hex(patterns[static_cast<size_t>(i)]);
      r.faults.push_back((v >> i) & 1 ? trf("линия шины данных %d не следует за регистром данных: при %s на шине она "
                                            "высокая",
                                            k, pattern.c_str())
                                      : trf("линия шины данных %d не следует за регистром данных: при %s на шине она "
                                            "низкая",
                                            k, pattern.c_str()));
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
  const std::string line =
      r.faults.size() == 1 ? trf("pelk: проверка адаптера: %s", r.faults.front().c_str())
                           : trf("pelk: проверка адаптера: %s (и ещё %d; все их перечисляет pelk-check)",
                                 r.faults.front().c_str(), static_cast<int>(r.faults.size() - 1));
  plat->out_flush();
  plat->err_line(line);
  halt(2);
}
