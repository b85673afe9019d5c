// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/hints.h"

#include <algorithm>
#include <vector>

#include "driver/runrec.h"
#include "platform/lang.h"
#include "platform/note.h"

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string_view nearest(std::string_view typed, std::span<const std::string_view> candidates, size_t max_distance) {
  std::string_view best;
  size_t best_d = max_distance + 1;
  for (std::string_view c : candidates) {
    const size_t d = edit_distance(typed, c);
    if (d < best_d) {
      best = c;
      best_d = d;
    }
  }
  return best;
}

namespace {

// Other spellings of a chip-table name: with the maker's prefix (atmega103), the short
// part names (m103, 2313, s8252) and without "at" (90s2313, 89c51).
std::vector<std::string> spellings(std::string_view name) {
  std::vector<std::string> v{std::string(name)};
  if (name.starts_with("mega")) {
    std::string at = "at";
    at.append(name);
    v.push_back(at);
    std::string m = "m";
    m.append(name.substr(4));
    v.push_back(m);
  }
  if (name.starts_with("at")) v.emplace_back(name.substr(2));
  if (name.starts_with("at90s")) v.emplace_back(name.substr(5));
  if (name.starts_with("at89s")) v.emplace_back(name.substr(4));
  return v;
}

}  // namespace

std::string_view builtin_chip(std::string_view typed) {
  for (const chiprow& row : chiptable)
    for (const std::string& s : spellings(row.name))
      if (s == typed) return row.name;
  return {};
}

std::string_view nearest_chip(std::string_view typed) {
  if (typed.empty()) return {};
  std::string_view best;
  size_t best_d = 3;  // two edits at most
  for (const chiprow& row : chiptable)
    for (const std::string& s : spellings(row.name)) {
      const size_t d = edit_distance(typed, s);
      // A short spelling (m103, 2313) only when typed exactly, so that every short
      // typo does not land on it.
      if (s.size() < 6 && d != 0) continue;
      if (d < best_d) {
        best = row.name;
        best_d = d;
      }
    }
  return best;
}

std::string chip_names() {
  std::string s;
  for (const chiprow& row : chiptable) {
    if (!s.empty()) s += ", ";
    s += row.name;
  }
  return s;
}

void hint_unknown_chip(std::string_view name) {
  const std::string typed(name);
  if (const std::string near(nearest_chip(name)); !near.empty())
    note(trf("нет микросхемы %s; может быть, имелась в виду %s? Известные микросхемы: %s", typed.c_str(), near.c_str(),
             chip_names().c_str()));
  else
    note(trf("нет микросхемы %s; известные микросхемы: %s", typed.c_str(), chip_names().c_str()));
}

void hint_modes(std::string_view chip, std::string_view mode) {
  std::string modes;
  const auto add = [&](const char* m) {
    if (!modes.empty()) modes += ", ";
    modes += tr(m);
  };
  if (b.chpmode) {
    add("P (параллельный)");
    add("B (параллельный, без запроса)");
  }
  if (b.chsmode) {
    add("S (последовательный)");
    add("D (последовательный, питание остаётся включённым)");
  }
  if (b.device == device::at89c51 || b.device == device::at89c52 || b.device == device::at89c55) {
    add("L (параллельный, Vpp 5 В)");
    add("H (параллельный, Vpp 12 В)");
  }
  note(trf("%s работает в режимах %s; режима \"%s\" среди них нет", std::string(chip).c_str(), modes.c_str(),
           std::string(mode).c_str()));
  // Its parallel modes need P3.3 as a mode pin (AT89S51 datasheet 2487D Table 17-1),
  // which the adapter's 40-pin socket does not drive.
  if (b.device == device::at89s51)
    note(tr("параллельные режимы AT89S51 требуют вывода P3.3, которым адаптер не управляет; программируйте её в "
            "режиме S"));
}
