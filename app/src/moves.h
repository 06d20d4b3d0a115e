#pragma once
// Moving one file without ever losing or overwriting anything, and the
// vocabulary of files and folders a pass had to leave alone.
//
// A move is a rename that refuses an existing target; across file systems it
// is a copy into a hidden exclusive temporary file beside the target, flushed,
// checked for size, given the source's modification time and permission bits,
// renamed into place without replacing anything, and only then is the source
// removed, once it is known to be the file that was copied, whole. Every
// failure leaves the source where it was. While such a move is under way, a
// record of it in the data folder names its files, so that a move cut short
// by the end of its process is put right at the next start.
//
// All system calls go through `Disk`, so tests can make any of them fail.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/jsonio.h"

namespace drawlyne {

/// Why a file or folder was left unhandled. The order is fixed; in JSON each
/// reason is its lower-case name.
class SkipReason {
 public:
  enum Value : uint8_t {
    folder_unreadable,
    folder_privacy_refused,
    folder_not_granted,
    destination_unwritable,
    cloud_only,
    path_too_long,
    source_locked,
    copy_failed,
    move_failed,
    pdf_no_text,
    pdf_locked,
    pdf_too_big,
    pdf_unreadable,
  };
  static constexpr size_t kCount = 13;

  constexpr SkipReason(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  /// Every reason, in order.
  static std::array<SkipReason, kCount> all();

  /// "folder_unreadable", ...
  std::string_view name() const;
  /// The string-table key of the sentence ("skip.<name>", with ".linux" for
  /// `path_too_long`, `move_failed`, `folder_not_granted` and
  /// `folder_privacy_refused`).
  std::string key() const;
  /// The sentence in the interface language, English when it has none.
  std::string sentence() const;

 private:
  Value v_;
};

/// One file or folder that a pass wanted to handle and could not.
struct Skip {
  std::string what;  // file name, or folder label or path
  std::string rule;  // the rule's name
  SkipReason reason = SkipReason::move_failed;
  std::string sentence;  // fixed in the language in force when made
  std::string detail;    // the system's description, or empty

  /// A skip without detail; the sentence is the reason's.
  static Skip make(std::string what, std::string rule, SkipReason reason);

  /// Every key present, in the order what, rule, reason, sentence, detail.
  jsonio::Value to_json() const;
  /// `to_json` without white space.
  std::string serialize() const;

  bool operator==(const Skip&) const = default;
};

/// How a move or folder creation failed: the reason and the detail text.
struct MoveError {
  SkipReason reason;
  std::string detail;

  bool operator==(const MoveError&) const = default;
};

/// Success, or the `MoveError` that says why not.
class [[nodiscard]] MoveStatus {
 public:
  MoveStatus() = default;
  MoveStatus(MoveError e) : error_(std::move(e)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const MoveError& error() const { return *error_; }

 private:
  std::optional<MoveError> error_;
};

namespace moves {

/// An entry of a folder as listed, with what the pass needs to judge it.
struct Listed {
  std::filesystem::path path;
  bool is_file = false;  // a regular file (symbolic links are not followed)
  bool is_dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;   // whole seconds since 1970
  uint32_t flags = 0;  // the file's flags word; Linux keeps none, so 0
};

/// The entry at `path` as a listing describes it, from its status (links not
/// followed).
Listed listed(const std::filesystem::path& path, const struct stat& st);

/// The flags word of a file's status; Linux keeps none, so 0.
inline uint32_t flags_of(const struct stat&) { return 0; }

/// The system calls of this module and of the passes. Each returns 0 or the
/// error number. `RealDisk` is the one real implementation; tests derive from
/// it to make a single call fail.
class Disk {
 public:
  virtual ~Disk() = default;
  /// Rename that fails with EEXIST instead of replacing `to`.
  virtual int rename_noreplace(const char* from, const char* to) = 0;
  /// Plain rename, which replaces whatever is at `to`.
  virtual int rename(const char* from, const char* to) = 0;
  virtual int link(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int mkdir(const char* path, mode_t mode) = 0;
  /// Status with links followed.
  virtual int stat(const char* path, struct stat* st) = 0;
  /// Status of the entry itself, a link not followed.
  virtual int lstat(const char* path, struct stat* st) = 0;
  /// Status of `name` in the folder open as `dir`; `flags` as fstatat(2) takes them.
  virtual int fstatat(int dir, const char* name, struct stat* st, int flags) = 0;
  /// `rename_noreplace` of `from` in the folder open as `from_dir` to `to` in
  /// the folder open as `to_dir`.
  virtual int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) = 0;
  virtual int open(const char* path, int flags, mode_t mode, int* fd) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  /// Copies `in` to `out` from their current offsets, up to `most` bytes or
  /// to the end of `in`, whichever comes first; `*copied` counts the bytes
  /// written, also on failure.
  virtual int copy(int in, int out, uint64_t most, uint64_t* copied) = 0;
  virtual int fsync(int fd) = 0;
  virtual int futimens(int fd, const struct timespec times[2]) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int close(int fd) = 0;
  /// Makes a rename inside the folder durable.
  virtual int sync_dir(const char* dir) = 0;
  /// Calls `each` with the name and status (links not followed) of every
  /// entry of the folder but "." and ".."; an entry that vanishes before its
  /// status is read is left out. An error after some entries still fails.
  virtual int list(const char* dir, const std::function<void(std::string_view, const struct stat&)>& each) = 0;
  /// The same with each entry's kind as the listing gives it (a `d_type`
  /// value; DT_UNKNOWN where the file system does not say) instead of its status.
  virtual int list_names(const char* dir, const std::function<void(std::string_view, unsigned char)>& each) = 0;
  /// Takes a read lease on a file open for reading (`F_RDLCK`), or gives it
  /// back (`F_UNLCK`). EAGAIN: someone has the file open for writing; other
  /// errors: this file system or this file cannot be leased (EINVAL, EACCES).
  /// While held, anyone who opens the file for writing or truncates it waits
  /// until the lease is given back, and the holder sees it through `leased`.
  virtual int lease(int fd, int type) = 0;
  /// Whether the read lease taken on `fd` is still whole: false once someone
  /// has asked to write to the file.
  virtual bool leased(int fd) = 0;
  /// flock(2) on an open file: `operation` is LOCK_EX, LOCK_SH or LOCK_UN,
  /// with LOCK_NB. EWOULDBLOCK: someone else holds it; ENOLCK, EINVAL,
  /// EOPNOTSUPP or EBADF: this file system grants no such lock.
  virtual int lock(int fd, int operation) = 0;
  /// Takes room on the disk for `len` bytes of the open file from `at` on,
  /// making the file that long where it is shorter (fallocate(2), no flags).
  /// ENOSPC or EDQUOT: there is no such room; EOPNOTSUPP: this file system
  /// takes no room ahead of a write.
  virtual int reserve(int fd, off_t at, off_t len) = 0;
  /// Writes all of `data` into the open file at `at`, going on after short
  /// writes (pwrite(2)); 0 or the error number.
  virtual int write_at(int fd, std::string_view data, off_t at) = 0;
};

class RealDisk : public Disk {
 public:
  int rename_noreplace(const char* from, const char* to) override;
  int rename(const char* from, const char* to) override;
  int link(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int mkdir(const char* path, mode_t mode) override;
  int stat(const char* path, struct stat* st) override;
  int lstat(const char* path, struct stat* st) override;
  int fstatat(int dir, const char* name, struct stat* st, int flags) override;
  int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override;
  int open(const char* path, int flags, mode_t mode, int* fd) override;
  int fstat(int fd, struct stat* st) override;
  int copy(int in, int out, uint64_t most, uint64_t* copied) override;
  int fsync(int fd) override;
  int futimens(int fd, const struct timespec times[2]) override;
  int fchmod(int fd, mode_t mode) override;
  int close(int fd) override;
  int sync_dir(const char* dir) override;
  int list(const char* dir, const std::function<void(std::string_view, const struct stat&)>& each) override;
  int list_names(const char* dir, const std::function<void(std::string_view, unsigned char)>& each) override;
  int lease(int fd, int type) override;
  bool leased(int fd) override;
  int lock(int fd, int operation) override;
  int reserve(int fd, off_t at, off_t len) override;
  int write_at(int fd, std::string_view data, off_t at) override;
};

/// The process's real disk.
Disk& real_disk();

using drawlyne::os_error;

/// The skip with the error's reason and detail and the reason's sentence.
Skip skip_from(std::string what, std::string rule, const MoveError& error);

/// The reason a failed folder listing gives: EPERM is the system's privacy
/// refusal, anything else an unreadable folder.
MoveError listing_error(int err);

/// The entries of a folder, or `listing_error` of the failure.
struct Listing {
  std::vector<Listed> entries;
  std::optional<MoveError> error;
};
Listing list_folder(const std::filesystem::path& dir, Disk& disk = real_disk());

/// Creates the folder and its missing parents (0777 before the umask); an
/// existing folder is success. ENAMETOOLONG gives `path_too_long`, anything
/// else `destination_unwritable`. Parents made before a failure stay.
MoveStatus ensure_dir(const std::filesystem::path& dir, Disk& disk = real_disk());

/// True when the path has 260 or more characters (after invalid UTF-8 is
/// replaced), unless it begins with "\\?\".
bool too_long(const std::filesystem::path& path);
/// The same for a path's bytes.
bool too_long_native(std::string_view path);

/// True when the entry's flags carry the online-only bit (bit 30), or its
/// name is a download placeholder: valid UTF-8, a leading dot, ending in
/// ".icloud", longer than 8 bytes.
bool cloud_only_file(const std::filesystem::path& path, const Listed& meta);
/// The same for a file's name and flags word.
bool cloud_only(std::string_view name, uint32_t flags);

/// The bit of the flags word that marks a file whose data is held online only.
inline constexpr uint32_t kDatalessFlag = 1u << 30;

/// How the hidden temporary files of a move across file systems are named:
/// ".<name>.drawlyne-part-<pid>-<random>" beside the target while it is
/// copied, and ".<name>.drawlyne-moving-<pid>-<random>" beside the source
/// while its name is taken away. A name that is not UTF-8 is written "file";
/// a long name is cut so the temporary name stays within 255 bytes. Each
/// call gives a new name.
std::filesystem::path part_path(const std::filesystem::path& to);
std::filesystem::path away_path(const std::filesystem::path& from);

/// Whether `name` is exactly a name that `part_path` or `away_path` gives.
bool is_move_leftover(std::string_view name);

/// The folder of the data folder that holds a record of each move across
/// file systems under way.
inline constexpr std::string_view kInFlightDirName = "moves-in-flight";

/// Whether a folder may be entered (the folder access opened for the work,
/// when sandboxed); none lets every folder be entered.
using MayEnter = std::function<bool(const std::filesystem::path& folder)>;

/// Puts right the moves across file systems recorded in `in_flight` (see
/// `move_file`) whose process has ended, each as its record says, before
/// anything else happens to their files; the record goes once nothing of its
/// move is left hidden. A source that was taken away goes back under its
/// exact name, or under the first free numbered name beside it, never over
/// anything. The move is undone wherever the source is still whole (under its
/// name or its hidden one): a hidden copy is removed, and so is a copy
/// already in place that holds exactly the source's bytes. Only where the
/// source is gone does the move count as done: a whole copy stays at the
/// target (a hidden whole one is put there). A file that may be the only
/// copy of something is never removed, and neither is a copy that someone
/// has open for writing (seen through the read lease a move takes, held from
/// before the copy is compared until it is gone): it stays where it is (one
/// already taken away from the target goes back there), and so does its
/// record. A record whose move holds its lock (the move is under way, in
/// whichever pid namespace) is left alone; so are records of a live process
/// (this one included), records whose folders are missing (a drive not
/// connected) or refused by `may_enter`, and records whose work fails, for a
/// later call. Each record is put right under its lock, held until the
/// record is removed. Where the file system grants no locks, the test of the
/// process decides alone, and a record written in another pid namespace
/// waits for a recovery there. A record that cannot be read as one is
/// removed when its process has ended, since it was written whole before its
/// move touched anything; only regular files named as records are read, and
/// never past a small cap. A record that a process ended before naming
/// (still under its hidden name) is removed.
void recover_in_flight(const std::filesystem::path& in_flight, Disk& disk = real_disk(),
                       const MayEnter& may_enter = nullptr);

/// Puts right what moves across file systems cut short by the end of their
/// process (a crash, a kill) left among `names`, entries of `folder`: a
/// hidden copy beside a target is removed, since the source still had its
/// name or its hidden one, unless someone has it open for writing (seen
/// through a read lease, where the file system grants one); a source whose
/// name was taken away may be the only whole copy, so it goes back under its
/// name, or under the first free numbered name beside it, never over
/// anything (on a file system with neither a rename that refuses to replace
/// nor hard links, by a plain rename to a name seen free just before). Only
/// regular files named
/// exactly as those two name them, and only those of a process that has
/// ended: a live process with the id (this one included) may still be moving
/// them, so they wait until it has ended. Failures are left for a later try;
/// an empty `folder` names none and does nothing. The name given back is
/// rebuilt from the hidden one, which is cut to fit and says "file" for a
/// name that is not UTF-8: moves that kept a record are put right by
/// `recover_in_flight` under their exact names, and this serves the rest.
void tidy_leftovers(const std::filesystem::path& folder, const std::vector<std::string>& names,
                    Disk& disk = real_disk());
/// The same for every entry of the folder; nothing when it cannot be listed.
void tidy_leftovers(const std::filesystem::path& folder, Disk& disk = real_disk());

/// The detail of a move refused because the source is open for writing.
inline constexpr std::string_view kOpenForWriting = "the file is open for writing in another program";
/// The detail of a move given up because the source changed while it moved.
inline constexpr std::string_view kChangedWhileMoving = "the file changed while it was being moved";

/// Renames `from` to `to` within one file system, never replacing anything
/// at `to`: where the file system cannot refuse that in the rename itself, a
/// hard link and the removal of the old name do the same. Returns 0 or the
/// error number: EEXIST when `to` is taken, EXDEV when it lies on another
/// file system (nothing is moved then).
int rename_within(Disk& disk, const char* from, const char* to);

/// How a failed rename, copy or removal reads: ENAMETOOLONG `path_too_long`,
/// EACCES `source_locked`, anything else `move_failed`; the detail is the
/// system's description.
MoveError move_error(int err);

/// Moves one file to `to`, whose name the caller has already made free. Never
/// replaces a file at `to`, even one that appeared after that check: then
/// the move fails with `move_failed`. On failure the source stays in place and
/// whatever the move created is removed; nothing this move did not create is
/// ever removed. A symbolic link is moved as itself within a file system and
/// refused (ELOOP, `move_failed`) across them, and so is anything but a
/// regular file across them.
///
/// Across file systems the source is copied under a read lease where the file
/// system grants one: a file open for writing is refused (`move_failed`,
/// `kOpenForWriting`) and one opened for writing meanwhile gives the move up.
/// After the copy its name is taken away (renamed to `away_path`) before it
/// is removed, and the file under that name is compared with what was copied:
/// one that grew or changed meanwhile is put back under its name and the copy
/// removed (`copy_failed` with both counts, or `move_failed` with
/// `kChangedWhileMoving`); so a move never succeeds while the copy lacks bytes
/// that the source held when its name went. A source taken away or replaced by
/// someone else meanwhile is left as it is, and the whole copy at `to` stays
/// (the move counts as done). Where the file system grants no lease, a
/// program that holds the file open without writing cannot be seen: the file
/// moves, and what that program writes after the name went is not in the copy.
///
/// With `in_flight`, a move across file systems first writes a record of
/// itself there (flushed to disk): the source, the target, the source's size
/// and every hidden name the move will use, so that `recover_in_flight` can
/// put things right after the process ends in the middle of the move. The
/// record is locked (flock) from before it has its name until the move is
/// over, so that a recovery run by any process, even one whose process ids
/// mean other processes, leaves it alone. The record goes when the move is
/// over and left nothing hidden. Where it cannot be written or locked, the
/// move goes on as it would without it.
MoveStatus move_file(const std::filesystem::path& from, const std::filesystem::path& to, Disk& disk = real_disk(),
                     const std::filesystem::path& in_flight = {});

}  // namespace moves
}  // namespace drawlyne
