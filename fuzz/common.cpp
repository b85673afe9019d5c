#include "common.h"

#include <stdlib.h>

#include <filesystem>

std::string as_argument(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  return s.substr(0, s.find('\0'));
}

const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "pelk-fuzz-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) __builtin_trap();
    return t;
  }();
  return dir;
}
