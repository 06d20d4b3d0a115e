#pragma once
// What a process can tell of itself and of other processes through /proc,
// so that a process id written into a file can later be checked: the same
// kernel (boot), the same pid namespace, and the same process (start time),
// rather than another that took the id over.
//
// A process id means something only in the pid namespace it was given in,
// and /proc tells of the processes of the namespace it was mounted for,
// which need not be this process's own (a process moved into a new pid
// namespace without a /proc of its own reads its parent namespace's).
// Everything read from /proc about an id is therefore read only where /proc
// belongs to this process's namespace.

#include <sys/types.h>

#include <string>

namespace drawlyne::process {

/// This boot of the kernel, the same in every container on it; empty where
/// the system does not tell.
std::string boot_id();

/// This process's pid namespace as "pid:[<number>]"; empty where the system
/// does not tell. Read afresh each time: a forked child may be in another.
std::string pid_namespace();

/// Whether /proc is this process's pid namespace's own, so that the ids it
/// names are the ids this process sees.
bool proc_is_ours();

/// When the process with the id started, in clock ticks since boot; empty
/// where that cannot be known here: no such process, or /proc not ours.
std::string start_time(pid_t pid);

}  // namespace drawlyne::process
