// SPDX-License-Identifier: GPL-2.0-or-later
#include "bufio/fileoper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "bufio/imgfile.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"

namespace {

// The block counters res1..res4: the bytes this load or save moved to or from each bank.
std::array<uint16_t, bank_max> res{};

long total() {
  long sum = 0;
  for (uint16_t count : res) sum += count;
  return sum;
}

// The files this run has saved into (device and inode). A later save into one of them
// replaces the run's own bytes without a question and leaves the backup alone: it keeps
// the file as it was before the run.
std::vector<std::pair<dev_t, ino_t>> saved_files;

bool saved_by_run(const struct stat& st) {
  return std::find(saved_files.begin(), saved_files.end(), std::make_pair(st.st_dev, st.st_ino)) != saved_files.end();
}

// "Загружено N байт" or "Записано N байт".
void report(const char* what, long n) {
  con_write(what);
  con_num(n);
  con_writeln(" байт");
}

// Opens an existing image for reading only, without blocking, and checks that it
// is a regular file. Returns 0 or the error number.
int open_existing(unique_fd& fd, struct stat& st) {
  fd.reset(::open(b.fnm.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return 0;
}

void load() {
  con_write("Чтение файла ");
  con_write(b.fnm);
  if (b.fnm.empty()) plat->err_line(tr("pelk: имя файла образа (второй аргумент) не задано"));
  unique_fd fd;
  struct stat st {};
  int err = open_existing(fd, st);
  if (err == ENOENT) {
    con_write("\r\nФайл ");
    con_write(b.fnm);
    con_writeln(" не существует. Загружено 0 байт");
    img_missing();
    return;
  }
  if (err != 0) {
    con_write("\r\nНет доступа к файлу ");
    con_write(b.fnm);
    con_num(err);
    con_ln();
    halt(1);
  }
  const long long size = st.st_size;
  con_write(" len=");
  con_num(size);
  con_ln();
  if (long loaded = 0; img_load(fd.get(), size, loaded)) {
    report("Загружено ", loaded);
    if (fd.close() != 0) fatal_file_error(b.fnm, errno);
    return;
  }
  // A file longer than the buffer loads as much as the buffer holds.
  const long long loaded = size < buffer_bytes() ? size : buffer_bytes();
  const long long n = (loaded - 1) / bank_size;
  res.fill(0);
  for (int k = 0; k <= n; ++k) {
    long got = read_full(fd.get(), image_bank(k).get(), bank_size);
    if (got < 0) fatal_file_error(b.fnm, errno);
    res[k] = static_cast<uint16_t>(got);
  }
  report("Загружено ", total());
  if (fd.close() != 0) fatal_file_error(b.fnm, errno);
  img_raw_loaded(size, total());
}

void save() {
  con_write("Запись файла ");
  con_writeln(b.fnm);
  for (;;) {
    unique_fd fd;
    struct stat st {};
    if (open_existing(fd, st) != 0 || saved_by_run(st)) break;
    sound(1000, 100);
    con_write("Файл ");
    con_write(b.fnm);
    con_write(" существует. Переписать? (Y/N) ");
    char answer = 0;
    while (answer == 0) {
      int key = con_read_key();
      if (key < 0) {
        // No one can answer: the existing file is kept and the read is lost, which
        // the run may not end as a success.
        note(trf("стандартный ввод закрыт: %s остаётся как был, а только что прочитанная память не сохранена",
                 b.fnm.c_str()));
        halt(1);
      } else {
        char c = static_cast<char>(key);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'Y' || c == 'N') answer = c;
      }
    }
    con_write("  ");
    con_char(answer);
    con_ln();
    if (answer == 'N') return;
    const std::string backup = backup_name(b.fnm);
    ::unlink(backup.c_str());
    if (::rename(b.fnm.c_str(), backup.c_str()) != 0) {
      // The file is overwritten in place; the user is told that its old contents go.
      const int err = errno;
      plat->err_line(trf("pelk: резервную копию %s сохранить не удалось (переименование в %s: %s); "
                         "файл перезаписывается на месте",
                         b.fnm.c_str(), backup.c_str(), sys_error(err).c_str()));
      break;
    }
    con_write("Существующий файл ");
    con_write(b.fnm);
    con_write(" был переименован в ");
    con_writeln(backup);
  }
  unique_fd fd(::open(b.fnm.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) fatal_file_error(b.fnm, errno);
  if (struct stat st {}; ::fstat(fd.get(), &st) == 0 && !saved_by_run(st)) saved_files.emplace_back(st.st_dev, st.st_ino);
  if (const imgform form = img_save_form(); form.fmt != imgfmt::raw) {
    long saved = 0;
    const std::string text = img_save_text(form, b.counter, saved);
    if (write_full(fd.get(), text.data(), text.size()) != 0) fatal_file_error(b.fnm, errno);
    if (fd.close() != 0) fatal_file_error(b.fnm, errno);
    report("Записано ", saved);
    return;
  }
  const int32_t n = (b.counter - 1) / bank_size;
  const int32_t last = (b.counter - 1) % bank_size + 1;
  res.fill(0);
  for (int k = 0; k <= n; ++k) {
    const int32_t count = k < n ? bank_size : last;
    // A short write (a full disk) is an error like any other.
    if (write_full(fd.get(), image_bank(k).get(), static_cast<size_t>(count)) != 0)
      fatal_file_error(b.fnm, errno);
    res[k] = static_cast<uint16_t>(count);
  }
  if (fd.close() != 0) fatal_file_error(b.fnm, errno);
  report("Записано ", total());
}

}  // namespace

std::string backup_name(std::string_view fnm) {
  const size_t slash = fnm.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = fnm.find('.', start);
  std::string name(fnm);
  if (dot == std::string_view::npos) return name + ".$$$";
  return name.substr(0, dot + 1) + "$$$";
}

void fileoper_reset() { saved_files.clear(); }

void fileoper(bool wr) {
  if (wr)
    save();
  else
    load();
}
