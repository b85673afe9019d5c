// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/linux_host.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>

#include "platform/console.h"
#include "platform/exit.h"
#include "platform/lang.h"

namespace {

int wake_read = -1, wake_write = -1;

// The terminal as the program found it and as its key mode sets it, for the job-control
// handlers: the shell does not give a stopped job's terminal mode back on fg.
termios tty_saved{}, tty_keys{};
volatile sig_atomic_t tty_keys_on = 0;

// The open line of standard output while the program waits at a prompt on a terminal:
// shown again when the job comes back to the foreground, under the shell's own line.
char prompt_line[256];
volatile sig_atomic_t prompt_len = 0;

// Ctrl-Z: the terminal as it was, then the stop itself.
extern "C" void on_stop(int sig) {
  const int saved = errno;
  if (tty_keys_on) ::tcsetattr(STDIN_FILENO, TCSANOW, &tty_saved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);  // stops here until SIGCONT
  struct sigaction again {};
  again.sa_handler = on_stop;
  sigemptyset(&again.sa_mask);
  ::sigaction(sig, &again, nullptr);
  errno = saved;
}

// Back in the foreground: the key mode again.
extern "C" void on_continue(int) {
  const int saved = errno;
  if (tty_keys_on) ::tcsetattr(STDIN_FILENO, TCSANOW, &tty_keys);
  if (prompt_len > 0) (void)!::write(STDOUT_FILENO, prompt_line, static_cast<size_t>(prompt_len));
  errno = saved;
}

extern "C" void on_signal(int sig) {
  const int saved = errno;
  if (pending_signal == 0) pending_signal = sig;
  signal_count = signal_count + 1;
  if (wake_write >= 0) {
    const char c = 0;
    (void)!::write(wake_write, &c, 1);
  }
  errno = saved;
}

void drain_wake() {
  char buf[64];
  while (wake_read >= 0 && ::read(wake_read, buf, sizeof buf) > 0) {
  }
}

void install_signals() {
  if (wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns and the signal is taken
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
  struct sigaction cont {};
  cont.sa_handler = on_continue;
  sigemptyset(&cont.sa_mask);
  ::sigaction(SIGCONT, &cont, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGPIPE, &ign, nullptr);
}

}  // namespace

void reserve_std_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, all below it being open.
    const int got = ::open("/dev/null", O_RDONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

LinuxHost::LinuxHost() {
  install_signals();
  std::setlocale(LC_CTYPE, "");
  tty_out_ = ::isatty(STDOUT_FILENO) == 1;
  utf8_ = tty_out_ && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  tty_in_ = ::isatty(STDIN_FILENO) == 1;
  tty_err_ = ::isatty(STDERR_FILENO) == 1;
  err_utf8_ = tty_err_ && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  struct stat o {}, e {};
  // One terminal, pipe or file (/dev/null for both is no place anybody reads lines in).
  one_stream_ = ::fstat(STDOUT_FILENO, &o) == 0 && ::fstat(STDERR_FILENO, &e) == 0 && o.st_dev == e.st_dev &&
                o.st_ino == e.st_ino && (S_ISFIFO(o.st_mode) || S_ISREG(o.st_mode) || S_ISSOCK(o.st_mode) || tty_out_);
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

LinuxHost::~LinuxHost() {
  try {
    out_flush();
  } catch (const ProgramEnd&) {
  }
  release_held(true);
  restore_terminal();
}

void LinuxHost::port_open(uint16_t, const std::string&) {
  err_line(tr("pelk: в эту программу не встроена работа с портом; виртуальный адаптер - pelk-sim"));
  halt(1);
}

namespace {

int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec to_timespec(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

void LinuxHost::wait_ms(unsigned ms) {
  // Sleep on an absolute deadline, waking early by the tuner's margin, and spin the
  // rest on the clock: the wait ends within microseconds after the time asked. A spin
  // that loses its core stops and sleeps out the rest; the tuner then sleeps plainly
  // for a while.
  const int64_t deadline = monotonic_ns() + static_cast<int64_t>(ms) * 1000000;
  const int64_t early = deadline - tuner_.margin();
  sleep_until(early);
  int64_t prev = monotonic_ns();
  const int64_t late = prev - early;
  bool preempted = false;
  while (prev < deadline) {
    const int64_t now = monotonic_ns();
    if (now - prev > WaitTuner::kPreemptGapNs) {
      preempted = true;
      if (now < deadline) sleep_until(deadline);
      break;
    }
    prev = now;
  }
  tuner_.after_wait(late, preempted);
}

void LinuxHost::sleep_until(int64_t ns) {
  const timespec t = to_timespec(ns);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) check_signal();
}

void LinuxHost::tone(unsigned hz, unsigned ms) {
  // The PC speaker answers only on a Linux virtual console; elsewhere the tone is
  // silent but lasts as long.
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  bool sounding = fd >= 0 && hz > 0 && ::ioctl(fd, KIOCSOUND, 1193180 / hz) == 0;
  try {
    wait_ms(ms);
  } catch (...) {
    if (sounding) ::ioctl(fd, KIOCSOUND, 0);
    if (fd >= 0) ::close(fd);
    throw;
  }
  if (sounding) ::ioctl(fd, KIOCSOUND, 0);
  if (fd >= 0) ::close(fd);
}

uint64_t LinuxHost::clock_us() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

uint64_t LinuxHost::port_clock_ns() { return static_cast<uint64_t>(monotonic_ns()); }

void LinuxHost::out(std::string_view bytes) {
  if (out_failed_) return;
  const size_t nl = bytes.rfind('\n');
  if (nl == std::string_view::npos) {
    if (tail_.size() < sizeof prompt_line) tail_.append(bytes.substr(0, sizeof prompt_line - tail_.size()));
  } else {
    const size_t before = nl == 0 ? std::string_view::npos : bytes.rfind('\n', nl - 1);
    if (before == std::string_view::npos) {
      last_line_ = tail_;
      last_line_.append(bytes.substr(0, nl + 1));
    } else {
      last_line_.assign(bytes.substr(before + 1, nl - before));
    }
    if (last_line_.size() > sizeof prompt_line) last_line_.resize(sizeof prompt_line);
    tail_.assign(bytes.substr(nl + 1, sizeof prompt_line));
    if (!held_.empty()) {
      // The error lines go right after the line feed that ends the line they waited for.
      const size_t first = bytes.find('\n');
      outbuf_.append(bytes.substr(0, first + 1));
      out_flush();
      release_held(false);
      bytes.remove_prefix(first + 1);
    }
  }
  outbuf_.append(bytes);
  if (tty_out_ || outbuf_.size() >= 4096) out_flush();
}

void LinuxHost::release_held(bool own_line) {
  if (held_.empty()) return;
  std::string lines = own_line ? "\r\n" : "";
  for (const std::string& l : held_) lines += l;
  held_.clear();
  err_write(lines);
}

void LinuxHost::out_flush() {
  size_t done = 0;
  while (done < outbuf_.size()) {
    ssize_t r = ::write(STDOUT_FILENO, outbuf_.data() + done, outbuf_.size() - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    const int err = r < 0 ? errno : ENOSPC;
    outbuf_.clear();
    out_failed_ = true;
    // A closed pipe ends the run with 141 and no word; any other failure is the fatal
    // file error of standard output. Once the exit procedures run, the code already
    // set stands.
    if (err != EPIPE) err_line(trf("pelk: стандартный вывод: %s", sys_error(err).c_str()));
    if (!exiting) halt(err == EPIPE ? 141 : err);
    return;
  }
  outbuf_.clear();
}

void LinuxHost::err_line(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  // In the middle of an output line (a line feed then a carriage return starts one too),
  // the line waits for that line's end.
  if (one_stream_ && !out_failed_ && tail_.find_first_not_of('\r') != std::string::npos) {
    held_.push_back(std::move(line));
    return;
  }
  if (one_stream_) out_flush();  // what standard output has buffered comes first
  err_write(line);
}

void LinuxHost::err_write(std::string_view text) {
  const std::string bytes = con_encoded(text, err_utf8_);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

void LinuxHost::key_mode() {
  if (key_mode_set_ || !tty_in_) return;
  if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios t = saved_;
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl-C is a signal
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tty_saved = saved_;
  tty_keys = t;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) {
    key_mode_set_ = true;
    tty_keys_on = 1;
  }
}

void LinuxHost::restore_terminal() {
  if (!key_mode_set_) return;
  tty_keys_on = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  key_mode_set_ = false;
}

namespace {

// Below the kernel's threaded interrupt handlers (50), so that they still preempt.
constexpr int kRtPriority = 20;

bool has_capability(int cap) {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &head, data) != 0) return false;
  return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

// The SCHED_FIFO priority the process may take; 0 if none.
int allowed_rt_priority() {
  if (has_capability(CAP_SYS_NICE)) return kRtPriority;
  rlimit r{};
  if (::getrlimit(RLIMIT_RTPRIO, &r) != 0 || r.rlim_cur == 0) return 0;
  return r.rlim_cur == RLIM_INFINITY ? kRtPriority : static_cast<int>(std::min<rlim_t>(r.rlim_cur, kRtPriority));
}

bool set_policy(int policy, int priority) {
  sched_param p{};
  p.sched_priority = priority;
  return ::sched_setscheduler(0, policy, &p) == 0;
}

// Normal scheduling for as long as the process waits for the console.
class ConsoleScheduling {
 public:
  explicit ConsoleScheduling(int rt_priority) : rt_priority_(rt_priority) {
    if (rt_priority_ > 0) set_policy(SCHED_OTHER, 0);
  }
  ~ConsoleScheduling() {
    if (rt_priority_ > 0) set_policy(SCHED_FIFO, rt_priority_);
  }
  ConsoleScheduling(const ConsoleScheduling&) = delete;
  ConsoleScheduling& operator=(const ConsoleScheduling&) = delete;

 private:
  int rt_priority_;
};

}  // namespace

bool LinuxHost::realtime_begin() {
  const int priority = allowed_rt_priority();
  if (priority == 0 || !set_policy(SCHED_FIFO, priority)) return false;
  rt_priority_ = priority;
#if !defined(__SANITIZE_ADDRESS__)  // a sanitized build's shadow memory is terabytes
  // Pages mapped later are locked too only where the lock has no limit; under a limit
  // that would make a later allocation fail instead.
  rlimit r{};
  const bool unlimited = has_capability(CAP_IPC_LOCK) ||
                         (::getrlimit(RLIMIT_MEMLOCK, &r) == 0 && r.rlim_cur == RLIM_INFINITY);
  ::mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT);
#endif
  return true;
}

bool LinuxHost::wait_input() {
  const ConsoleScheduling normal(rt_priority_);
  // Nothing is held while the user is asked: the lines come on their own line first.
  release_held(true);
  struct PromptShown {
    // The open line, or the last whole one when the prompt ended its line.
    PromptShown(bool tty, const std::string& tail, const std::string& last) {
      const std::string& line = tail.empty() ? last : tail;
      if (!tty || line.empty()) return;
      std::memcpy(prompt_line, line.data(), line.size());
      prompt_len = static_cast<sig_atomic_t>(line.size());
    }
    ~PromptShown() { prompt_len = 0; }
  } shown(tty_out_, tail_, last_line_);
  for (;;) {
    check_signal();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_read, POLLIN, 0}};
    int r = ::poll(fds, wake_read >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) {
      drain_wake();
      check_signal();
    }
    if (fds[0].revents & POLLNVAL) return false;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
  }
}

int LinuxHost::read_byte() {
  for (;;) {
    if (!wait_input()) return -1;
    unsigned char c = 0;
    ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r == 1) return c;
    if (r == 0) return -1;
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

bool LinuxHost::read_line() {
  bool any = false;
  for (;;) {
    int c = read_byte();
    if (c < 0) return any;
    any = true;
    if (c == '\n') return true;
  }
}

int LinuxHost::read_key() {
  key_mode();
  return read_byte();
}

bool LinuxHost::key_waiting() {
  key_mode();
  int n = 0;
  if (::ioctl(STDIN_FILENO, FIONREAD, &n) != 0) return false;
  return n > 0;
}

std::string LinuxHost::exe_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}
