#include "app/check.h"

#include <cstdio>

#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "driver/cfgread.h"
#include "driver/mainflow.h"
#include "driver/myexit.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/portlist.h"

namespace {

constexpr const char* kUsage =
    "usage: pelk-check [--no-prompt]\n"
    "Lists the parallel ports, then checks the adapter on the port PELK.INI names through its\n"
    "loopback, with the socket empty; the supply and the 12 V stay off.\n"
    "  --no-prompt  the socket is known to be empty: do not wait for a key";

void check_main(const std::vector<std::string>& argv, ParportSys* sys) {
  bool prompt = true;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--no-prompt") {
      prompt = false;
    } else if (argv[i] == "--help" || argv[i] == "-h") {
      for (const char* line = kUsage; *line != '\0';) {
        const char* end = line;
        while (*end != '\0' && *end != '\n') ++end;
        con_writeln(std::string_view(line, static_cast<size_t>(end - line)));
        line = *end == '\n' ? end + 1 : end;
      }
      halt(0);
    } else {
      plat->err_line("pelk-check: unknown argument " + argv[i] + " (pelk-check --help)");
      halt(2);
    }
  }

  // The configuration as the programmer reads it; a missing one gets its template.
  try {
    cfgread();
  } catch (const ProgramEnd& e) {
    if (e.code != 0) throw;
    plat->err_line("pelk-check: there was no configuration; its template names port 2 (0x278): check LPT_PORT= there and run pelk-check again");
    halt(1);
  }
  con_ln();
  if (sys != nullptr) {
    con_writeln("Parallel ports:");
    for (const std::string& line : parport_survey(*sys, lptvar.por, parport)) con_writeln("  " + line);
  } else {
    char base[8];
    std::snprintf(base, sizeof base, "0x%X", lptvar.por);
    con_writeln(std::string("Virtual adapter: the board of pelk-sim at base ") + base + ", its socket emptied for the check");
  }
  con_ln();

  plat->port_open(lptvar.por, parport);
  // From here every end but the normal one goes through the programmer's exit handler,
  // which leaves the latches safe.
  exitvec = exitproc;
  exitproc = myexit;
  // Address 0, supply and 12 V off, data latch 0, and the control lines as their shadow
  // says. No latch ever takes a value that powers the socket or addresses it: the data
  // lines are at 0 before the address latch's first edge.
  lptout(0x00);
  sea(0);
  cmreg(cm_off);
  lptout(0x00);
  strobe();

  if (prompt) {
    con_writeln("Take the chip out of the socket, leave the socket empty and press a key.");
    con_writeln("(The supply and the 12 V stay off throughout.)");
    con_read_key();
  }
  con_writeln("Adapter loopback: patterns in the data latch, read back through both halves:");
  loopreport r;
  loopback(r);
  if (r.answers) {
    for (int i = 0; i < loop_items; ++i)
      con_writeln(std::string(r.ok[static_cast<size_t>(i)] ? "  ok     " : "  FAULT  ") + loop_item_name(i));
  }
  for (const std::string& f : r.faults) con_writeln("FAULT: " + f);
  exitproc = exitvec;
  if (r.faults.empty()) {
    con_writeln("Every line checks: the adapter is ready.");
    halt(0);
  }
  con_writeln(r.faults.size() == 1 ? "1 fault found." : std::to_string(r.faults.size()) + " faults found.");
  halt(1);
}

}  // namespace

int check_run(const std::vector<std::string>& argv, Platform& p, ParportSys* sys) {
  return run_whole(p, [&argv, sys] {
    // The exit handler reads the mode from the arguments: pelk-check has none.
    args = {argv.empty() ? std::string("pelk-check") : argv[0]};
    check_main(argv, sys);
  });
}
