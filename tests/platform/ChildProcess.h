// Runs a piece of a test in a forked child, so that it may change standard output, limits and
// signals without touching the test process. The child starts with every signal at its default
// action and none blocked.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "util/Errors.h"

namespace vt::testing {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit by itself
  int signal = 0;      // the signal that ended it, if one did
  std::string out;     // what it wrote to standard output (unless it sent that elsewhere)
  std::string err;     // what it wrote to standard error
};

// `body` runs in the child with standard output and standard error captured; its result is the
// exit code. A failure of the tool escaping `body` is written to standard error as
// "<class>: <message>" and exits with 99.
inline ChildResult RunInChild(const std::function<int()>& body) {
  int outPipe[2];
  int errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // As a shell would start it: the test process may ignore or block signals.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    int code = 0;
    try {
      code = body();
    } catch (const EVantrelError& e) {
      const std::string text = std::string(e.ClassName()) + ": " + e.Message();
      (void)!::write(STDERR_FILENO, text.data(), text.size());
      code = 99;
    }
    ::_exit(code);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ChildResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* targets[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace vt::testing
