// SPDX-License-Identifier: GPL-2.0-or-later
// The image loader: any bytes are a raw file or parse into areas or a refusal, never a
// crash; whatever parses, written back in its own form, parses to the same bytes.
#include <string_view>

#include "bufio/imgformat.h"
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const imgfmt fmt = img_detect(file.substr(0, 8));
  if (fmt == imgfmt::raw) return 0;
  imgcontent img;
  img_parse(fmt, file, img);
  if (!img.error.empty()) return 0;
  const auto k = static_cast<size_t>(imgarea::program);
  if (img.bytes[k].empty()) return 0;
  // The program area up to its last byte given, in the loaded form.
  size_t n = img.bytes[k].size();
  while (n > 0 && !img.given[k][n - 1]) --n;
  const imgform form{fmt, 0, img.elf_machine, img.elf_flags, img.elf_big};
  const std::string back = img_write(form, img.bytes[k].data(), n);
  imgcontent again;
  img_parse(fmt, back, again);
  if (!again.error.empty() || again.count[k] != static_cast<long>(n)) __builtin_trap();
  for (size_t i = 0; i < n; ++i)
    if (again.bytes[k][i] != img.bytes[k][i]) __builtin_trap();
  return 0;
}
