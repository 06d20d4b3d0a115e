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

namespace drawlyne {

/// What became of the record of a real pass's file actions where it could
/// not all be kept: the pass stopped before a file whose journal line could
/// not be written (`held`: why), or the logbook could not take `unlogged` of
/// its entries, which wait in the journal for it (`unlogged_cause`: why).
/// Each why is the cause as the user reads it (`journal::cause`).
struct RecordNote {
  std::string held;
  size_t unlogged = 0;
  std::string unlogged_cause;
  bool fresh = false;  // a cause not told before
  explicit operator bool() const { return !held.empty() || unlogged > 0; }
};

}  // namespace drawlyne

namespace drawlyne::journal {

/// The journal's file name in the data folder.
inline constexpr std::string_view kFileName = "undo-log.journal";

/// The most of a journal that is read: several million actions, far more
/// than passes between two starts ever leave.
inline constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

/// Why the journal cannot take a line: the system's error number, or what
/// stands at its name when that is not the program's own file.
struct Trouble {
  int err = 0;
  files::NotOwn not_own = files::NotOwn::none;
  explicit operator bool() const { return err != 0 || not_own != files::NotOwn::none; }
};

/// Why a file of the data folder cannot take the record of file actions, as
/// the user reads it in the interface language: the file's path (which names
/// the data folder) and what is wrong with it (what stands there, or the
/// system's description).
std::string cause(const std::filesystem::path& file, const Trouble& trouble);
std::string cause(const std::filesystem::path& file, std::string_view error);

/// A pass's writing to the journal. No action is taken whose line is not
/// written: once a line cannot be, every later one is refused too, and the
/// pass stops there.
///
/// The journal is written only when it is the program's own file: never
/// through a symbolic link, never a file with other names (a hard link to a
/// user's document), another user's file or anything but a regular file,
/// which are left exactly as they are.
///
/// A line is written into a window of the file mapped into memory: it is in
/// the system's keeping as soon as it is copied there, without a call to the
/// system for each action, which a pass over a large folder would feel. Room
/// on the disk is taken ahead, a window at a time, for the lines and for the
/// logbook lines they become, so a disk about to fill stops the pass before
/// an action rather than leaving its line unwritten after it; a write into a
/// mapped page the disk has no room for would end the process (SIGBUS).
/// Until the writer is done the file may end in zero bytes after its last
/// line; readers pass over them.
class Writer {
 public:
  /// Opens the journal to add to it (created 0600 when missing); what is
  /// there already stays. One that is not the program's own, or cannot be
  /// opened, takes no line (`cause` says why).
  explicit Writer(const std::filesystem::path& journal, moves::Disk& disk = moves::real_disk());
  /// Cuts the file after its last line.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Writes, before an action, the entry it logs if the file lands at
  /// `planned.to`, and the file's status as it is (links not followed). An
  /// action that tries another target afterwards writes again under the same
  /// id: only its last line counts. A `step` is an undo or redo of the logged
  /// entry `planned`, given as it will stand once done. True once the line is
  /// in the system's keeping; false when it cannot be (no room, the journal
  /// cannot be opened or written, or is not the program's own): then nothing
  /// is written, the action must not be taken, and every later call is false.
  [[nodiscard]] bool before(const UndoEntryView& planned, const struct stat& source, bool step = false);

  /// Refuses every action from now on, for the cause given: the record of
  /// earlier ones could not be put right.
  void refuse(std::string cause);
  /// Why actions are refused (see `cause` above); empty while they are not.
  const std::string& cause() const { return cause_; }
  /// An action was refused: the pass stops.
  bool held() const { return held_; }

  /// Gives back the room taken ahead beyond the last line, so the logbook
  /// lines that the room was kept for find it.
  void release_room();
  /// The pass's entries are in the logbook: what this writer added goes, and
  /// what was there before it stays.
  void settled();

 private:
  void fail(const Trouble& trouble);
  int take_room(size_t bytes);
  bool map_window();
  void unmap();

  const std::filesystem::path path_;
  moves::Disk& disk_;
  files::Fd fd_;
  std::string cause_;
  bool held_ = false;
  bool ahead_ = true;  // the file system takes room ahead of a write
  off_t start_ = 0;    // where this pass's lines begin
  off_t end_ = 0;      // where its whole lines end
  off_t room_ = 0;     // the file's length: room is taken up to here
  off_t owed_ = 0;     // room the logbook lines of the lines written will need
  char* window_ = nullptr;
  off_t window_at_ = 0;  // the file offset the window begins at
  size_t window_size_ = 0;
  std::string line_;
};

/// Removes what rewrites of the journal cut short left beside it: only files
/// named as the program names them, of a process that has ended, only regular
/// files, never through a link.
void remove_leftovers(const std::filesystem::path& journal);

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
/// here. A journal that cannot be read, or is not the program's own (as
/// `Writer` judges it), is left as it is; so is one whose actions the logbook
/// cannot take. The error is the cause as the user reads it (`cause`).
Result<Recovered> recover(const std::filesystem::path& journal, const std::filesystem::path& log,
                          moves::Disk& disk = moves::real_disk(), const moves::MayEnter& may_enter = nullptr,
                          const Stepped& stepped = nullptr);

}  // namespace drawlyne::journal
