// SPDX-License-Identifier: GPL-2.0-or-later
// The backup name: the folder part kept, the last component up to its first '.', "$$$".
#include "bufio/fileoper.h"
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = as_argument(data, size);
  const std::string backup = backup_name(name);
  const size_t slash = name.rfind('/');
  const size_t keep = slash == std::string::npos ? 0 : slash + 1;
  if (backup.compare(0, keep, name, 0, keep) != 0) __builtin_trap();
  if (backup.size() < 3 || backup.compare(backup.size() - 3, 3, "$$$") != 0) __builtin_trap();
  if (backup.size() > name.size() + 4) __builtin_trap();
  if (backup.find('/', keep) != std::string::npos) __builtin_trap();
  const std::string stem = backup.substr(keep, backup.size() - keep - 3);
  if (stem.empty() || stem.back() != '.' || stem.find('.') != stem.size() - 1) __builtin_trap();
  return 0;
}
