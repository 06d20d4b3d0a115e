#pragma once
// The logbook's journal: what a pass is about to do to a file, written down
// before it does it.
//
// A pass logs its entries once it is over, so an end of the process in the
// middle of a pass (a crash, a kill, an abort inside a library, the
// out-of-memory killer) would leave the files it moved with no line in the
// logbook. So each action is first written to the journal "undo-log.journal"
// beside the logbook: its entry as it will be logged if the file lands where
// the action is about to put it, and which file it is (device, inode, link
// count). The line reaches the system before the action starts, so it
// outlives any end of this process; a power cut may cost the lines of the
// last moments, like any write the file system has not yet put on disk.
//
// Once the pass's entries are in the logbook, what it wrote to the journal
// goes. What is still there at the next pass (or undo or redo) is put right
// by `recover`: every action that happened and has no line in the logbook
// is logged, exactly once; an action that did not happen has no line.
//
// An undo or redo is written down the same way before its file moves, as a
// step: the entry as it will stand once done. One whose file moved and whose
// mark did not reach the logbook gets its mark there.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/files.h"
#include "app/src/model.h"
#include "app/src/moves.h"
#include "rules/result.h"

namespace drawlyne::journal {

/// The journal's file name in the data folder.
inline constexpr std::string_view kFileName = "undo-log.journal";

/// The most of a journal that is read: several million actions, far more
/// than passes between two starts ever leave.
inline constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

/// A pass's writing to the journal. One that cannot open the journal writes
/// nothing, and the pass goes on as it would without it.
///
/// A line is written into a window of the file mapped into memory: it is in
/// the system's keeping as soon as it is copied there, without a call to the
/// system for each action, which a pass over a large folder would feel. The
/// file is made longer a window at a time, so until the writer is done it
/// may end in zero bytes after its last line; readers pass over them.
class Writer {
 public:
  /// Opens the journal to add to it (created 0600 when missing; never through
  /// a link, never anything but a regular file); what is there already stays.
  explicit Writer(const std::filesystem::path& journal);
  /// Cuts the file after its last line.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool open() const { return fd_.open(); }

  /// Writes, before an action, the entry it logs if the file lands at
  /// `planned.to`, and the file's status as it is (links not followed). An
  /// action that tries another target afterwards writes again under the same
  /// id: only its last line counts. A line that cannot be written (the disk
  /// is full) is left out; the action goes on. A `step` is an undo or redo of
  /// the logged entry `planned`, given as it will stand once done.
  void before(const UndoEntryView& planned, const struct stat& source, bool step = false);

  /// The pass's entries are in the logbook: what this writer added goes, and
  /// what was there before it stays.
  void settled();

 private:
  bool map_for(size_t bytes);
  void unmap();

  files::Fd fd_;
  off_t start_ = 0;  // where this pass's lines begin
  off_t end_ = 0;    // where its whole lines end
  char* window_ = nullptr;
  off_t window_at_ = 0;  // the file offset the window begins at
  size_t window_size_ = 0;
  std::string line_;
};

/// What `recover` did.
struct Recovered {
  size_t logged = 0;    // actions that happened, now in the logbook
  size_t restated = 0;  // undos and redos that happened, now marked in the logbook
  size_t dropped = 0;   // actions that did not happen, or were logged already
  size_t waiting = 0;   // actions whose folders cannot be looked at now, kept
};

/// Told, before the journal forgets them, every undo and redo found done
/// (marked just now or before), each as its entry stands: what follows from
/// them outside the logbook (the pins) may still be missing.
using Stepped = std::function<void(const std::vector<UndoEntry>&)>;

/// Puts right what passes cut short left in the journal: each action it
/// names (by its last line) that happened and whose id the logbook does not
/// hold is appended to the logbook, in journal order, with its pass's id,
/// time and run; then the journal keeps only the actions that must wait.
/// An action happened when the file it names is at its `to` and no longer at
/// its `from` under another name of the same file: the same file (device and
/// inode) where it stayed on one file system, a regular file where it was
/// copied to another (moves cut short in flight are put right by
/// `moves::recover_in_flight` before this, so a copy in place is whole and
/// the source gone). A step (undo or redo) happened when its file moved the
/// same way between the logged entry's `to` and `from`; its marks go into the
/// logbook when the entry there still stands as before it, and one whose
/// entry is gone, purged or changed is dropped. Actions whose folders are
/// missing (a drive not connected) or refused by `may_enter` wait for a later
/// call. Nothing is moved or removed. The caller holds the lock that keeps
/// passes from writing the journal meanwhile; the logbook's lock is taken
/// here. A journal that cannot be read is left as it is; the error says why.
Result<Recovered> recover(const std::filesystem::path& journal, const std::filesystem::path& log,
                          moves::Disk& disk = moves::real_disk(), const moves::MayEnter& may_enter = nullptr,
                          const Stepped& stepped = nullptr);

}  // namespace drawlyne::journal
