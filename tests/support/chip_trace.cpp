// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/chip_trace.h"

#include "support/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace chip_trace {

namespace {

struct Event {
  char kind = '?';  // 'W', 'R', 'T', 'B'
  unsigned addr = 0;
  unsigned value = 0;  // byte, or the wait in ms
  std::string text;
};

Event read_event(const std::string& line) {
  Event e;
  e.text = line;
  char k = 0;
  unsigned a = 0, v = 0;
  if (std::sscanf(line.c_str(), "%c %x %x", &k, &a, &v) == 3 && (k == 'W' || k == 'R')) {
    e.kind = k;
    e.addr = a;
    e.value = v;
  } else if (std::sscanf(line.c_str(), "T %u", &v) == 1) {
    e.kind = 'T';
    e.value = v;
  } else if (line.size() > 1 && line[0] == 'B') {
    e.kind = 'B';
  }
  return e;
}

std::string hex2(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x", v & 0xFF);
  return s;
}

// The program's view of the port while a sequence is matched: the position in the
// trace, the control-line shadow (only the line drivers update it) and the last
// value lptout put on the data lines (the serial exchange's direct writes do not).
struct Cursor {
  const std::vector<Event>* ev;
  unsigned data, status, control;
  unsigned spidelay;
  // A port faster than 1 us an access: the signal layer puts settling reads before the
  // edges whose minimum times the accesses alone no longer make, and writes the
  // read-back selection again until the data port may be read.
  bool paced = false;
  size_t i = 0;
  unsigned cmdata = 0;
  unsigned odata = 0;

  bool more() const { return i < ev->size(); }
  const Event& at() const { return (*ev)[i]; }

  bool write(unsigned addr, unsigned v) {
    if (!more() || at().kind != 'W' || at().addr != addr || at().value != v) return false;
    ++i;
    return true;
  }
  bool ctl(unsigned v) { return write(control, v); }
  std::optional<unsigned> read() {
    if (!more() || at().kind != 'R' || at().addr != status) return std::nullopt;
    return (*ev)[i++].value;
  }
  // On a fast port a settling access after a read-back selection may be the selection
  // written again (a status read would read the MCS-51 data port too soon).
  bool rewrite() {
    if (!paced || !more() || at().kind != 'W' || at().addr != control || at().value != (cmdata & 0x0F)) return false;
    ++i;
    return true;
  }
  bool reads(unsigned n) {
    for (unsigned k = 0; k < n; ++k)
      if (!rewrite() && !read()) return false;
    return true;
  }

  // The settling reads the signal layer puts before an edge on a fast port.
  void pacing(unsigned old) {
    const bool edge = (!(old & 0x04) && (cmdata & 0x04)) || ((old ^ cmdata) & 0x03);
    // A read right after a wait is a poll of the program's, not a settling read.
    if (!paced || !edge || (i > 0 && (*ev)[i - 1].kind == 'T')) return;
    const unsigned was = cmdata;
    cmdata = old;  // the accesses before the edge rewrite the register as it is
    while (more()) {
      if (at().kind == 'R' && at().addr == status)
        ++i;
      else if (!rewrite())
        break;
    }
    cmdata = was;
  }
  bool setsel(bool v) {
    cmdata = v ? (cmdata & 0x07) : (cmdata | 0x08);
    return ctl(cmdata & 0x0F);
  }
  bool setstb(bool v) {
    const unsigned old = cmdata;
    cmdata = v ? (cmdata & 0x0E) : (cmdata | 0x01);
    pacing(old);
    return ctl(cmdata & 0x0F) && ctl(cmdata & 0x0F);
  }
  bool setinit(bool v) {
    const unsigned old = cmdata;
    cmdata = v ? (cmdata | 0x04) : (cmdata & 0x0B);
    pacing(old);
    return ctl(cmdata & 0x0F);
  }
  bool setaf(bool v) {
    const unsigned old = cmdata;
    cmdata = v ? (cmdata & 0x0D) : (cmdata | 0x02);
    pacing(old);
    return ctl(cmdata & 0x0F);
  }

  // Five data writes moving two bits at a time, lowest first, then the value again.
  std::optional<unsigned> lptout() {
    if (i + 5 > ev->size()) return std::nullopt;
    for (size_t k = 0; k < 5; ++k)
      if ((*ev)[i + k].kind != 'W' || (*ev)[i + k].addr != data) return std::nullopt;
    const unsigned v = (*ev)[i + 3].value;
    const unsigned o = odata;
    const unsigned want[5] = {(v & 0x03) | (o & 0xFC), (v & 0x0F) | (o & 0xF0), (v & 0x3F) | (o & 0xC0), v, v};
    for (size_t k = 0; k < 5; ++k)
      if ((*ev)[i + k].value != want[k]) return std::nullopt;
    i += 5;
    odata = v;
    return v;
  }

  std::optional<unsigned> cmreg() {
    if (!setinit(false)) return std::nullopt;
    auto v = lptout();
    if (!v || !setinit(false) || !setinit(true) || !reads(3) || !setinit(false) || !reads(2)) return std::nullopt;
    return v;
  }

  std::optional<unsigned> sea() {
    if (!setaf(false)) return std::nullopt;
    auto hi = lptout();
    if (!hi || !setaf(false) || !setaf(true) || !reads(2)) return std::nullopt;
    auto lo = lptout();
    if (!lo || !setaf(false) || !reads(3)) return std::nullopt;
    return (*hi << 8) | *lo;
  }

  std::optional<unsigned> lptin() {
    if (!setsel(true)) return std::nullopt;
    while (paced && more() && at().kind == 'W' && at().addr == control && at().value == (cmdata & 0x0F)) ++i;
    if (!reads(4)) return std::nullopt;
    auto s1 = read();
    if (!s1 || !setsel(false) || !reads(6)) return std::nullopt;
    auto s2 = read();
    if (!s2 || !setsel(true)) return std::nullopt;
    return ((*s1 & 0xF0) ^ 0x80) | (((*s2 & 0xF0) ^ 0x80) >> 4);
  }

  // spi_io: a command-latch load with SCK and MOSI low, then eight bit cells, each a
  // single data write with SCK low and MOSI = the bit, then with SCK high, both taken
  // by INIT, MISO sampled on SELECT at the end of the high phase.
  std::optional<std::pair<unsigned, unsigned>> spi_io() {
    auto base = cmreg();
    if (!base || (*base & 0x21) != 0 || !setstb(true) || !setsel(false)) return std::nullopt;
    unsigned sent = 0, got = 0;
    for (int bit = 7; bit >= 0; --bit) {
      if (!setinit(false)) return std::nullopt;
      if (!more() || at().kind != 'W' || at().addr != data) return std::nullopt;
      const unsigned cell = at().value;
      if ((cell & ~0x01u) != *base) return std::nullopt;
      ++i;
      sent |= (cell & 0x01) << bit;
      if (!setinit(true) || !setinit(true) || !setinit(false) || !setinit(false) || !reads(spidelay + 1))
        return std::nullopt;
      if (!write(data, cell | 0x20) || !setinit(true) || !setinit(true) || !reads(spidelay + 1)) return std::nullopt;
      auto s = read();
      if (!s) return std::nullopt;
      got |= ((*s >> 4) & 1) << bit;
    }
    auto end = cmreg();
    if (!end || *end != *base || !reads(spidelay + 1)) return std::nullopt;
    return std::make_pair(sent, got);
  }

  bool reset(int form) {  // 0 start, 1 exit, 2 powerdown
    if (form == 1)
      return ctl(0x03) && write(data, 0x00) && ctl(0x00) && ctl(0x03) && write(data, 0x40) && ctl(0x07) &&
             ctl(0x07) && ctl(0x0B) && write(data, 0x00);
    auto d = [&](unsigned v) {
      auto got = lptout();
      return got && *got == v;
    };
    auto pace = [&](unsigned c) { return form == 2 ? reads(3) : ctl(c); };
    return d(0x00) && ctl(0x03) && ctl(0x04) && pace(0x04) && ctl(0x03) && d(0x40) && ctl(0x07) && pace(0x07) &&
           ctl(0x0B) && d(0x00);
  }
};

}  // namespace

const std::vector<std::string> kExitReset{"W 27a 03", "W 278 00", "W 27a 00", "W 27a 03", "W 278 40",
                                          "W 27a 07", "W 27a 07", "W 27a 0b", "W 278 00"};

std::vector<std::string> parse(const std::vector<std::string>& trace, uint16_t base, unsigned spidelay,
                               unsigned access_ns) {
  std::vector<Event> ev;
  ev.reserve(trace.size());
  for (const std::string& line : trace) ev.push_back(read_event(line));
  Cursor cur{&ev, base, base + 1u, base + 2u, spidelay};
  cur.paced = (access_ns != 0 ? access_ns : testing_support::suite_access_time_ns()) < sim::Board::kDefaultAccessNs;
  std::vector<std::string> out;
  unsigned lone_reads = 0;
  auto flush_reads = [&] {
    if (lone_reads != 0) out.push_back("R " + std::to_string(lone_reads));
    lone_reads = 0;
  };
  auto emit = [&](std::string token) {
    flush_reads();
    out.push_back(std::move(token));
  };
  // Tries a matcher on a copy of the cursor and keeps it when it fits.
  auto attempt = [&](auto match) {
    Cursor c = cur;
    auto r = match(c);
    if (r) cur = c;
    return r;
  };
  while (cur.more()) {
    const Event& e = cur.at();
    if (e.kind == 'T') {
      emit("T " + std::to_string(e.value));
      ++cur.i;
      continue;
    }
    if (e.kind == 'B') {
      emit(e.text);
      ++cur.i;
      continue;
    }
    bool done = false;
    static const char* const forms[3] = {"reset start", "reset exit", "reset powerdown"};
    for (int f = 0; f < 3 && !done; ++f)
      if (attempt([f](Cursor& c) { return c.reset(f); })) {
        emit(forms[f]);
        done = true;
      }
    if (done) continue;
    if (auto s = attempt([](Cursor& c) { return c.spi_io(); })) {
      emit("spi " + hex2(s->first) + "=" + hex2(s->second));
      continue;
    }
    if (auto v = attempt([](Cursor& c) { return c.cmreg(); })) {
      emit("cm " + hex2(*v));
      continue;
    }
    if (auto v = attempt([](Cursor& c) { return c.sea(); })) {
      emit("sea " + hex2(*v >> 8) + hex2(*v));
      continue;
    }
    if (auto v = attempt([](Cursor& c) { return c.lptin(); })) {
      emit("in " + hex2(*v));
      continue;
    }
    if (auto v = attempt([](Cursor& c) { return c.lptout(); })) {
      emit("out " + hex2(*v));
      continue;
    }
    if (attempt([](Cursor& c) { return c.setstb(true); })) {
      emit("stb+");
      continue;
    }
    if (attempt([](Cursor& c) { return c.setstb(false); })) {
      emit("stb-");
      continue;
    }
    if (e.kind == 'R' && e.addr == base + 1u) {
      ++lone_reads;
      ++cur.i;
      continue;
    }
    emit("? " + e.text);
    ++cur.i;
  }
  flush_reads();
  return out;
}

std::vector<std::string> stray(const std::vector<std::string>& tokens) {
  std::vector<std::string> s;
  for (const std::string& t : tokens)
    if (t.rfind("? ", 0) == 0) s.push_back(t);
  return s;
}

std::vector<std::string> between(const std::vector<std::string>& tokens, const std::string& from,
                                 const std::string& to) {
  size_t a = 0;
  while (a < tokens.size() && tokens[a] != from) ++a;
  size_t z = a + 1;
  while (z < tokens.size() && tokens[z] != to) ++z;
  if (a >= tokens.size()) return {};
  return std::vector<std::string>(tokens.begin() + static_cast<long>(a),
                                  tokens.begin() + static_cast<long>(std::min(z, tokens.size())));
}

std::vector<unsigned> waits(const std::vector<std::string>& trace) {
  std::vector<unsigned> w;
  for (const std::string& line : trace) {
    unsigned v = 0;
    if (std::sscanf(line.c_str(), "T %u", &v) == 1) w.push_back(v);
  }
  return w;
}

size_t count(const std::vector<std::string>& tokens, const std::string& token) {
  size_t n = 0;
  const bool prefix = !token.empty() && token.back() == '*';
  const std::string stem = prefix ? token.substr(0, token.size() - 1) : token;
  for (const std::string& t : tokens) n += prefix ? t.rfind(stem, 0) == 0 : t == token;
  return n;
}

namespace {
std::vector<uint8_t> spi_part(const std::vector<std::string>& tokens, size_t at) {
  std::vector<uint8_t> v;
  for (const std::string& t : tokens)
    if (t.rfind("spi ", 0) == 0) v.push_back(static_cast<uint8_t>(std::strtoul(t.substr(at, 2).c_str(), nullptr, 16)));
  return v;
}
}  // namespace

std::vector<uint8_t> spi_sent(const std::vector<std::string>& tokens) { return spi_part(tokens, 4); }
std::vector<uint8_t> spi_received(const std::vector<std::string>& tokens) { return spi_part(tokens, 7); }

}  // namespace chip_trace
