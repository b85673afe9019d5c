// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/lang.h"

#include <libintl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifndef PELK_LOCALEDIR
#define PELK_LOCALEDIR "/usr/share/locale"
#endif

namespace {

constexpr const char* domain = "pelk";
constexpr const char* catalogue = "/en/LC_MESSAGES/pelk.mo";

bool english = false;
std::string chosen_folder;  // set by lang_catalogue_folder; "" : found

std::string exe_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool readable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Beside the executable in the build tree, then as installed below its prefix, then
// the prefix the program was configured with. (Installed in /usr/bin, "locale" beside
// it is the locale program.)
std::string found_folder() {
  const std::string dir = exe_dir();
  if (!dir.empty()) {
    for (const std::string& f : {dir + "/locale", dir + "/../share/locale"})
      if (readable_file(f + catalogue)) return f;
  }
  return PELK_LOCALEDIR;
}

// gettext picks a catalogue by LANGUAGE once the messages' locale is not "C"; C.UTF-8
// is built into glibc. Without it the lookups find nothing and the texts stay as built.
// Once a run that asks for English, whatever the environment is by then.
void bind() {
  const std::string folder = chosen_folder.empty() ? found_folder() : chosen_folder;
  std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", "en", 1);
  bindtextdomain(domain, folder.c_str());
  bind_textdomain_codeset(domain, "UTF-8");
}

const char* env_lang() {
  const char* v = std::getenv("PELK_LANG");
  return v != nullptr && *v != '\0' ? v : nullptr;
}

bool same_word(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

}  // namespace

void lang_set_english(bool on) {
  english = on;
  if (on) bind();
}

bool lang_english() { return english; }

bool lang_env_given() {
  const char* v = env_lang();
  return v != nullptr && (same_word(v, "en") || same_word(v, "ru"));
}

bool lang_from_env() {
  const char* v = env_lang();
  if (v == nullptr) return true;
  if (same_word(v, "en")) {
    lang_set_english(true);
    return true;
  }
  if (same_word(v, "ru")) {
    lang_set_english(false);
    return true;
  }
  return false;
}

std::string lang_text(std::string_view text) {
  const std::string id(text);
  if (!english) return id;
  const char* t = dgettext(domain, id.c_str());
  // No entry (or an empty one): gettext hands back the text itself.
  if (t == nullptr || t == id.c_str() || *t == '\0') return id;
  return t;
}

std::string trf(const char* russian_format, ...) {
  const std::string format = lang_text(russian_format);
  std::va_list args;
  va_start(args, russian_format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format.c_str(), args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format.c_str(), again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

namespace {

// The errors a run meets on its files, its port and its console, in glibc's Russian
// words; the catalogue gives glibc's English ones.
constexpr std::pair<int, const char*> sys_errors[] = {
    {EPERM, "Операция не позволена"},
    {ENOENT, "Нет такого файла или каталога"},
    {EINTR, "Прерван системный вызов"},
    {EIO, "Ошибка ввода/вывода"},
    {ENXIO, "Нет такого устройства или адреса"},
    {EBADF, "Неправильный дескриптор файла"},
    {EAGAIN, "Ресурс временно недоступен"},
    {ENOMEM, "Невозможно выделить память"},
    {EACCES, "Отказано в доступе"},
    {EBUSY, "Устройство или ресурс занято"},
    {EEXIST, "Файл существует"},
    {ENODEV, "Нет такого устройства"},
    {ENOTDIR, "Это не каталог"},
    {EISDIR, "Это каталог"},
    {EINVAL, "Недопустимый аргумент"},
    {EMFILE, "Слишком много открытых файлов"},
    {ENOTTY, "Неприменимый к данному устройству ioctl"},
    {EFBIG, "Файл слишком велик"},
    {ENOSPC, "На устройстве не осталось свободного места"},
    {EROFS, "Файловая система доступна только для чтения"},
    {EPIPE, "Обрыв канала"},
    {ENAMETOOLONG, "Слишком длинное имя файла"},
    {ENOSYS, "Функция не реализована"},
    {ELOOP, "Слишком много уровней символьных ссылок"},
    {EDQUOT, "Превышена дисковая квота"},
};

}  // namespace

std::string sys_error(int err) {
  for (const auto& [code, text] : sys_errors)
    if (code == err) return lang_text(text);
  return std::strerror(err);
}

void lang_catalogue_folder(const std::string& folder) {
  chosen_folder = folder;
  if (english) bind();
}
