#pragma once
// One running copy per data folder. The session bus lets only one copy of the
// program own its name, but two copies on two buses (two sessions, a
// container sharing the home, two computers sharing it over the network) would
// both write the configuration, the logbook and the moves in flight. So the
// running copy also holds an advisory lock on a file in its data folder for
// its whole life; a copy that finds it taken leaves without touching the
// folder.
//
// The lock is flock(2)'s: it belongs to the open file, so closing another
// descriptor of the same file does not drop it (as it would a POSIX record
// lock), and it works across pid namespaces and, over NFS, across computers.
// The descriptor is close-on-exec: a helper process started from this one
// never keeps the folder after this copy ends, and the updater's re-exec of
// the program drops it for the new image to take again.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/src/files.h"
#include "rules/result.h"

namespace drawlyne::instance {

/// The lock file's name in the data folder. It holds the holder's process id
/// and host name, a line each.
inline constexpr std::string_view kLockFileName = "running.lock";

/// The copy that holds a data folder, as its lock file names it.
struct Owner {
  std::optional<pid_t> pid;  // none when the file names no process (yet)
  std::string host;          // empty when the file names none
  bool operator==(const Owner&) const = default;
};

/// The data folder held by this copy; released when the value ends, when the
/// process ends or when it execs another image.
class Lock {
 public:
  explicit Lock(files::Fd fd) : fd_(std::move(fd)) {}

 private:
  files::Fd fd_;
};

/// Taken here, or held by another copy.
using Taken = std::variant<Lock, Owner>;

/// Takes the lock of `data_dir` without waiting. When the folder or its lock
/// file is missing, this is the first copy: both are made. Once taken, this
/// process's id and the host name are written into the file (a failure to
/// write them leaves the folder held all the same). When another copy holds
/// it, the owner the file names comes back and nothing in the folder changes:
/// the file is opened, read and closed, never written. The error: the
/// system's words for any other failure, such as a folder that cannot be made
/// or a file system without locks.
Result<Taken> take(const std::filesystem::path& data_dir);

/// The owner named by a lock file's text: a positive process id on the first
/// line, the host name on the second. Anything else names no process.
Owner parse_owner(std::string_view text);

/// The line that tells why a copy refused to run (without the program's name
/// in front): the data folder, and the process that holds it, with its
/// computer when that is not `this_host`.
std::string refusal(const std::filesystem::path& data_dir, const Owner& owner, std::string_view this_host);

/// This computer's host name; empty when the system gives none.
std::string host_name();

}  // namespace drawlyne::instance
