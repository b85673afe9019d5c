// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/process.h"

#include "support/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support {

std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = end + 1;
  }
  return "";
}

void run_tool(const Sandbox& sb, std::vector<std::string> argv) {
  argv[0] = tool(argv[0]);
  Spawn s;
  s.argv = argv;
  s.cwd = sb.path();
  const Proc p = run_process(s);
  ASSERT_EQ(p.code, 0) << argv[0] << ":\n" << p.out << p.err;
}

std::string install_program(const std::string& program, const std::string& dir) {
  const std::string target = dir + "/" + std::filesystem::path(program).filename().string();
  if (::link(program.c_str(), target.c_str()) != 0)
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

Proc run_process(const Spawn& s) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!s.stdout_path.empty()) {
      const int fd = ::open(s.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(123);
      ::close(fd);
    }
    for (int fd = 0; fd <= 2; ++fd)
      if (s.closed & (1u << fd)) ::close(fd);
    if (!s.cwd.empty() && ::chdir(s.cwd.c_str()) != 0) ::_exit(120);
    if (s.user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(s.user) != 0 || ::setuid(s.user) != 0)) ::_exit(122);
    for (const std::string& e : s.env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  const bool no_stdout = s.close_stdout || !s.stdout_path.empty() || (s.closed & 2u);
  if (no_stdout) ::close(out[0]);
  if (s.closed & 4u) ::close(err[0]);
  if (!s.input.empty() && !(s.closed & 1u)) (void)!::write(in[1], s.input.data(), s.input.size());
  if (!s.keep_stdin_open) ::close(in[1]);

  Proc p;
  bool out_open = !no_stdout, err_open = !(s.closed & 4u), signalled = false, seen = false;
  std::chrono::steady_clock::time_point due{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeout_ms);
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      p.timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, seen && !signalled ? 1 : 100) < 0) continue;
    char buf[4096];
    if (out_open && fds[0].revents) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0)
        p.out.append(buf, static_cast<size_t>(n));
      else
        out_open = false;
    }
    if (err_open && fds[1].revents) {
      ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n > 0)
        p.err.append(buf, static_cast<size_t>(n));
      else
        err_open = false;
    }
    if (s.signal != 0 && !seen && p.out.find(s.signal_after) != std::string::npos) {
      seen = true;
      due = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.signal_delay_ms);
    }
    if (seen && !signalled && std::chrono::steady_clock::now() >= due) {
      if (s.on_signal_point) s.on_signal_point();
      ::kill(pid, s.signal);
      signalled = true;
    }
  }
  if (out_open) ::close(out[0]);
  if (err_open) ::close(err[0]);
  if (s.keep_stdin_open) ::close(in[1]);
  int status = 0;
  // With both outputs closed, the end of the process is awaited here.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      p.timed_out = true;
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(2000);
  }
  p.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The project's programs write standard error in the console's encoding, CP866 on a pipe.
  // pelk-sim's line naming the suite's own PELK_SIM_ACCESS_NS is left out, unless the
  // test sets the variable itself.
  bool own_speed = false;
  for (const std::string& e : s.env) own_speed = own_speed || e.rfind("PELK_SIM_ACCESS_NS=", 0) == 0;
  if (!own_speed) p.err = without_access_line(p.err);
  p.err_bytes = p.err;
  if (std::filesystem::path(s.argv.empty() ? "" : s.argv[0]).filename().string().rfind("pelk", 0) == 0)
    p.err = from_cp866(p.err);
  // The strict board judges every run of pelk-sim, whatever its end.
  if (!s.allow_violations && p.err.find("pelk-sim: ") != std::string::npos &&
      p.err.find(" violations: ") != std::string::npos)
    ADD_FAILURE() << "the run broke the chip's rules: " << p.err;
  return p;
}

}  // namespace testing_support
