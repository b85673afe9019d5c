// SPDX-License-Identifier: GPL-2.0-or-later
#include "common.h"

#include <stdlib.h>

#include <filesystem>

std::string as_argument(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  return s.substr(0, s.find('\0'));
}

namespace {

// The scratch folder of one fuzzing process, removed when the process exits normally
// (libFuzzer's time and run limits end it through exit()).
struct ScratchDir {
  std::string path;
  ScratchDir() : path((std::filesystem::temp_directory_path() / "pelk-fuzz-XXXXXX").string()) {
    if (mkdtemp(path.data()) == nullptr) __builtin_trap();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace

const std::string& scratch_dir() {
  static const ScratchDir dir;
  return dir.path;
}
