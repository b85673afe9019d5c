// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fsync_log.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

extern "C" int __real_fsync(int fd);

namespace testing_support {

std::vector<std::string>& fsynced_paths() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace testing_support

extern "C" int __wrap_fsync(int fd) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  testing_support::fsynced_paths().emplace_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string());
  return __real_fsync(fd);
}
