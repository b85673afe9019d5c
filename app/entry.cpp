#include "app/entry.h"

#include <cstdlib>
#include <cstring>

#include "driver/mainflow.h"
#include "platform/console.h"
#include "platform/progress.h"
#include "platform/trace.h"
#include "platform/vcd.h"

int run_with_trace(const std::vector<std::string>& argv, Platform& backend) {
  return run_decorated(backend, [&argv](Platform& p) { return pelk_run(argv, p); });
}

int run_decorated(Platform& backend, const std::function<int(Platform&)>& run) {
  const char* charset = std::getenv("PELK_CHARSET");
  if (CharsetResult r = con_set_charset(charset != nullptr ? charset : ""); r != CharsetResult::ok) {
    backend.err_line(std::string("pelk: PELK_CHARSET=") + charset +
                     (r == CharsetResult::unknown ? " names no encoding iconv knows"
                                                  : " does not write ASCII as ASCII, as the console needs") +
                     " (for example UTF-8, CP866, KOI8-R; iconv -l lists them)");
    return 1;
  }
  Platform* p = &backend;
  int err = 0;
  std::unique_ptr<VcdPlatform> vcd;
  if (const char* file = std::getenv("PELK_VCD"); file != nullptr && *file != '\0') {
    vcd = VcdPlatform::open(*p, file, err);
    if (!vcd) {
      backend.err_line(std::string("pelk: cannot create the waveform file ") + file + ": " + std::strerror(err));
      return 1;
    }
    p = vcd.get();
  }
  std::unique_ptr<ProgressPlatform> bar;
  if (backend.err_tty()) {
    bar = std::make_unique<ProgressPlatform>(*p);
    p = bar.get();
  }
  std::unique_ptr<TracePlatform> trace;
  if (const char* file = std::getenv("PELK_TRACE"); file != nullptr && *file != '\0') {
    trace = TracePlatform::open(*p, file, err);
    if (!trace) {
      backend.err_line(std::string("pelk: cannot create the trace file ") + file + ": " + std::strerror(err));
      return 1;
    }
    p = trace.get();
  }
  return run(*p);
}
