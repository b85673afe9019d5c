// Standard output and standard error going to one place: an error line never splits an
// output line, and the output itself is byte for byte what it would be alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/linux_host.h"

namespace {

// What a LinuxHost made in a child process writes when `body` drives it, with standard
// output and standard error on one pipe (`one`) or on two (then only standard output).
std::string written(bool one, const std::function<void(LinuxHost&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (one) {
      ::dup2(fds[1], 2);
    } else {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    {
      LinuxHost host;
      body(host);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(ConsoleStreams, ErrorLineWaitsForTheEndOfTheOutputLine) {
  struct Case {
    const char* name;
    std::function<void(LinuxHost&)> body;
    std::string both, alone;
  };
  const Case cases[] = {
      {"at a line boundary at once",
       [](LinuxHost& h) {
         h.out("A\r\n");
         h.err_line("e");
         h.out("B\r\n");
       },
       "A\r\ne\r\nB\r\n", "A\r\nB\r\n"},
      {"inside a line after its end",
       [](LinuxHost& h) {
         h.out("Chip: m2560");
         h.err_line("e1");
         h.err_line("e2");
         h.out("   serial\r\nnext");
         h.out("\r\n");
       },
       "Chip: m2560   serial\r\ne1\r\ne2\r\nnext\r\n", "Chip: m2560   serial\r\nnext\r\n"},
      {"a line feed then a carriage return starts a line",
       [](LinuxHost& h) {
         h.out("A\n\r");
         h.err_line("e");
         h.out("B\r\n");
       },
       "A\n\re\r\nB\r\n", "A\n\rB\r\n"},
      {"at the end of the run on a line of its own",
       [](LinuxHost& h) {
         h.out("Fuse=");
         h.err_line("e");
       },
       "Fuse=\r\ne\r\n", "Fuse="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(true, c.body), c.both);
    EXPECT_EQ(written(false, c.body), c.alone);
  }
}

}  // namespace
