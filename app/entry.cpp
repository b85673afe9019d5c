// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/entry.h"

#include <cstdlib>

#include "driver/mainflow.h"
#include "platform/console.h"
#include "platform/lang.h"
#include "platform/progress.h"
#include "platform/trace.h"
#include "platform/vcd.h"

namespace {

// The setup errors come before the run reads its configuration: in the language
// PELK_LANG names, Russian without it.
void language_of_environment() {
  lang_set_english(false);
  (void)lang_from_env();
}

}  // namespace

int run_with_trace(const std::vector<std::string>& argv, Platform& backend) {
  return run_decorated(backend, [&argv](Platform& p) { return pelk_run(argv, p); });
}

int run_decorated(Platform& backend, const std::function<int(Platform&)>& run) {
  const char* charset = std::getenv("PELK_CHARSET");
  if (CharsetResult r = con_set_charset(charset != nullptr ? charset : ""); r != CharsetResult::ok) {
    language_of_environment();
    backend.err_line(r == CharsetResult::unknown
                         ? trf("pelk: PELK_CHARSET=%s не называет кодировку, известную iconv (например, UTF-8, CP866, "
                               "KOI8-R; их список даёт iconv -l)",
                               charset)
                         : trf("pelk: PELK_CHARSET=%s не передаёт ASCII как ASCII, а это нужно консоли (например, "
                               "UTF-8, CP866, KOI8-R; их список даёт iconv -l)",
                               charset));
    return 1;
  }
  Platform* p = &backend;
  int err = 0;
  std::unique_ptr<VcdPlatform> vcd;
  if (const char* file = std::getenv("PELK_VCD"); file != nullptr && *file != '\0') {
    vcd = VcdPlatform::open(*p, file, err);
    if (!vcd) {
      language_of_environment();
      backend.err_line(trf("pelk: не удаётся создать файл временных диаграмм %s: %s", file, sys_error(err).c_str()));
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
      language_of_environment();
      backend.err_line(trf("pelk: не удаётся создать файл трассировки %s: %s", file, sys_error(err).c_str()));
      return 1;
    }
    p = trace.get();
  }
  return run(*p);
}
