#pragma once
// Children in a pid namespace of their own, as a copy of the program in a
// container has them.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace drawlyne::testing {

/// Puts this process in a new pid namespace: its next child is the first
/// process there. As root, or else as root of a new user namespace. /proc
/// stays the one this process had: it is not the new namespace's own.
inline bool enter_pid_namespace() {
  if (::unshare(CLONE_NEWPID) == 0) return true;
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return false;
  for (const auto& [file, text] : {std::pair{"/proc/self/setgroups", std::string("deny")},
                                   std::pair{"/proc/self/uid_map", "0 " + uid + " 1"},
                                   std::pair{"/proc/self/gid_map", "0 " + gid + " 1"}}) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written) return false;
  }
  return true;
}

/// Asks that the next process started in this process's pid namespace get
/// the id `pid`, where the namespace lets it be chosen (its root may).
inline void next_pid_is(pid_t pid) {
  const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string last = std::to_string(pid - 1);
  (void)::write(fd, last.data(), last.size());
  ::close(fd);
}

/// The exit code of a child, once it has ended; 255 when it did not exit.
inline int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

}  // namespace drawlyne::testing
