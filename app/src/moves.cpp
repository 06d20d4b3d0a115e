#include "app/src/moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <limits>

#include "app/src/files.h"
#include "app/src/i18n.h"
#include "app/src/paths.h"
#include "rules/naming.h"
#include "rules/unicode.h"

namespace drawlyne {

namespace {

constexpr std::array<std::string_view, SkipReason::kCount> kReasonNames = {
    "folder_unreadable", "folder_privacy_refused", "folder_not_granted", "destination_unwritable", "cloud_only",
    "path_too_long",     "source_locked",          "copy_failed",        "move_failed",            "pdf_no_text",
    "pdf_locked",        "pdf_too_big",            "pdf_unreadable",
};

}  // namespace

std::array<SkipReason, SkipReason::kCount> SkipReason::all() {
  std::array<SkipReason, kCount> out{
      folder_unreadable, folder_privacy_refused, folder_not_granted, destination_unwritable, cloud_only,
      path_too_long,     source_locked,          copy_failed,        move_failed,            pdf_no_text,
      pdf_locked,        pdf_too_big,            pdf_unreadable,
  };
  return out;
}

std::string_view SkipReason::name() const { return kReasonNames[v_]; }

std::string SkipReason::key() const {
  std::string k = "skip." + std::string(name());
  // These four name the system or its limits; the tables also hold the
  // texts other systems' copies speak, which this program never looks up.
  if (v_ == path_too_long || v_ == move_failed || v_ == folder_not_granted || v_ == folder_privacy_refused) {
    k += ".linux";
  }
  return k;
}

std::string SkipReason::sentence() const { return i18n::t(key()); }

Skip Skip::make(std::string what, std::string rule, SkipReason reason) {
  return Skip{std::move(what), std::move(rule), reason, reason.sentence(), ""};
}

jsonio::Value Skip::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["what"] = what;
  v["rule"] = rule;
  v["reason"] = std::string(reason.name());
  v["sentence"] = sentence;
  v["detail"] = detail;
  return v;
}

std::string Skip::serialize() const { return jsonio::compact(to_json()); }

namespace moves {

Listed listed(const std::filesystem::path& path, const struct stat& st) {
  Listed l;
  l.path = path;
  l.is_file = S_ISREG(st.st_mode);
  l.is_dir = S_ISDIR(st.st_mode);
  l.size = static_cast<uint64_t>(st.st_size);
  l.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  l.flags = flags_of(st);
  return l;
}

// ---- the real disk ----------------------------------------------------------

namespace {

int err_of(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

int RealDisk::rename_noreplace(const char* from, const char* to) {
  return err_of(::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

int RealDisk::rename(const char* from, const char* to) { return err_of(::rename(from, to)); }

int RealDisk::link(const char* from, const char* to) { return err_of(::link(from, to)); }

int RealDisk::unlink(const char* path) { return err_of(::unlink(path)); }

int RealDisk::mkdir(const char* path, mode_t mode) { return err_of(::mkdir(path, mode)); }

int RealDisk::stat(const char* path, struct stat* st) { return err_of(::stat(path, st)); }

int RealDisk::lstat(const char* path, struct stat* st) { return err_of(::lstat(path, st)); }

int RealDisk::fstatat(int dir, const char* name, struct stat* st, int flags) {
  return err_of(::fstatat(dir, name, st, flags));
}

int RealDisk::renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  return err_of(::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE));
}

int RealDisk::open(const char* path, int flags, mode_t mode, int* fd) {
  int f;
  do {
    f = ::open(path, flags, mode);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errno;
  *fd = f;
  return 0;
}

int RealDisk::fstat(int fd, struct stat* st) { return err_of(::fstat(fd, st)); }

int RealDisk::copy(int in, int out, uint64_t most, uint64_t* copied) {
  *copied = 0;
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(most, 1 << 20)));
  while (*copied < most) {
    const ssize_t n = ::read(in, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), most - *copied)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    size_t written = 0;
    const std::string_view piece(buf.data(), static_cast<size_t>(n));
    const int err = files::write_all(files::real_io(), out, piece, &written);
    *copied += written;
    if (err != 0) return err;
  }
  return 0;
}

int RealDisk::fsync(int fd) { return err_of(::fsync(fd)); }

int RealDisk::futimens(int fd, const struct timespec times[2]) { return err_of(::futimens(fd, times)); }

int RealDisk::fchmod(int fd, mode_t mode) { return err_of(::fchmod(fd, mode)); }

int RealDisk::close(int fd) { return err_of(::close(fd)); }

int RealDisk::sync_dir(const char* dir) { return files::sync_folder(dir); }

namespace {

// Calls `each` with every entry of the folder but "." and ".." and the open
// folder's descriptor; returns 0 or the error number.
template <class Each>
int read_folder(const char* dir, const Each& each) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return errno;
  const int dfd = ::dirfd(d);
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    each(dfd, *e, name);
  }
  ::closedir(d);
  return err;
}

}  // namespace

int RealDisk::list(const char* dir, const std::function<void(std::string_view, const struct stat&)>& each) {
  return read_folder(dir, [&](int dfd, const dirent& e, std::string_view name) {
    struct stat st;
    // An entry that vanished between the listing and its status is no longer there.
    if (::fstatat(dfd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) each(name, st);
  });
}

int RealDisk::list_names(const char* dir, const std::function<void(std::string_view, unsigned char)>& each) {
  return read_folder(dir, [&](int, const dirent& e, std::string_view name) { each(name, e.d_type); });
}

int RealDisk::lease(int fd, int type) {
  if (type != F_UNLCK) {
    // The kernel tells the holder of a lease that someone wants to write by a
    // signal, SIGIO unless told otherwise, and SIGIO ends the process. This
    // one is ignored unless a handler is installed, and is harmless if it is;
    // the move asks for the lease's state instead.
    if (::fcntl(fd, F_SETSIG, SIGWINCH) != 0) return errno;
  }
  return err_of(::fcntl(fd, F_SETLEASE, type));
}

bool RealDisk::leased(int fd) {
  // A lease being broken already reads as F_UNLCK.
  return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

Disk& real_disk() {
  static RealDisk disk;
  return disk;
}

// ---- reasons and skips ------------------------------------------------------

Skip skip_from(std::string what, std::string rule, const MoveError& error) {
  return Skip{std::move(what), std::move(rule), error.reason, error.reason.sentence(), error.detail};
}

MoveError listing_error(int err) {
  return MoveError{err == EPERM ? SkipReason::folder_privacy_refused : SkipReason::folder_unreadable, os_error(err)};
}

Listing list_folder(const std::filesystem::path& dir, Disk& disk) {
  Listing out;
  if (int err = disk.list(dir.c_str(), [&](std::string_view name, const struct stat& st) {
        out.entries.push_back(listed(dir / name, st));
      })) {
    out.entries.clear();
    out.error = listing_error(err);
  }
  return out;
}

MoveError move_error(int err) {
  SkipReason reason = SkipReason::move_failed;
  if (err == ENAMETOOLONG) reason = SkipReason::path_too_long;
  if (err == EACCES) reason = SkipReason::source_locked;
  return MoveError{reason, os_error(err)};
}

namespace {

MoveError dir_error(int err) {
  return MoveError{err == ENAMETOOLONG ? SkipReason::path_too_long : SkipReason::destination_unwritable,
                   os_error(err)};
}

}  // namespace

MoveStatus ensure_dir(const std::filesystem::path& dir, Disk& disk) {
  if (dir.empty()) return {};
  // Walk up to the nearest folder that exists, then create downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path p = dir;
  for (;;) {
    struct stat st;
    const int err = disk.stat(p.c_str(), &st);
    if (err == 0) {
      if (!S_ISDIR(st.st_mode)) return dir_error(missing.empty() ? EEXIST : ENOTDIR);
      break;
    }
    if (err != ENOENT) return dir_error(err);
    missing.push_back(p);
    std::filesystem::path parent = p.parent_path();
    if (parent.empty() || parent == p) break;
    p = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const int err = disk.mkdir(it->c_str(), 0777);
    if (err == 0) continue;
    struct stat st;
    // Someone else made it meanwhile: fine, as long as it is a folder.
    if (err == EEXIST && disk.stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return dir_error(err);
  }
  return {};
}

bool too_long_native(std::string_view path) {
  if (!unicode::is_valid_utf8(path)) return too_long_native(unicode::decode_lossy(path));
  if (path.starts_with(R"(\\?\)")) return false;
  size_t chars = 0;
  for (unsigned char c : path) chars += (c & 0xC0) != 0x80;
  return chars >= 260;
}

bool too_long(const std::filesystem::path& path) { return too_long_native(path.native()); }

bool cloud_only(std::string_view name, uint32_t flags) {
  if (flags & kDatalessFlag) return true;
  return unicode::is_valid_utf8(name) && name.starts_with('.') && name.ends_with(".icloud") && name.size() > 8;
}

bool cloud_only_file(const std::filesystem::path& path, const Listed& meta) {
  return cloud_only(path.filename().native(), meta.flags);
}

// ---- moving -----------------------------------------------------------------

int rename_within(Disk& disk, const char* from, const char* to) {
  int err = disk.rename_noreplace(from, to);
  if (err != EINVAL && err != ENOSYS) return err;
  // A hard link never replaces anything either.
  if ((err = disk.link(from, to)) != 0) return err;
  if ((err = disk.unlink(from)) != 0) {
    disk.unlink(to);
    return err;
  }
  return 0;
}

namespace {

namespace fs = std::filesystem;

// A path without a trailing separator, so "a/b/" names "b" in "a".
fs::path without_trailing_slash(const fs::path& p) {
  if (!p.has_filename() && p.has_relative_path()) return p.parent_path();
  return p;
}

constexpr files::TempName kPartName{".", ".drawlyne-part-"};
constexpr files::TempName kAwayName{".", ".drawlyne-moving-"};

fs::path hidden_beside(const fs::path& path, files::TempName scheme) {
  const fs::path p = without_trailing_slash(path);
  std::string name = p.filename().native();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "file";
  return p.parent_path() / scheme.make(name);
}

// Fresh names are random; a clash is retried this often before giving up.
constexpr int kNameTries = 16;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Takes the name `path` away from whatever holds it by renaming it to a fresh
// hidden name beside it: nothing put at `path` afterwards is ever touched.
// Returns 0 and the hidden path, or the error number.
int take_away(Disk& disk, const fs::path& path, fs::path* away) {
  int err = EEXIST;
  for (int i = 0; i < kNameTries && err == EEXIST; ++i) {
    *away = hidden_beside(path, kAwayName);
    err = disk.rename_noreplace(path.c_str(), away->c_str());
    // The hidden name is this move's alone, so a rename that could replace
    // something there replaces nothing.
    if (err == EINVAL || err == ENOSYS) err = disk.rename(path.c_str(), away->c_str());
  }
  return err;
}

// Puts a file whose name was taken away back under that name, or, when
// someone has used the name meanwhile, under the first free numbered name
// beside it, so it is never left hidden. Returns 0 or the error number.
int put_back(Disk& disk, const fs::path& away, const fs::path& path) {
  int err = rename_within(disk, away.c_str(), path.c_str());
  if (err != EEXIST) return err;
  const fs::path folder = path.parent_path();
  const std::optional<std::string> free = plan::collision_free_name(path.filename().string(), [&](const std::string& n) {
    struct stat st;
    return disk.lstat((folder / n).c_str(), &st) != ENOENT;
  });
  if (!free) return err;
  return rename_within(disk, away.c_str(), (folder / *free).c_str());
}

// Removes the file at `path` only if it is still the file `id` (the copy this
// move made): the name is taken away first, so a file that someone puts there
// meanwhile is never the one removed; anything else found is put back.
void remove_own(Disk& disk, const fs::path& path, const std::optional<struct stat>& id) {
  if (!id) return;  // not knowing which file ours is, a spare copy is better than a lost file
  fs::path away;
  if (take_away(disk, path, &away) != 0) return;
  struct stat st;
  if (disk.lstat(away.c_str(), &st) == 0 && same_file(st, *id)) {
    disk.unlink(away.c_str());
  } else {
    put_back(disk, away, path);
  }
}

MoveError size_error(uint64_t copied, uint64_t expected) {
  return MoveError{SkipReason::copy_failed,
                   "copied " + std::to_string(copied) + " bytes of " + std::to_string(expected)};
}

// The bytes copied between two looks at the source's lease: someone who opens
// the file for writing waits at most this long for the move to give way.
constexpr uint64_t kPiece = 8u << 20;

// The source, open for reading, and the read lease on it when the file
// system grants one. Closing gives the lease back.
class Source {
 public:
  explicit Source(Disk& disk) : disk_(disk) {}
  ~Source() {
    if (fd_ >= 0) disk_.close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  int open(const fs::path& path) {
    // Not blocking: a pipe put where the file was must not hang the move.
    if (int err = disk_.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0, &fd_)) {
      fd_ = -1;
      return err;
    }
    return 0;
  }
  // A file is read as usual; only the open had to be wary.
  void blocking() {
    if (const int fl = ::fcntl(fd_, F_GETFL); fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
  }
  int lease() {
    const int err = disk_.lease(fd_, F_RDLCK);
    leased_ = err == 0;
    return err;
  }
  bool leased() const { return leased_; }
  // Nobody has asked to write to the file since the lease was taken; without
  // a lease there is nobody to ask, and the later checks stand alone.
  bool untouched() { return !leased_ || disk_.leased(fd_); }
  int fd() const { return fd_; }

 private:
  Disk& disk_;
  int fd_ = -1;
  bool leased_ = false;
};

// The hidden copy beside the target, removed unless it was put in place.
class Part {
 public:
  Part(Disk& disk, const fs::path& target) : disk_(disk), target_(target) {}
  ~Part() {
    if (fd_ >= 0) disk_.close(fd_);
    if (!path_.empty()) disk_.unlink(path_.c_str());
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  // Creates it under a fresh name; a name that exists is someone else's and
  // is left alone.
  int create() {
    int err = EEXIST;
    for (int i = 0; i < kNameTries && err == EEXIST; ++i) {
      const fs::path p = hidden_beside(target_, kPartName);
      err = disk_.open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, &fd_);
      if (err == 0) path_ = p;
    }
    if (err != 0) fd_ = -1;
    return err;
  }
  int fd() const { return fd_; }
  int close() {
    const int err = disk_.close(fd_);
    fd_ = -1;
    return err;
  }
  // Puts the copy in place; afterwards the part file is no longer this one's to remove.
  int place_at_target() {
    const int err = rename_within(disk_, path_.c_str(), target_.c_str());
    if (err == 0) path_.clear();
    return err;
  }

 private:
  Disk& disk_;
  const fs::path& target_;
  fs::path path_;
  int fd_ = -1;
};

MoveStatus move_across(const fs::path& from, const fs::path& to, Disk& disk) {
  const fs::path target = without_trailing_slash(to);
  if (!target.has_relative_path()) return MoveError{SkipReason::copy_failed, "no destination folder"};
  const fs::path parent = target.parent_path();

  Source src(disk);
  if (int err = src.open(from)) return move_error(err);
  struct stat st;
  if (disk.fstat(src.fd(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // Copying a device or a pipe would never end or change what it is.
    return MoveError{SkipReason::move_failed, "the source path is neither a regular file nor a symlink to a regular file"};
  }
  src.blocking();
  // With the lease, nobody can write to the file until the move is over
  // without the move seeing it. A file that is open for writing now is still
  // being made: it is left for a later pass.
  if (src.lease() == EAGAIN) return MoveError{SkipReason::move_failed, std::string(kOpenForWriting)};

  Part part(disk, target);
  if (int err = part.create()) return move_error(err);
  uint64_t copied = 0;
  for (;;) {
    uint64_t piece = 0;
    const int err = disk.copy(src.fd(), part.fd(), kPiece, &piece);
    copied += piece;
    if (err != 0) return move_error(err);
    if (!src.untouched()) return MoveError{SkipReason::move_failed, std::string(kOpenForWriting)};
    if (piece < kPiece) break;
  }
  // The size is read after the copy, so that a file still being written to
  // (it grew while it was copied) fails the check instead of losing its end.
  const bool have_stat = disk.fstat(src.fd(), &st) == 0;
  if (const uint64_t expected = have_stat ? static_cast<uint64_t>(st.st_size) : std::numeric_limits<uint64_t>::max();
      copied != expected) {
    return size_error(copied, expected);
  }
  // Carrying the time and permissions over is best effort; the data is what counts.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  disk.futimens(part.fd(), times);
  disk.fchmod(part.fd(), st.st_mode & 0777);
  if (int err = disk.fsync(part.fd())) return move_error(err);
  std::optional<struct stat> copy_id;
  if (struct stat c; disk.fstat(part.fd(), &c) == 0) copy_id = c;
  if (int err = part.close()) return move_error(err);
  if (int err = part.place_at_target()) return move_error(err);
  // The target must survive a crash before the source goes.
  disk.sync_dir(parent.empty() ? "." : parent.c_str());

  // Anything done to the file since it was copied (written, truncated, its
  // mode changed) shows in its change time while its names stay as they are;
  // it is read now because taking the name away changes it too.
  struct stat now;
  const bool settled = disk.fstat(src.fd(), &now) == 0 && same_time(now.st_ctim, st.st_ctim);

  // The name is taken away before anything is removed: a file that someone
  // puts under it from now on (a download finishing under that name) is
  // never touched, and the file under the hidden name can be looked at as
  // it was when the name went.
  fs::path away;
  if (const int err = take_away(disk, from, &away)) {
    // Taken away by someone else: the whole copy at the target may be the
    // only one left, so it stays and the move is done.
    if (err == ENOENT) return {};
    remove_own(disk, target, copy_id);
    return MoveError{SkipReason::source_locked, os_error(err)};
  }
  struct stat there;
  if (disk.lstat(away.c_str(), &there) != 0) return {};
  if (!same_file(there, st)) {
    // Someone put another file in the source's place before its name was
    // taken: that file was never read, so it goes back, and the copy of the
    // one it replaced stays.
    put_back(disk, away, from);
    return {};
  }

  // The source is under the hidden name, whole. From here on a failure puts
  // it back and takes the copy out of the target; should it not go back, the
  // copy stays too and the answer says where the source is.
  auto give_up = [&](MoveError e) -> MoveStatus {
    if (const int err = put_back(disk, away, from)) {
      return MoveError{e.reason, e.detail + "; the file is kept as " + paths::text_of(away) + ": " + os_error(err)};
    }
    remove_own(disk, target, copy_id);
    return e;
  };
  // A write since the copy shows in the size and the modification time, and
  // with the lease nobody can have opened the file to write at all unseen.
  if (!src.untouched()) return give_up(MoveError{SkipReason::move_failed, std::string(kOpenForWriting)});
  const MoveError changed{SkipReason::move_failed, std::string(kChangedWhileMoving)};
  if (disk.fstat(src.fd(), &now) != 0) return give_up(changed);
  if (static_cast<uint64_t>(now.st_size) != copied) return give_up(size_error(copied, static_cast<uint64_t>(now.st_size)));
  if (!settled || !same_time(now.st_mtim, st.st_mtim)) return give_up(changed);
  if (const int err = disk.unlink(away.c_str()); err != 0 && err != ENOENT) {
    return give_up(MoveError{SkipReason::source_locked, os_error(err)});
  }
  return {};
}

// What a hidden name of a move tells: whose it is, which kind, and the name
// of the file it stands for.
struct Leftover {
  bool part = false;  // a copy beside the target; otherwise a source taken away
  pid_t pid = 0;
  std::string name;
};

constexpr std::string_view kPartMark = ".drawlyne-part-";
constexpr std::string_view kAwayMark = ".drawlyne-moving-";

// The name must be exactly ".<name><mark><pid>-<number>": a file a person
// named otherwise is never taken for one of ours.
std::optional<Leftover> leftover_of(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const size_t part = name.rfind(kPartMark);
  const size_t away = name.rfind(kAwayMark);
  const bool is_part = part != std::string_view::npos && (away == std::string_view::npos || part > away);
  const size_t at = is_part ? part : away;
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view numbers = name.substr(at + (is_part ? kPartMark : kAwayMark).size());
  const size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || !unicode::all_ascii_digits(numbers.substr(0, dash)) ||
      !unicode::all_ascii_digits(numbers.substr(dash + 1))) {
    return std::nullopt;
  }
  Leftover l;
  l.part = is_part;
  const auto [end, ec] = std::from_chars(numbers.data(), numbers.data() + dash, l.pid);
  if (ec != std::errc() || l.pid <= 0) return std::nullopt;
  l.name = std::string(name.substr(1, at - 1));
  // `hidden_beside` writes "file" for a name it could not use.
  if (l.name.empty() || l.name == "." || l.name == "..") l.name = "file";
  return l;
}

// The process is known to have ended: no process has its id. A live one may
// be the move's own or another that took the id over; either way its files
// wait until it has ended too. This process's own files may belong to a move
// still running on another thread.
bool ended(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

bool is_move_leftover(std::string_view name) { return leftover_of(name).has_value(); }

void tidy_leftovers(const fs::path& folder, const std::vector<std::string>& names, Disk& disk) {
  // A folder must be named: a path without one would be read wherever the
  // process happens to run.
  if (folder.empty()) return;
  for (const std::string& name : names) {
    const std::optional<Leftover> l = leftover_of(name);
    // The process is looked at after the file was seen: if it has ended now,
    // the file was made by a process that is gone.
    if (!l || !ended(l->pid)) continue;
    const fs::path path = folder / name;
    struct stat st;
    if (disk.lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (l->part) {
      // Never the only copy: the source keeps its name, or its hidden one,
      // until the copy has been renamed into place.
      disk.unlink(path.c_str());
    } else {
      // May be the only whole copy: it goes back under its name, or beside it.
      put_back(disk, path, folder / l->name);
    }
  }
}

void tidy_leftovers(const fs::path& folder, Disk& disk) {
  if (folder.empty()) return;
  std::vector<std::string> names;
  disk.list_names(folder.c_str(), [&](std::string_view name, unsigned char type) {
    if ((type == DT_REG || type == DT_UNKNOWN) && is_move_leftover(name)) names.emplace_back(name);
  });
  if (!names.empty()) tidy_leftovers(folder, names, disk);
}

fs::path part_path(const fs::path& to) { return hidden_beside(to, kPartName); }

fs::path away_path(const fs::path& from) { return hidden_beside(from, kAwayName); }

MoveStatus move_file(const fs::path& from, const fs::path& to, Disk& disk) {
  const int err = rename_within(disk, from.c_str(), to.c_str());
  if (err == 0) return {};
  if (err == EXDEV) return move_across(from, to, disk);
  return move_error(err);
}

}  // namespace moves
}  // namespace drawlyne
