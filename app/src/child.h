#pragma once
// A started child process, signalled and collected through its pidfd.
//
// A process id names whichever process holds it now: once a child has ended
// and been collected, the system may hand its id to another process. A pidfd
// names the one process it was opened for, so a child signalled or collected
// through it can never be taken for another. Only kernels without pidfds
// (before 5.3) fall back to the id.

#include <sys/types.h>

#include "app/src/files.h"

namespace drawlyne {

/// However the wait for it ends, a child still running is killed when this
/// value ends, and every child is collected: none outlives its owner, none is
/// left a zombie. One that takes long to die after the kill is collected by a
/// thread of its own, so the owner is not held up.
class Child {
 public:
  /// Opens the child's pidfd; without one the id is used.
  explicit Child(pid_t pid);
  /// Holds a pidfd already opened for the child (or none).
  Child(pid_t pid, files::Fd pidfd);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Readable once the child has ended; -1 on kernels without pidfds.
  int pidfd() const { return pidfd_.get(); }
  bool collected() const { return collected_; }
  /// The wait status once collected (as `waitpid` gives it); -1 when someone
  /// else collected the child.
  int status() const { return status_; }

  /// Collects the child when it has ended; false while it still runs.
  bool try_collect();

 private:
  void kill_and_collect();

  pid_t pid_;
  files::Fd pidfd_;
  bool collected_ = false;
  int status_ = -1;
};

}  // namespace drawlyne
