#include "platform/lang.h"

#include <libintl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>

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

void lang_catalogue_folder(const std::string& folder) {
  chosen_folder = folder;
  if (english) bind();
}
