// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/files.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

// A colon-separated list of folders, given by the build.
#ifndef PELK_INSTALLED_BINDIRS
#define PELK_INSTALLED_BINDIRS ""
#endif

long read_full(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

int write_full(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  return 0;
}

bool folder_open_to_all(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

bool folder_writable(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & S_IWOTH) == 0 && ::access(dir.c_str(), W_OK) == 0;
}

namespace {
std::vector<std::string> split_folders(std::string_view list) {
  std::vector<std::string> v;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    if (colon != 0) v.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return v;
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}
}  // namespace

std::vector<std::string> installed_folders = split_folders(PELK_INSTALLED_BINDIRS);

bool installed_folder(const std::string& dir) {
  const std::string d = resolved(dir);
  for (const std::string& f : installed_folders)
    if (resolved(f) == d) return true;
  return false;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

namespace {
// `dir` + "/" + `rest`, without doubling the slash of "/" or "dir/".
std::string below(std::string dir, const std::string& rest) {
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + rest;
}
}  // namespace

std::string xdg_folder(const char* var, const char* home_rel) {
  const char* base = std::getenv(var);
  if (base != nullptr && base[0] == '/') return below(base, "pelk");
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return "";
  return below(home, std::string(home_rel) + "/pelk");
}

int make_private_dirs(const std::string& dir) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    if (::mkdir(dir.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}
