#include "app/src/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace drawlyne {
namespace {

pid_t start_sleeper() {
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  return pid;
}

// Waits (boundedly: only a hang reaches the limit) until the process is gone
// and collected.
bool gone(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Child, AChildStillRunningIsKilledAndCollected) {
  const pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  { Child child(pid); }
  EXPECT_TRUE(gone(pid));
}

TEST(Child, AnEndedChildGivesItsStatus) {
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 3"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ), 0);
  Child child(pid);
  ASSERT_GE(child.pidfd(), 0);
  while (!child.try_collect()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(WIFEXITED(child.status()));
  EXPECT_EQ(WEXITSTATUS(child.status()), 3);
}

// Once a child's id has gone to another process, the id names that process;
// the child's pidfd still names the child. Here the id given is another
// running process's: only the child may be killed and collected.
TEST(Child, TheKillReachesTheChildNeverAnotherProcessUnderItsId) {
  const pid_t child_pid = start_sleeper();
  const pid_t other = start_sleeper();
  ASSERT_GT(child_pid, 0);
  ASSERT_GT(other, 0);
  files::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child_pid, 0)));
  if (!pidfd.open()) {
    ::kill(child_pid, SIGKILL);
    ::kill(other, SIGKILL);
    ::waitpid(child_pid, nullptr, 0);
    ::waitpid(other, nullptr, 0);
    GTEST_SKIP() << "no pidfds on this kernel";
  }
  { Child child(other, std::move(pidfd)); }
  EXPECT_TRUE(gone(child_pid));
  EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "the other process was hit";
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace drawlyne
