#pragma once
// The logbook "undo-log.jsonl": one compact `UndoEntry` per line, oldest
// first, only ever grown by appends and written anew by undo, redo and purge.
//
// One process-wide lock guards the file. Append and read take it; undo, redo
// and purge take it to read and again to rewrite, reading the file afresh
// under it (through `lock_log` and the variants that take the held lock), so
// an entry that a pass appends meanwhile is never lost and no half-written
// line is ever read. It is always the innermost lock: configuration, then
// grants, then logbook.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/entries.h"
#include "app/src/files.h"
#include "app/src/model.h"
#include "app/src/moves.h"
#include "rules/result.h"

namespace drawlyne::undo {

/// The logbook's file name in the data directory.
inline constexpr std::string_view kLogFileName = "undo-log.jsonl";
/// The most of a logbook that is read whole: some millions of entries.
/// Anything but a regular file is not read, and reads as a logbook that
/// cannot be read.
inline constexpr uint64_t kMaxLogBytes = uint64_t{1} << 30;
/// Of a larger logbook only its newest lines are read: the whole lines in its
/// last this many bytes, some hundred thousand entries, far more than the
/// Logbook shows. Reading, undo, redo, purge and the staging list see those
/// entries alone; the older lines before them (the head) stay in the file
/// exactly as they are through every rewrite, and appends go on at its end.
/// A window that holds no line end at all is not a logbook, and reads as one
/// that cannot be read.
inline constexpr uint64_t kLogWindowBytes = uint64_t{64} << 20;

/// The two bounds above, as every reading of a logbook applies them.
struct ReadLimits {
  uint64_t whole = kMaxLogBytes;
  uint64_t window = kLogWindowBytes;
};
ReadLimits read_limits();
/// For tests: sets the bounds for the whole process (lowered, a small
/// logbook shows what a large one does).
void set_read_limits(const ReadLimits& limits);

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

/// Adds the entries at the end, one line each, written in pieces of whole
/// lines and flushed to disk. An empty list touches nothing. Creates the data
/// folder (0777) and the file (0666, both before the umask) when missing.
/// Whole lines only: when a write fails part way, the lines written whole
/// before it stay and the half line is cut off; a last line left unfinished
/// by a crash is ended first so it cannot swallow the new ones. Errors are the
/// system's description; `written`, when given, gets how many of the entries
/// are in the file whole, also on failure. The writes go through `io`.
Status append(const std::filesystem::path& log, const UndoEntries& entries, files::Io& io = files::real_io(),
              size_t* written = nullptr);
Status append(const LogLock& held, const std::filesystem::path& log, const std::vector<UndoEntry>& entries);

/// Replaces the whole logbook with these entries (an empty list leaves an
/// empty file) through a flushed temporary file in the same folder renamed
/// into place, so a failure leaves the old logbook whole. The folder is not
/// created. Keeps the old file's permission bits; a logbook reached through a
/// symbolic link is rewritten where it lies. Temporary files that an
/// earlier rewrite left behind (the process ended before it finished) are
/// removed first.
Status rewrite(const std::filesystem::path& log, const std::vector<UndoEntry>& entries);
Status rewrite(const LogLock& held, const std::filesystem::path& log, const std::vector<UndoEntry>& entries);
/// `rewrite` that keeps the first `kept` bytes of the file as they are (the
/// head of a logbook read in its newest window) and puts the entries after
/// them. The head is copied a piece at a time, never held whole.
Status rewrite_after(const LogLock& held, const std::filesystem::path& log, uint64_t kept,
                     const std::vector<UndoEntry>& entries);

/// The readable entries in file order (of a logbook over `read_limits().whole`
/// those of its newest window). Never fails: a missing or unreadable
/// file, or one that is not UTF-8 anywhere, gives none; lines that do not read
/// (blank ones included) are passed over; "\r\n" reads like "\n".
std::vector<UndoEntry> read_log(const std::filesystem::path& log);
std::vector<UndoEntry> read_log(const LogLock& held, const std::filesystem::path& log);

/// Like `read_log`, but tells a logbook that exists and cannot be read (or is
/// not UTF-8) from an empty one, so that no rewrite replaces it with nothing.
/// A missing file is an empty logbook.
Result<std::vector<UndoEntry>> load_log(const LogLock& held, const std::filesystem::path& log);

/// Which of the `wanted` ids the logbook holds (in its newest window, as it
/// is read); a missing logbook holds none. Fails, with why, on a logbook that
/// exists and cannot be read, since nothing can then be told of it.
Result<std::set<std::string>> logged_ids(const LogLock& held, const std::filesystem::path& log,
                                         const std::set<std::string>& wanted);

/// Gives the logbook's entries of the ids in `now` the undone and redone
/// marks they have there; every other field and line stays as it is (the part
/// of a long logbook too old to be read too). For recovery, which found those
/// undos and redos done without their marks written.
Status restate(const LogLock& held, const std::filesystem::path& log, const std::vector<UndoEntry>& now);

/// Sets `run` of every entry to the first entry's id (one rule's new entries
/// of one pass).
void stamp_run(std::vector<UndoEntry>& entries);
void stamp_run(UndoEntries& entries);

// -- taking actions back ------------------------------------------------------------
//
// Undo and redo hold the logbook lock only to read the entry and, after the
// file has moved, to write it back: a copy between file systems never keeps
// a pass waiting to append. The logbook is read once; it is read afresh before
// the write only when the file changed meanwhile (a pass appended, or it was
// edited or replaced), so nothing appended meanwhile is lost. Purge holds it across its removals, which are
// quick. Undo, redo and purge run one at a time (a lock of their own, taken
// before the logbook's), so the entry one works on cannot change under it.
// Folder access when sandboxed is the caller's: it opens it around
// `undo_entry` and `redo_entry`, checking the folders of the entry that
// `find_action` gives (the grants lock comes before these).
// Refusals change nothing and are texts in the interface language.

/// The staging folder's name beside the logbook.
inline constexpr std::string_view kStagingDirName = "staging";

/// The staging folder that belongs to a logbook: "staging" in its folder.
std::filesystem::path staging_folder(const std::filesystem::path& log);

/// The first entry in file order whose id is exactly `id`, or none.
const UndoEntry* find_action(const std::vector<UndoEntry>& entries, std::string_view id);

/// What undo, redo and purge do beyond reading the logbook: moves and
/// removals go through `disk`, the logbook is written back by `rewrite` (the
/// real `undo::rewrite_after` when empty), given the head to keep. Tests
/// replace one to make it fail.
struct Effects {
  moves::Disk* disk = &moves::real_disk();
  std::function<Status(const LogLock&, const std::filesystem::path&, uint64_t kept, const std::vector<UndoEntry>&)>
      rewrite = nullptr;
  /// Told right before an undo or redo moves its file: the entry as it will
  /// stand once the step is done, and the file's status (links not followed).
  /// A failure refuses the step with its text before anything moves.
  std::function<Status(const UndoEntry& after, const struct stat& source)> before_move = nullptr;
};

/// Looks at the entry an undo or redo found before anything moves: a refusal
/// text ends the action with it, none lets it go on. Called with no lock of
/// the logbook held.
using Check = std::function<std::optional<std::string>(const UndoEntry&)>;

/// Puts the file of the action back at its `from` and marks it undone;
/// answers `from`. What moves cut short by a crash left in the folders of
/// `from` and `to` is first put right (`moves::tidy_leftovers`), so a file
/// hidden by an interrupted undo or redo is found again; a move across file
/// systems keeps its record in the logbook's folder (`moves::move_file`). Refuses (in this order) an unknown id, an action already
/// undone, a purged one, a file no longer at `to`, and a `from` that is
/// taken (the refusal of `check`, when given, comes right after the unknown id): nothing is ever put back over another file. A logbook that cannot
/// be read holds no such action and is left alone. A failed move answers its
/// reason's sentence. When the logbook cannot be written afterwards (or can no
/// longer be read, or its entry was changed meanwhile) the file goes back to
/// `to` so the entry stays true, and the answer is the write error; if that
/// move fails too, the logbook is tried once more, and if it still cannot be
/// written the answer is the path where the file now lies, ": " and the write
/// error.
Result<std::string> undo_entry(const std::filesystem::path& log, std::string_view id, const Effects& fx = {},
                               const Check& check = nullptr);

/// The mirror of `undo_entry`: takes the file from `from` to `to` again,
/// clears `undone`, sets `redone`; answers `to`. Refuses an unknown id, an
/// action not undone, a purged one, a file no longer at `from`, and a `to`
/// that is taken.
Result<std::string> redo_entry(const std::filesystem::path& log, std::string_view id, const Effects& fx = {},
                               const Check& check = nullptr);

/// Deletes for good the staged files of the named actions and marks them
/// purged; answers how many were newly marked (a file already gone counts).
/// Only entries of kind "staged", neither undone nor purged, whose `to` lies
/// in a folder below the staging folder once links are resolved qualify; the
/// removal never follows a link swapped in meanwhile and never removes a
/// folder. A staging folder that is itself a link is refused with the
/// system's description of ELOOP: it leads out of the data folder, and
/// nothing outside is ever deleted. The first failed removal answers the
/// system's description and the logbook is not written. A logbook that cannot
/// be read answers why and is left alone, and one with nothing to mark is not
/// written at all.
Result<uint64_t> purge(const std::filesystem::path& log, const std::vector<std::string>& ids, const Effects& fx = {});

/// The staged files still held, in file order: kind "staged", neither undone
/// nor purged, in a folder below the staging folder (as `purge` judges it),
/// and something is at `to`. None when the staging folder is a link.
std::vector<UndoEntry> list_staging(const std::filesystem::path& log);

/// The sentence of the error's reason in the interface language; the
/// system's detail is left out.
std::string sentence(const MoveError& error);

}  // namespace drawlyne::undo
