#pragma once
// Work that may hang for ever (a read of a pipe that nobody writes to) run in
// a child process under a time limit, so that the test reports the hang and
// goes on instead of hanging with it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace drawlyne::testing {

enum class Ended { Passed, Failed, Hung };

/// Runs `work` in a forked child: `Passed` when it returned true within
/// `limit`, `Failed` when it returned false or died, `Hung` when it was still
/// running at the limit (it is killed then). The child shares nothing back
/// but that answer; anything it did to files is there to look at.
inline Ended within(std::chrono::milliseconds limit, const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return Ended::Failed;
  if (pid == 0) ::_exit(work() ? 0 : 1);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::Passed : Ended::Failed;
    if (done < 0) return Ended::Failed;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return Ended::Hung;
}

inline const char* name_of(Ended e) {
  return e == Ended::Passed ? "passed" : e == Ended::Failed ? "failed" : "hung";
}

}  // namespace drawlyne::testing
