// SPDX-License-Identifier: GPL-2.0-or-later
// Files through the system's calls, with its error numbers.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports the result: 0, or -1 with errno set.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_ = -1;
};

// Reads up to n bytes, stopping only at the end of the file: the count read, or -1
// with errno set.
long read_full(int fd, void* buf, size_t n);
// Writes all n bytes: 0, or -1 with errno set (ENOSPC when the system takes no more).
int write_full(int fd, const void* buf, size_t n);

// The places of the program's own files (the configuration, pelk-sim's socket).
// Whether the user may write to the folder `dir` and not every user may: a folder open
// to all (such as /tmp) could hold anybody's file, so it never counts as writable.
bool folder_writable(const std::string& dir);
bool folder_open_to_all(const std::string& dir);
// The folders the program is installed in: the build's install prefix's bin and the
// Debian package's (set at build time). The program never writes there, whoever runs it.
extern std::vector<std::string> installed_folders;
// Whether `dir` is one of them (after resolving links).
bool installed_folder(const std::string& dir);
// A file or anything else at `path` (a dangling link does not count).
bool path_exists(const std::string& path);
// The program's folder under an XDG base: `$VAR/pelk`, or `HOME/home_rel/pelk` when VAR
// is unset, empty or not absolute (HOME, else the account's home). "" without a home.
std::string xdg_folder(const char* var, const char* home_rel);
// Creates `dir` and its missing parents, each new one with mode 0700: 0, or errno.
int make_private_dirs(const std::string& dir);
