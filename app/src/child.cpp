#include "app/src/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace drawlyne {

namespace {

// How long the owner waits, past the kill, for its child to be gone. One that
// has much memory to give back takes longer; a thread of its own collects it.
constexpr int kKilledGraceMs = 10;

// The wait status `waitpid` would have given for what `waitid` reported.
int wait_status(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return (info.si_status & 0xff) << 8;
    case CLD_KILLED:
      return info.si_status & 0x7f;
    case CLD_DUMPED:
      return (info.si_status & 0x7f) | 0x80;
    default:
      return -1;
  }
}

// Collects the child; blocks until it has ended unless `nohang`. Returns 1
// with the status when collected, 0 while it still runs, -1 when it was not
// ours to collect (someone else did).
int collect(pid_t pid, int pidfd, bool nohang, int* status) {
  for (;;) {
    if (pidfd >= 0) {
      siginfo_t info{};
      if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | (nohang ? WNOHANG : 0)) ==
          0) {
        if (info.si_pid == 0) return 0;
        *status = wait_status(info);
        return 1;
      }
    } else {
      const pid_t got = ::waitpid(pid, status, nohang ? WNOHANG : 0);
      if (got == pid) return 1;
      if (got == 0) return 0;
    }
    if (errno != EINTR) return -1;
  }
}

}  // namespace

Child::Child(pid_t pid) : Child(pid, files::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))) {}

Child::Child(pid_t pid, files::Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

Child::~Child() {
  if (!collected_) kill_and_collect();
}

bool Child::try_collect() {
  if (collected_) return true;
  int st = -1;
  const int got = collect(pid_, pidfd_.get(), true, &st);
  if (got == 0) return false;
  collected_ = true;
  status_ = got > 0 ? st : -1;
  return true;
}

void Child::kill_and_collect() {
  if (pidfd_.open()) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    pollfd ended{pidfd_.get(), POLLIN, 0};
    ::poll(&ended, 1, kKilledGraceMs);
  } else {
    ::kill(pid_, SIGKILL);
  }
  if (try_collect()) return;
  const pid_t pid = pid_;
  try {
    std::thread([pid, pidfd = std::move(pidfd_)] {
      int st;
      collect(pid, pidfd.get(), false, &st);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: waiting here is still better than a zombie.
    int st;
    collect(pid_, pidfd_.get(), false, &st);
  }
  collected_ = true;
}

}  // namespace drawlyne
