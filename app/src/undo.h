#pragma once
// The logbook "undo-log.jsonl": one compact `UndoEntry` per line, oldest
// first, only ever grown by appends and written anew by undo, redo and purge.
//
// One process-wide lock guards the file. Append and read take it; undo, redo
// and purge hold it across their read, change and rewrite (through
// `lock_log` and the variants that take the held lock), so an entry that a
// pass appends meanwhile is never lost and no half-written line is ever read.
// It is always the innermost lock: configuration, then grants, then logbook.

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/src/model.h"
#include "rules/result.h"

namespace drawlyne::undo {

/// The logbook's file name in the data directory.
inline constexpr std::string_view kLogFileName = "undo-log.jsonl";

/// The held logbook lock. Functions that take one rely on the caller holding
/// it and do not lock again; those without take it themselves, so a thread
/// that holds it must call only the former (the lock is not recursive).
class [[nodiscard]] LogLock {
 public:
  LogLock(LogLock&&) = default;
  LogLock& operator=(LogLock&&) = default;

 private:
  friend LogLock lock_log();
  explicit LogLock(std::mutex& m) : held_(m) {}
  std::unique_lock<std::mutex> held_;
};

/// Waits for and takes the logbook lock; it is released with the guard.
LogLock lock_log();

/// Adds the entries at the end, one line each, in one write. An empty list
/// touches nothing. Creates the data folder (0777) and the file (0666, both
/// before the umask) when missing. Whole lines only: a write that fails part
/// way is cut back off, and a last line left unfinished by a crash is ended
/// first so it cannot swallow the new ones. Errors are the system's
/// description.
Status append(const std::filesystem::path& log, const std::vector<UndoEntry>& entries);
Status append(const LogLock& held, const std::filesystem::path& log, const std::vector<UndoEntry>& entries);

/// Replaces the whole logbook with these entries (an empty list leaves an
/// empty file) through a flushed temporary file in the same folder renamed
/// into place, so a failure leaves the old logbook whole. The folder is not
/// created. Keeps the old file's permission bits.
Status rewrite(const std::filesystem::path& log, const std::vector<UndoEntry>& entries);
Status rewrite(const LogLock& held, const std::filesystem::path& log, const std::vector<UndoEntry>& entries);

/// The readable entries in file order. Never fails: a missing or unreadable
/// file, or one that is not UTF-8 anywhere, gives none; lines that do not read
/// (blank ones included) are passed over; "\r\n" reads like "\n".
std::vector<UndoEntry> read_log(const std::filesystem::path& log);
std::vector<UndoEntry> read_log(const LogLock& held, const std::filesystem::path& log);

/// Like `read_log`, but tells a logbook that exists and cannot be read (or is
/// not UTF-8) from an empty one, so that no rewrite replaces it with nothing.
/// A missing file is an empty logbook.
Result<std::vector<UndoEntry>> load_log(const LogLock& held, const std::filesystem::path& log);

/// Sets `run` of every entry to the first entry's id (one rule's new entries
/// of one pass).
void stamp_run(std::vector<UndoEntry>& entries);

}  // namespace drawlyne::undo
