#include "app/src/moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <limits>

#include "app/src/files.h"
#include "app/src/i18n.h"
#include "app/src/paths.h"
#include "app/src/process.h"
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

int RealDisk::reserve(int fd, off_t at, off_t len) {
  int r;
  do {
    r = ::fallocate(fd, 0, at, len);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int RealDisk::write_at(int fd, std::string_view data, off_t at) {
  for (size_t written = 0; written < data.size();) {
    const ssize_t n = ::pwrite(fd, data.data() + written, data.size() - written, at + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    written += static_cast<size_t>(n);
  }
  return 0;
}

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

int RealDisk::lock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return err_of(rc);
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

namespace {

// `rename_within`; with `checked`, where the file system can neither refuse
// to replace in the rename nor make a hard link (some user-space file
// systems), a plain rename to a name seen free just before it.
int rename_no_replace(Disk& disk, const char* from, const char* to, bool checked) {
  int err = disk.rename_noreplace(from, to);
  if (err != EINVAL && err != ENOSYS) return err;
  // A hard link never replaces anything either.
  if ((err = disk.link(from, to)) == 0) {
    if ((err = disk.unlink(from)) != 0) {
      disk.unlink(to);
      return err;
    }
    return 0;
  }
  if (!checked || (err != EPERM && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)) return err;
  struct stat st;
  if (const int seen = disk.lstat(to, &st); seen != ENOENT) return seen == 0 ? EEXIST : seen;
  return disk.rename(from, to);
}

}  // namespace

int rename_within(Disk& disk, const char* from, const char* to) { return rename_no_replace(disk, from, to, false); }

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

// ---- the record of a move under way ------------------------------------------

// A record is named "move-<pid>-<random number>" in the folder of records.
// It is written under ".move-<pid>-<random number>", which is never read as
// a record, and gets its name once it is locked, whole and flushed.
constexpr files::TempName kRecordName{"", "move-"};
constexpr files::TempName kNewRecordName{"", ".move-"};
constexpr std::string_view kRecordMark = "drawlyne move 1";
// Two paths and three names at their longest, and the numbers.
constexpr uint64_t kRecordMost = 2 * PATH_MAX + 3 * NAME_MAX + 512;

// The process that named a record "move-<pid>-<number>"; none for any other name.
std::optional<pid_t> record_owner(std::string_view name) {
  if (!name.starts_with("move-")) return std::nullopt;
  name.remove_prefix(5);
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size() ||
      !unicode::all_ascii_digits(name.substr(0, dash)) || !unicode::all_ascii_digits(name.substr(dash + 1))) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// The process that is writing a record under the name ".move-<pid>-<number>".
std::optional<pid_t> new_record_owner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  return record_owner(name.substr(1));
}

// Whether a lock refused with `err` was refused by the file system itself
// (it grants no locks, as some network and user-space ones), rather than
// because someone holds it.
bool no_locks_here(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == EBADF; }

// When and in which boot the process with the id started, as "<boot id>
// <clock ticks since boot>"; empty where this process cannot tell (see
// `process::start_time`). With it a process that got the id of an ended one
// later is not taken for it.
std::string start_of(pid_t pid) {
  const std::string boot = process::boot_id();
  if (boot.empty()) return {};
  const std::string ticks = process::start_time(pid);
  return ticks.empty() ? std::string() : boot + " " + ticks;
}

// What a record says of its process: `start_of` it, and the pid namespace
// its id belongs to after a space. A process whose /proc is not its
// namespace's own writes no start time, since what it would read there is
// another process's.
std::string started_here() {
  std::string started = start_of(::getpid());
  if (const std::string ns = process::pid_namespace(); !ns.empty()) started += " " + ns;
  return started;
}

// The process that wrote a record may still be running: a process has its
// id and, where the record says when it started, started then. This process
// is one too: a move of its own may be under way on another thread.
//
// A record `locked` by recovery tells of a move that is over: the move held
// the lock while it ran. Where the record's process cannot be checked here,
// because it ran in another pid namespace or because /proc here is not this
// namespace's, that lock decides, so the move is put right. Without the lock
// (the file system grants none) such a record may tell of a move under way,
// and waits: one from another pid namespace for a recovery in its own.
bool may_be_running(pid_t pid, const std::string& started, bool locked) {
  std::string_view when = started, ns;
  if (const size_t at = when.rfind(' '); at != std::string_view::npos && when.substr(at + 1).starts_with("pid:")) {
    ns = when.substr(at + 1);
    when = when.substr(0, at);
  }
  if (!ns.empty() && ns != process::pid_namespace()) return !locked;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  if (when.empty()) return true;
  if (locked && !process::proc_is_ours()) return false;
  const std::string now = start_of(pid);
  return now.empty() || now == when;
}

struct Record {
  pid_t pid = 0;
  std::string started;  // `started_here` in the process
  uint64_t size = 0;    // of the source when the move began
  fs::path from, to;    // absolute
  // The hidden names, beside the target, the source and the target.
  std::string part, away, target_away;
};

// Fields end in a NUL, which no path holds, so any name is kept byte for byte.
std::string record_text(const Record& r) {
  std::string out;
  const std::string pid = std::to_string(r.pid), size = std::to_string(r.size);
  for (const std::string_view field : {kRecordMark, std::string_view(pid), std::string_view(r.started),
                                       std::string_view(size), std::string_view(r.from.native()),
                                       std::string_view(r.to.native()), std::string_view(r.part),
                                       std::string_view(r.away), std::string_view(r.target_away)}) {
    out += field;
    out += '\0';
  }
  return out;
}

// The record in `text`, written by the process `owner`; none unless every
// field is as `record_text` writes them, the paths absolute and the hidden
// names exactly those of that process's moves, so a damaged record can never
// lead to any other file.
std::optional<Record> parse_record(std::string_view text, pid_t owner) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const size_t end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (fields.size() != 9 || fields[0] != kRecordMark) return std::nullopt;
  Record r;
  const auto number = [](std::string_view digits, auto& into) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), into);
    return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  };
  if (!number(fields[1], r.pid) || r.pid != owner || !number(fields[3], r.size)) return std::nullopt;
  r.started = fields[2];
  r.from = fs::path(fields[4]);
  r.to = fs::path(fields[5]);
  for (const fs::path* p : {&r.from, &r.to}) {
    if (!p->is_absolute() || !p->has_filename() || !p->has_parent_path()) return std::nullopt;
  }
  const auto hidden = [&](std::string_view name, bool part) {
    const std::optional<Leftover> l = leftover_of(name);
    return l && l->pid == owner && l->part == part && name.find('/') == std::string_view::npos;
  };
  if (!hidden(fields[6], true) || !hidden(fields[7], false) || !hidden(fields[8], false)) return std::nullopt;
  r.part = fields[6];
  r.away = fields[7];
  r.target_away = fields[8];
  return r;
}

// The hidden names a move across file systems may use: its copy beside the
// target, the source's name taken away, and the copy's name taken away when
// the copy is removed again.
enum class Hidden : uint8_t { part, away, target_away };

// The record of one move across file systems in the folder of records, and
// the hidden names of the move, each chosen before it is used. With a record,
// the names are in it before any of them is used, so whatever moment the move
// is cut short at, `recover_in_flight` finds every file the move made. A name
// that turns out to be taken gets a fresh one, recorded before it is used.
// Without the folder, or where the record cannot be written, the move goes on
// with the names alone.
class Journal {
 public:
  Journal(Disk& disk, const fs::path& folder, const fs::path& from, const fs::path& target)
      : disk_(disk), folder_(folder), from_(from), target_(target) {
    r_.part = hidden_beside(target_, kPartName).filename().native();
    r_.away = hidden_beside(from_, kAwayName).filename().native();
    r_.target_away = hidden_beside(target_, kAwayName).filename().native();
  }
  // Removes the record, still locked, once the move has left none of its
  // hidden files; one that is left waits for `recover_in_flight`, unlocked.
  ~Journal() {
    if (file_.empty()) return;
    bool left = false;
    for (const Hidden h : {Hidden::part, Hidden::away, Hidden::target_away}) {
      struct stat st;
      left = left || disk_.lstat(path(h).c_str(), &st) != ENOENT;
    }
    if (!left) disk_.unlink(file_.c_str());
    disk_.close(fd_);
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes the record, flushed, before the move makes any file.
  void begin(uint64_t size) {
    if (folder_.empty()) return;
    std::error_code ec;
    r_.from = fs::absolute(from_, ec);
    if (!ec) r_.to = fs::absolute(target_, ec);
    if (ec) return;
    r_.pid = ::getpid();
    r_.started = started_here();
    r_.size = size;
    write();
  }

  fs::path path(Hidden which) const {
    switch (which) {
      case Hidden::part:
        return target_.parent_path() / r_.part;
      case Hidden::away:
        return from_.parent_path() / r_.away;
      case Hidden::target_away:
        break;
    }
    return target_.parent_path() / r_.target_away;
  }

  // A fresh name in place of one that is taken, recorded before it is used.
  // Should the new record fail, the old one stays: the name is then found by
  // `tidy_leftovers` alone.
  void renew(Hidden which) {
    switch (which) {
      case Hidden::part:
        r_.part = hidden_beside(target_, kPartName).filename().native();
        break;
      case Hidden::away:
        r_.away = hidden_beside(from_, kAwayName).filename().native();
        break;
      case Hidden::target_away:
        r_.target_away = hidden_beside(target_, kAwayName).filename().native();
        break;
    }
    if (file_.empty()) return;
    const fs::path old = file_;
    const int old_fd = fd_;
    if (write()) {
      disk_.unlink(old.c_str());
      disk_.close(old_fd);
    }
  }

 private:
  // A new record file, locked, written whole and flushed before it gets its
  // name and the move goes on; it stays open, and locked, until the move is
  // over. A recovery that finds a record under its name thus always finds it
  // locked while its move runs, whatever the process ids it holds mean there.
  // Its folder is not flushed as well: that would cost every move a second
  // wait for the disk, and the journalling file systems commit a new file's
  // name with its first flush.
  bool write() {
    if (!ensure_dir(folder_, disk_).ok()) return false;
    const std::string text = record_text(r_);
    for (int i = 0; i < kNameTries; ++i) {
      const fs::path fresh = folder_ / kNewRecordName.make(fs::path());
      int fd = -1;
      int err = disk_.open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, &fd);
      if (err == EEXIST) continue;
      if (err != 0) return false;
      // Held by someone else already: a recovery that took the file for a
      // leftover of an ended process. It is given up for a fresh one. Where
      // the file system grants no locks at all, the record is written all
      // the same: a move never fails for want of one (see `recover_in_flight`).
      err = disk_.lock(fd, LOCK_EX | LOCK_NB);
      bool again = err == EWOULDBLOCK;
      if (err == 0 || no_locks_here(err)) {
        err = files::write_all(files::real_io(), fd, text);
        if (err == 0) err = disk_.fsync(fd);
        const fs::path file = folder_ / kRecordName.make(fs::path());
        if (err == 0) err = rename_within(disk_, fresh.c_str(), file.c_str());
        if (err == 0) {
          file_ = file;
          fd_ = fd;
          return true;
        }
        // The name is taken, or a recovery removed the file before it was locked.
        again = err == EEXIST || err == ENOENT;
      }
      disk_.unlink(fresh.c_str());
      disk_.close(fd);
      if (!again) return false;
    }
    return false;
  }

  Disk& disk_;
  const fs::path folder_;  // empty: nothing is recorded
  const fs::path& from_;
  const fs::path& target_;
  fs::path file_;  // the record, once written
  int fd_ = -1;    // the record, open and locked while `file_` names it
  Record r_;
};

// Takes the name `path` away from whatever holds it by renaming it to the
// move's hidden name `which`: nothing put at `path` afterwards is ever
// touched. Returns 0 and the hidden path, or the error number.
int take_away(Disk& disk, const fs::path& path, Journal& journal, Hidden which, fs::path* away) {
  int err = EEXIST;
  for (int i = 0; i < kNameTries && err == EEXIST; ++i) {
    if (i > 0) journal.renew(which);
    *away = journal.path(which);
    err = disk.rename_noreplace(path.c_str(), away->c_str());
    // The hidden name is this move's alone, so a rename that could replace
    // something there replaces nothing.
    if (err == EINVAL || err == ENOSYS) err = disk.rename(path.c_str(), away->c_str());
  }
  return err;
}

// Puts a file whose name was taken away back under that name, or, when
// someone has used the name meanwhile, under the first free numbered name
// beside it, so it is never left hidden. Returns 0 (and where it went, in
// `placed`) or the error number.
int put_back(Disk& disk, const fs::path& away, const fs::path& path, fs::path* placed = nullptr) {
  // A file left under a hidden name would stay hidden for good: where the
  // file system offers no rename that refuses to replace, and no hard link,
  // the name is checked free right before a plain rename, as `take_away`
  // does for its own hidden names.
  int err = rename_no_replace(disk, away.c_str(), path.c_str(), true);
  if (err == 0 && placed != nullptr) *placed = path;
  if (err != EEXIST) return err;
  const fs::path folder = path.parent_path();
  const std::optional<std::string> free = plan::collision_free_name(path.filename().string(), [&](const std::string& n) {
    struct stat st;
    return disk.lstat((folder / n).c_str(), &st) != ENOENT;
  });
  if (!free) return err;
  err = rename_no_replace(disk, away.c_str(), (folder / *free).c_str(), true);
  if (err == 0 && placed != nullptr) *placed = folder / *free;
  return err;
}

// Removes the file at `path` only if it is still the file `id` (the copy this
// move made): the name is taken away first, so a file that someone puts there
// meanwhile is never the one removed; anything else found is put back.
void remove_own(Disk& disk, const fs::path& path, const std::optional<struct stat>& id, Journal& journal) {
  if (!id) return;  // not knowing which file ours is, a spare copy is better than a lost file
  fs::path away;
  if (take_away(disk, path, journal, Hidden::target_away, &away) != 0) return;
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
  Part(Disk& disk, const fs::path& target, Journal& journal) : disk_(disk), target_(target), journal_(journal) {}
  ~Part() {
    if (fd_ >= 0) disk_.close(fd_);
    if (!path_.empty()) disk_.unlink(path_.c_str());
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  // Creates it under the move's hidden name; a name that exists is someone
  // else's and is left alone.
  int create() {
    int err = EEXIST;
    for (int i = 0; i < kNameTries && err == EEXIST; ++i) {
      if (i > 0) journal_.renew(Hidden::part);
      const fs::path p = journal_.path(Hidden::part);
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
  Journal& journal_;
  fs::path path_;
  int fd_ = -1;
};

MoveStatus move_across(const fs::path& from, const fs::path& to, Disk& disk, const fs::path& in_flight) {
  const fs::path target = without_trailing_slash(to);
  if (!target.has_relative_path()) return MoveError{SkipReason::copy_failed, "no destination folder"};
  const fs::path parent = target.parent_path();

  Source src(disk);
  if (int err = src.open(from)) return move_error(err);
  struct stat st {};
  if (disk.fstat(src.fd(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // Copying a device or a pipe would never end or change what it is.
    return MoveError{SkipReason::move_failed, "the source path is neither a regular file nor a symlink to a regular file"};
  }
  src.blocking();
  // With the lease, nobody can write to the file until the move is over
  // without the move seeing it. A file that is open for writing now is still
  // being made: it is left for a later pass.
  if (src.lease() == EAGAIN) return MoveError{SkipReason::move_failed, std::string(kOpenForWriting)};

  // Declared before the copy, so the record is let go only after the copy's
  // own removal: it outlives every file of the move.
  Journal journal(disk, in_flight, from, target);
  journal.begin(static_cast<uint64_t>(st.st_size));
  Part part(disk, target, journal);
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
  if (const int err = take_away(disk, from, journal, Hidden::away, &away)) {
    // Taken away by someone else: the whole copy at the target may be the
    // only one left, so it stays and the move is done.
    if (err == ENOENT) return {};
    remove_own(disk, target, copy_id, journal);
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
    remove_own(disk, target, copy_id, journal);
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

}  // namespace

namespace {

// A regular file open for reading, closed when the value ends.
class Reading {
 public:
  Reading(Disk& disk, const fs::path& path) : disk_(disk) {
    if (disk_.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0, &fd_) != 0 ||
        disk_.fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode)) {
      if (fd_ >= 0) disk_.close(fd_);
      fd_ = -1;
    }
  }
  ~Reading() {
    if (fd_ >= 0) disk_.close(fd_);
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  bool open() const { return fd_ >= 0; }
  const struct stat& status() const { return st_; }
  // Fills `into` as far as the file goes; false on a read error.
  bool read(std::vector<char>& into, size_t* got) {
    *got = 0;
    while (*got < into.size()) {
      const ssize_t n = ::read(fd_, into.data() + *got, into.size() - *got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      *got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  Disk& disk_;
  int fd_ = -1;
  struct stat st_ {};
};

// Fills `into` from the file open as `fd`, from `at` on, as far as the
// file goes; false on a read error.
bool read_at(int fd, uint64_t at, std::vector<char>& into, size_t* got) {
  *got = 0;
  while (*got < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + *got, into.size() - *got, static_cast<off_t>(at + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// The regular file at `a` holds the same bytes as the one open as `b`: then
// removing `b` loses nothing.
bool same_bytes(Disk& disk, const fs::path& a, int b) {
  Reading one(disk, a);
  struct stat st;
  if (!one.open() || disk.fstat(b, &st) != 0 || one.status().st_size != st.st_size) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (uint64_t at = 0;; at += y.size()) {
    size_t got_x = 0, got_y = 0;
    if (!one.read(x, &got_x) || !read_at(b, at, y, &got_y) || got_x != got_y) return false;
    if (!std::equal(x.begin(), x.begin() + static_cast<ptrdiff_t>(got_x), y.begin())) return false;
    if (got_x < x.size()) return true;
  }
}

bool is_regular(Disk& disk, const fs::path& path) {
  struct stat st;
  return disk.lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes a file; it being gone already is as good.
bool removed(Disk& disk, const fs::path& path) {
  const int err = disk.unlink(path.c_str());
  return err == 0 || err == ENOENT;
}

// A copy that is removed only as a spare: open for reading under the read
// lease a move takes, from before it is compared until it is gone. A program
// that has it open for writing keeps it (the lease is refused), and so does
// one that opens it so meanwhile (the lease is broken, and the program waits
// until it is given back, which closing does).
class Spare {
 public:
  explicit Spare(Disk& disk) : disk_(disk), file_(disk) {}

  // 0; EAGAIN when someone has the file open for writing; another error
  // number when it cannot be opened as a regular file.
  int hold(const fs::path& path) {
    if (int err = file_.open(path)) return err;
    struct stat st;
    if (int err = disk_.fstat(file_.fd(), &st)) return err;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // Where the file system grants no lease (EINVAL; EACCES for a file of
    // another user) there is no equivalent look at who has the file open for
    // writing: the copy is judged by its bytes, as moves were put right
    // before leases were taken, and only a write while it is compared shows,
    // in its times and size.
    return file_.lease() == EAGAIN ? EAGAIN : 0;
  }
  // Nobody has asked to write to it since it was held.
  bool untouched() { return file_.untouched(); }

  // Removes it from `path` when it is still the file there and nobody has
  // asked to write to it; false when it stays.
  bool remove(const fs::path& path) {
    struct stat held, there;
    if (!untouched() || disk_.fstat(file_.fd(), &held) != 0) return false;
    if (disk_.lstat(path.c_str(), &there) != 0 || !same_file(held, there)) return false;
    return removed(disk_, path);
  }
  // The same, when `source` holds the same bytes; false when it stays.
  bool remove_if_same(const fs::path& source, const fs::path& path) {
    struct stat before, after;
    if (disk_.fstat(file_.fd(), &before) != 0 || !same_bytes(disk_, source, file_.fd())) return false;
    if (disk_.fstat(file_.fd(), &after) != 0 || after.st_size != before.st_size ||
        !same_time(after.st_mtim, before.st_mtim) || !same_time(after.st_ctim, before.st_ctim)) {
      return false;
    }
    return remove(path);
  }

 private:
  Disk& disk_;
  Source file_;
};

// Removes a spare copy (one that is never the only copy of a file) unless
// someone has it open for writing; true once it is gone.
bool remove_spare(Disk& disk, const fs::path& path) {
  Spare spare(disk);
  if (const int held = spare.hold(path)) return held != EAGAIN && removed(disk, path);
  return spare.remove(path);
}

// Puts right the move of an ended process as its record tells; true once
// nothing of it is left hidden. Each step leaves the files in a state the
// record still describes, so a recovery cut short is taken up again by the
// next.
bool recover(Disk& disk, const Record& r) {
  // A folder that is not there may be on a drive that is not connected now:
  // what it holds cannot be judged, so the record waits for it.
  for (const fs::path& folder : {r.from.parent_path(), r.to.parent_path()}) {
    struct stat st;
    if (disk.stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  const fs::path away = r.from.parent_path() / r.away;
  const fs::path part = r.to.parent_path() / r.part;
  const fs::path target_away = r.to.parent_path() / r.target_away;

  // The source's name was taken away: it may be the only whole copy, and the
  // logbook tells of no move, so it goes back under its name (or beside it).
  fs::path source = r.from;
  if (is_regular(disk, away) && put_back(disk, away, r.from, &source) != 0) return false;
  const bool have_source = is_regular(disk, source);

  // The copy under way: while the source is there it is a spare. With the
  // source gone (someone else took it), a whole copy is what is left of the
  // file and goes to the target; a part of one is not the file.
  // Anyone who still writes to it (a move of another process, where the
  // record could not be locked) keeps it, and the record waits.
  struct stat st;
  if (disk.lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (!have_source && static_cast<uint64_t>(st.st_size) == r.size) {
      if (put_back(disk, part, r.to) != 0) return false;
    } else if (!remove_spare(disk, part)) {
      return false;
    }
  }

  // The copy taken away from the target: removed only when the source holds
  // the same bytes and nobody has it open for writing; anything else (the
  // source or the copy changed since) is kept under the target's name, or
  // beside it. A copy someone writes to is kept there and its record waits:
  // once the writer is done, a later pass looks again.
  const auto settle_target_away = [&](Spare& copy) {
    if (have_source && copy.remove_if_same(source, target_away)) return true;
    const bool written = !copy.untouched();
    return put_back(disk, target_away, r.to) == 0 && !written;
  };
  if (is_regular(disk, target_away)) {
    Spare copy(disk);
    const int held = copy.hold(target_away);
    if (held == EAGAIN) {
      put_back(disk, target_away, r.to);
      return false;
    }
    if (held == 0 ? !settle_target_away(copy) : put_back(disk, target_away, r.to) != 0) return false;
  }
  // The copy was in place already: with the source back it goes the same
  // way, by the hidden name the record holds for it, so that a removal cut
  // short is found again. It is held before its name goes, so that one
  // somebody writes to keeps its name.
  if (have_source && is_regular(disk, r.to)) {
    Spare copy(disk);
    if (const int held = copy.hold(r.to)) return held != EAGAIN;
    const int err = rename_no_replace(disk, r.to.c_str(), target_away.c_str(), true);
    if (err == ENOENT) return true;
    if (err != 0 || !settle_target_away(copy)) return false;
  }
  return true;
}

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
      // until the copy has been renamed into place. One that someone still
      // writes to (a process with the id in another pid namespace) stays.
      remove_spare(disk, path);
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

namespace {

// A file of the folder of records, open and locked by recovery until it is
// removed or left, and known to be the file under its name. A move holds the
// lock on its record from before the record has its name until the move is
// over, so a record that recovery can lock is one whose move is over, in
// whichever pid namespace it ran: its pid, boot and start time only then
// tell whether the process itself has ended.
class Claim {
 public:
  Claim(Disk& disk, fs::path path) : disk_(disk), path_(std::move(path)) {}
  ~Claim() {
    if (fd_ >= 0) disk_.close(fd_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Opens and locks the file without waiting: false when its move holds it,
  // or it is not (any longer) a regular file under its name.
  bool take() {
    struct stat seen;
    if (disk_.lstat(path_.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
    // Opened for writing where it can be: some file systems (NFS) lock a
    // file open for reading only in shared mode.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (disk_.open(path_.c_str(), O_RDWR | kFlags, 0, &fd_) != 0 &&
        disk_.open(path_.c_str(), O_RDONLY | kFlags, 0, &fd_) != 0) {
      fd_ = -1;
      return false;
    }
    // Where the file system grants no locks, no move could lock its record
    // either: a live move and an ended one look alike here, and recovery
    // goes on to the test of the process, as it did before records were
    // locked, so that the moves of processes that have ended are still put
    // right. Such a record written in another pid namespace is left for a
    // recovery there (see `may_be_running`).
    const int err = disk_.lock(fd_, LOCK_EX | LOCK_NB);
    if (err != 0 && !no_locks_here(err)) return false;
    locked_ = err == 0;
    // Locked, it must still be the file under the name: one whose move
    // removed it meanwhile, or replaced it with a fresh record, is over.
    struct stat held, there;
    return disk_.fstat(fd_, &held) == 0 && held.st_nlink > 0 && S_ISREG(held.st_mode) &&
           disk_.lstat(path_.c_str(), &there) == 0 && same_file(held, there);
  }
  // Its text, read from the locked file, up to `most` bytes: kTooLarge when
  // there are more, or the error number.
  int read(uint64_t most, std::string* text) {
    std::vector<char> piece(static_cast<size_t>(most) + 1);
    size_t got = 0;
    if (!read_at(fd_, 0, piece, &got)) return errno;
    if (got > most) return files::kTooLarge;
    text->assign(piece.data(), got);
    return 0;
  }
  void remove() { disk_.unlink(path_.c_str()); }
  // Taken with its lock, rather than on a file system that grants none.
  bool locked() const { return locked_; }

 private:
  Disk& disk_;
  const fs::path path_;
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace

void recover_in_flight(const fs::path& in_flight, Disk& disk, const MayEnter& may_enter) {
  if (in_flight.empty()) return;
  std::vector<std::pair<std::string, pid_t>> records, unnamed;
  disk.list_names(in_flight.c_str(), [&](std::string_view name, unsigned char type) {
    if (type != DT_REG && type != DT_UNKNOWN) return;
    if (const std::optional<pid_t> owner = record_owner(name)) records.emplace_back(name, *owner);
    if (const std::optional<pid_t> owner = new_record_owner(name)) unnamed.emplace_back(name, *owner);
  });
  // A record its process never named stands for no move: the move goes on
  // only once its record has its name.
  for (const auto& [name, owner] : unnamed) {
    if (Claim claim(disk, in_flight / name); claim.take() && ended(owner)) claim.remove();
  }
  for (const auto& [name, owner] : records) {
    Claim claim(disk, in_flight / name);
    if (!claim.take()) continue;
    std::string text;
    const int err = claim.read(kRecordMost, &text);
    // A record that cannot be read now is left as it is.
    if (err != 0 && err != files::kTooLarge) continue;
    const std::optional<Record> r = err == 0 ? parse_record(text, owner) : std::nullopt;
    if (!r) {
      // Written whole before its move made any file: a damaged record of
      // an ended process stands for nothing.
      if (::kill(owner, 0) != 0 && errno == ESRCH) claim.remove();
      continue;
    }
    if (may_be_running(r->pid, r->started, claim.locked())) continue;
    if (may_enter && (!may_enter(r->from.parent_path()) || !may_enter(r->to.parent_path()))) continue;
    if (recover(disk, *r)) claim.remove();
  }
}

fs::path part_path(const fs::path& to) { return hidden_beside(to, kPartName); }

fs::path away_path(const fs::path& from) { return hidden_beside(from, kAwayName); }

MoveStatus move_file(const fs::path& from, const fs::path& to, Disk& disk, const fs::path& in_flight) {
  const int err = rename_within(disk, from.c_str(), to.c_str());
  if (err == 0) return {};
  if (err == EXDEV) return move_across(from, to, disk, in_flight);
  return move_error(err);
}

}  // namespace moves
}  // namespace drawlyne
