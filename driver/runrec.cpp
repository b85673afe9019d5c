#include "driver/runrec.h"

#include "adapter/cycle.h"
#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "bufio/imgfile.h"
#include "driver/partdb.h"
#include "platform/exit.h"
#include "platform/progress.h"

bufer b;
int32_t totalerrors = 0;
void (*exitvec)() = nullptr;
size_t bi = 0;
std::vector<std::string> args;
std::string parport;
bool unsafe_fuses = false;

std::string_view mode_arg() { return args.size() > 3 ? std::string_view(args[3]) : std::string_view(); }

bool mode_is(char lower) {
  std::string_view m = mode_arg();
  return m.size() == 1 && (m[0] == lower || m[0] == lower - 'a' + 'A');
}

std::string lower_latin(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

void reset_run_state() {
  b = bufer{};
  totalerrors = 0;
  exitvec = nullptr;
  bi = 0;
  lptvar = lptorg{};
  fastvar = fastshadow{};
  prg = rprogr{};
  cycle = chipcycle{};
  exitproc = nullptr;
  exiting = false;
  pending_signal = 0;
  parport.clear();
  unsafe_fuses = false;
  partsfile.clear();
  dbpart.reset();
  progress.what = nullptr;
  img_reset();
  sigcheck_stop = false;
  preflight = false;
}
