#include "app/src/moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <set>

#include "app/src/files.h"
#include "app/src/i18n.h"
#include "app/src/paths.h"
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
  // The string tables also hold ".windows" variants of these two; this
  // program never looks them up.
  if (v_ == path_too_long || v_ == move_failed) k += ".macos";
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
  return l;  // Linux keeps no flags word
}

// ---- the real disk ----------------------------------------------------------

namespace {

int err_of(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

int RealDisk::rename_noreplace(const char* from, const char* to) {
  return err_of(::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

int RealDisk::link(const char* from, const char* to) { return err_of(::link(from, to)); }

int RealDisk::unlink(const char* path) { return err_of(::unlink(path)); }

int RealDisk::mkdir(const char* path, mode_t mode) { return err_of(::mkdir(path, mode)); }

int RealDisk::stat(const char* path, struct stat* st) { return err_of(::stat(path, st)); }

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

int RealDisk::copy(int in, int out, uint64_t* copied) {
  *copied = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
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
}

int RealDisk::fsync(int fd) { return err_of(::fsync(fd)); }

int RealDisk::futimens(int fd, const struct timespec times[2]) { return err_of(::futimens(fd, times)); }

int RealDisk::fchmod(int fd, mode_t mode) { return err_of(::fchmod(fd, mode)); }

int RealDisk::close(int fd) { return err_of(::close(fd)); }

int RealDisk::sync_dir(const char* dir) { return files::sync_folder(dir); }

int RealDisk::list(const char* dir, std::vector<Listed>* out) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return errno;
  const int dfd = ::dirfd(d);
  const std::filesystem::path base(dir);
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
    struct stat st;
    // An entry that vanished between the listing and its status is no longer there.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out->push_back(listed(base / name, st));
  }
  ::closedir(d);
  return err;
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
  if (int err = disk.list(dir.c_str(), &out.entries)) {
    out.entries.clear();
    out.error = listing_error(err);
  }
  return out;
}

namespace {

// How a failed rename, copy or removal reads as a reason.
MoveError move_error(int err) {
  SkipReason reason = SkipReason::move_failed;
  if (err == ENAMETOOLONG) reason = SkipReason::path_too_long;
  if (err == EACCES) reason = SkipReason::source_locked;
  return MoveError{reason, os_error(err)};
}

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

bool too_long(const std::filesystem::path& path) {
  const std::string text = paths::text_of(path);
  if (text.starts_with(R"(\\?\)")) return false;
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= 260;
}

bool cloud_only_file(const std::filesystem::path& path, const Listed& meta) {
  if (meta.flags & kDatalessFlag) return true;
  const std::string name = path.filename().native();
  return unicode::is_valid_utf8(name) && name.starts_with('.') && name.ends_with(".icloud") && name.size() > 8;
}

// ---- moving -----------------------------------------------------------------

namespace {

// A path without a trailing separator, so "a/b/" names "b" in "a".
std::filesystem::path without_trailing_slash(const std::filesystem::path& p) {
  if (!p.has_filename() && p.has_relative_path()) return p.parent_path();
  return p;
}

// Puts `from` at `to` without replacing anything. Where the file system cannot
// refuse a replacement in the rename itself, a hard link (which never
// replaces) followed by removing the old name does the same.
int place(Disk& disk, const char* from, const char* to) {
  int err = disk.rename_noreplace(from, to);
  if (err != EINVAL && err != ENOSYS) return err;
  if ((err = disk.link(from, to)) != 0) return err;
  if ((err = disk.unlink(from)) != 0) {
    disk.unlink(to);
    return err;
  }
  return 0;
}

// The part files this process is writing. Two moves to the same target name
// at once (a pass and an undo) would otherwise share one part file: the second
// would remove the first one's file as stale, and the first would then put the
// second one's unfinished copy in place and remove its own source.
class PartClaim {
 public:
  explicit PartClaim(const std::filesystem::path& part) : part_(part.native()) {
    const std::lock_guard lock(part_files_mutex());
    held_ = part_files().insert(part_).second;
  }
  ~PartClaim() {
    if (!held_) return;
    const std::lock_guard lock(part_files_mutex());
    part_files().erase(part_);
  }
  PartClaim(const PartClaim&) = delete;
  PartClaim& operator=(const PartClaim&) = delete;
  bool held() const { return held_; }

 private:
  static std::mutex& part_files_mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& part_files() {
    static std::set<std::string> s;
    return s;
  }
  std::string part_;
  bool held_ = false;
};

MoveStatus move_across(const std::filesystem::path& from, const std::filesystem::path& to, Disk& disk) {
  const std::filesystem::path target = without_trailing_slash(to);
  if (!target.has_relative_path()) return MoveError{SkipReason::copy_failed, "no destination folder"};
  const std::filesystem::path part = part_path(target);
  const std::filesystem::path parent = target.parent_path();

  // Another move of this process is copying to the same name; only one of the
  // two could take the name, and this one leaves the other's file alone.
  const PartClaim claim(part);
  if (!claim.held()) return move_error(EEXIST);

  // A stale part file is left over from an interrupted move to the same name.
  disk.unlink(part.c_str());

  // Not blocking: a pipe put where the file was must not hang the move.
  int in = -1;
  if (int err = disk.open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0, &in)) {
    return move_error(err);
  }
  struct stat st;
  if (disk.fstat(in, &st) == 0 && !S_ISREG(st.st_mode)) {
    // Copying a device or a pipe would never end or change what it is.
    disk.close(in);
    return MoveError{SkipReason::move_failed,
                     "the source path is neither a regular file nor a symlink to a regular file"};
  }
  // A file is read as usual; only the open had to be wary.
  if (const int fl = ::fcntl(in, F_GETFL); fl >= 0) ::fcntl(in, F_SETFL, fl & ~O_NONBLOCK);

  int out = -1;
  if (int err = disk.open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, &out)) {
    disk.close(in);
    return move_error(err);
  }
  auto abandon = [&](MoveError e) -> MoveStatus {
    if (out >= 0) disk.close(out);
    disk.close(in);
    disk.unlink(part.c_str());
    return e;
  };

  uint64_t copied = 0;
  if (int err = disk.copy(in, out, &copied)) return abandon(move_error(err));
  // The size is read after the copy, so that a file still being written to
  // (it grew while it was copied) fails the check instead of losing its end.
  const bool have_stat = disk.fstat(in, &st) == 0;
  const uint64_t expected = have_stat ? static_cast<uint64_t>(st.st_size) : std::numeric_limits<uint64_t>::max();
  if (copied != expected) {
    return abandon(MoveError{SkipReason::copy_failed,
                             "copied " + std::to_string(copied) + " bytes of " + std::to_string(expected)});
  }
  if (have_stat) {
    // Carrying the time and permissions over is best effort; the data is what counts.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    disk.futimens(out, times);
    disk.fchmod(out, st.st_mode & 0777);
  }
  if (int err = disk.fsync(out)) return abandon(move_error(err));
  const int close_err = disk.close(out);
  out = -1;
  if (close_err) return abandon(move_error(close_err));
  disk.close(in);

  if (int err = place(disk, part.c_str(), target.c_str())) {
    disk.unlink(part.c_str());
    return move_error(err);
  }
  // The target must survive a crash before the source goes.
  disk.sync_dir(parent.empty() ? "." : parent.c_str());
  // The source goes only while it is still the file that was copied. One taken
  // away meanwhile leaves the whole copy at the target as perhaps the only one,
  // so it stays and the move is done; one put in its place is a file this move
  // never read, so it stays too.
  struct stat now;
  const int now_err = disk.stat(from.c_str(), &now);
  if (now_err == ENOENT || (now_err == 0 && (now.st_dev != st.st_dev || now.st_ino != st.st_ino))) return {};
  if (int err = disk.unlink(from.c_str())) {
    if (err == ENOENT) return {};
    disk.unlink(target.c_str());
    return MoveError{SkipReason::source_locked, os_error(err)};
  }
  return {};
}

}  // namespace

std::filesystem::path part_path(const std::filesystem::path& to) {
  const std::filesystem::path target = without_trailing_slash(to);
  std::string name = target.filename().native();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "file";
  return target.parent_path() / ("." + name + ".drawlyne-part");
}

MoveStatus move_file(const std::filesystem::path& from, const std::filesystem::path& to, Disk& disk) {
  const int err = place(disk, from.c_str(), to.c_str());
  if (err == 0) return {};
  if (err == EXDEV) return move_across(from, to, disk);
  return move_error(err);
}

}  // namespace moves
}  // namespace drawlyne
