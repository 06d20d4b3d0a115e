#pragma once
// One running copy per data folder. The session bus lets only one copy of the
// program own its name, but two copies on two buses (two sessions, a
// container sharing the home, two computers sharing it over the network) would
// both write the configuration, the logbook and the moves in flight. So the
// running copy holds an advisory lock on the data folder itself for its whole
// life; a copy that finds it taken leaves without touching the folder.
//
// The folder, not a file in it: whatever a user or another program does to a
// name inside the folder (deletes it, renames it, puts a link or a pipe
// there), the folder stays locked. The file `running.lock` is kept beside it
// for the holder's words, and it is locked too when it is a plain file of
// this user's with no other name: a copy of an earlier version locks only the
// file, and on a file system that cannot lock a folder (NFS) the file's lock
// is the only guard. Nothing at that name is ever followed, and only such a
// file is ever read or written: a hard link there may be another name of a
// user's document, and the words would overwrite it.
//
// The locks are flock(2)'s: they belong to the open file, so closing another
// descriptor of the same file does not drop them (as it would a POSIX record
// lock), and they work across pid namespaces and, over NFS, across computers.
// The descriptors are close-on-exec: a helper process started from this one
// never keeps the folder after this copy ends, and the updater's re-exec of
// the program drops them for the new image to take again.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/src/files.h"
#include "rules/result.h"

namespace drawlyne::instance {

/// The lock file's name in the data folder.
inline constexpr std::string_view kLockFileName = "running.lock";

/// The copy that holds a data folder, as the words in its lock file name it:
/// a line each for the process id, the host name, the kernel's boot id, the
/// pid namespace the id counts in ("pid:[N]") and the process's start time
/// (clock ticks after boot). A field is empty when the words do not say, or
/// do not say it in the form the system gives it.
struct Owner {
  std::optional<pid_t> pid{};
  std::string host{};
  std::string boot_id{};
  std::string pid_ns{};
  std::optional<unsigned long long> start{};
  bool operator==(const Owner&) const = default;
};

/// What this copy knows of itself, to weigh another copy's words against.
struct Self {
  /// This copy, as it writes itself in the words. The boot id, the pid
  /// namespace and the start time come from /proc, so they are empty when
  /// /proc shows another pid namespace than this process's.
  Owner me{};
  /// Whether /proc shows this process's own pid namespace.
  bool own_proc = false;
  /// Whether process `pid` of this pid namespace runs and started at `start`.
  std::function<bool(pid_t pid, unsigned long long start)> started_at{};
};

/// This copy, as the system tells it.
Self self();

/// The data folder held by this copy; released when the value ends, when the
/// process ends or when it execs another image.
class Lock {
 public:
  Lock(files::Fd folder, files::Fd file, std::string note)
      : folder_(std::move(folder)), file_(std::move(file)), note_(std::move(note)) {}
  /// What this copy should tell the user as it runs, such as what stands at
  /// the lock file's name in its place; empty when all is well.
  const std::string& note() const { return note_; }

 private:
  files::Fd folder_;
  files::Fd file_;
  std::string note_;
};

/// The folder cannot be guarded: something other than a lock file stands at
/// its name and the folder itself cannot be locked on its file system. Why,
/// in words, naming the path and what stands there.
struct Unguarded {
  std::string why;
};

/// Taken here, held by another copy, or left alone because nothing would
/// keep a second copy out.
using Taken = std::variant<Lock, Owner, Unguarded>;

/// Locks a descriptor without waiting, as flock(LOCK_EX | LOCK_NB) does: 0
/// once locked, else the errno. `folder` tells the data folder's descriptor
/// from the lock file's. Tests replace it to play a file system that cannot
/// lock a folder, or that locks nothing.
using LockCall = int (*)(int fd, bool folder);

/// Takes the lock of `data_dir` without waiting. When the folder or its lock
/// file is missing, this is the first copy: both are made. Once taken, this
/// copy's words are written into the lock file (a failure to write them
/// leaves the folder held all the same). A file at the lock file's name that
/// has other names (a hard link) or belongs to another user is treated as
/// anything else that is not a lock file: never locked, written or removed;
/// it is looked at again right before the words are written. When another
/// copy holds it, the owner the file names comes back and nothing in the
/// folder changes: the file is opened, read and closed, never created or
/// written. The error: the system's words when the folder cannot be made or
/// opened, or when its file system grants no lock at all.
Result<Taken> take(const std::filesystem::path& data_dir, LockCall lock = nullptr);

/// The words a copy writes of itself; `parse_owner` reads them back.
std::string words(const Owner& owner);

/// The owner named by a lock file's text: a positive process id on the first
/// line, then the host name, boot id, pid namespace and start time, a line
/// each. A field that is missing or malformed names nothing; a file of the
/// first two lines only, as earlier versions wrote it, still reads. Each
/// field only in the one form the system gives it: the host name 1 to
/// HOST_NAME_MAX bytes of printable ASCII, the boot id the kernel's 8-4-4-4-12
/// lower-case hex digits, the pid namespace "pid:[N]" of decimal digits, the
/// id and the start time decimal digits alone (a CR at a line's end fails).
Owner parse_owner(std::string_view text);

/// The line that tells why a copy refused to run (without the program's name
/// in front): the data folder, and the copy that holds it as far as the words
/// vouch for it. A process only when it runs in this copy's pid namespace
/// with the start time the words give; another computer only when both the
/// boot id and the host name differ; another container when the kernel is
/// the same and the pid namespace is not. Otherwise it is not known.
std::string refusal(const std::filesystem::path& data_dir, const Owner& owner, const Self& self);

/// The line with every control character (C0, DEL, C1) and every byte that
/// is not UTF-8 written as an escape such as \x1b, so that nothing in it acts
/// on a terminal. Every line of this module goes through it before it is
/// shown: a path comes from the environment, and words from a file.
std::string printable(std::string_view line);

/// This computer's host name; empty when the system gives none.
std::string host_name();

}  // namespace drawlyne::instance
