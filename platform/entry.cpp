#include "platform/entry.h"

#include <cstdlib>
#include <cstring>

#include "driver/mainflow.h"
#include "platform/trace.h"

int run_with_trace(const std::vector<std::string>& argv, Platform& backend) {
  const char* trace = std::getenv("PELK_TRACE");
  if (trace == nullptr || *trace == '\0') return pelk_run(argv, backend);
  int err = 0;
  auto traced = TracePlatform::open(backend, trace, err);
  if (!traced) {
    backend.err_line(std::string("pelk: cannot create the trace file ") + trace + ": " + std::strerror(err));
    return 1;
  }
  return pelk_run(argv, *traced);
}
