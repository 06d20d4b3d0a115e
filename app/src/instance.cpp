#include "app/src/instance.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "app/src/process.h"
#include "rules/unicode.h"

namespace drawlyne::instance {

namespace fs = std::filesystem;

namespace {

// A lock file is a few short lines; anything longer was not written by us.
constexpr size_t kMaxOwnerBytes = 512;

// How often the lock file is opened again when its name turned out to name
// another file by the time it was locked. Only something renaming or
// replacing it at that very moment, again and again, runs out of them.
constexpr int kLockFileAttempts = 8;

int retry_open(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lock_now(int fd, bool) {
  int done;
  do {
    done = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (done != 0 && errno == EINTR);
  return done == 0 ? 0 : errno;
}

std::string read_capped(int fd, size_t cap) {
  std::string text(cap, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

template <class Int>
std::optional<Int> whole_number(std::string_view text) {
  Int n{};
  const auto [rest, err] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (err != std::errc() || rest != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// What a plain file at the lock file's name is when it cannot be this
// program's lock file, else empty: a file with other names (a hard link to a
// user's file, which the words would overwrite) or one of another user. A
// file this copy has just made is its own, whoever the file system says owns
// it. A file with no name left was removed since it was looked at: that is
// for the caller to see.
std::string not_ours(const struct stat& st, bool made) {
  switch (files::not_own(st, made)) {
    case files::NotOwn::linked:
      return "a file with other names (a hard link)";
    case files::NotOwn::other_user:
      return "a file of another user";
    case files::NotOwn::not_regular:  // told apart by the caller, by its kind
    case files::NotOwn::none:
      break;
  }
  return "";
}

// Written first and cut to length after, so a copy reading at the same time
// sees the old words or the new ones, never an empty file. Through the locked
// descriptor itself: on CIFS, another descriptor may not touch a locked file.
// The file is looked at once more right before: a link made to it while it
// was being locked would have the words overwrite a user's file. What it
// turned out to be when it is not the program's own (nothing is written
// then), else empty.
std::string write_owner(int fd, bool made, bool writable) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return "";
  if (std::string what = not_ours(st, made); !what.empty()) return what;
  // Removed since it was locked: no name is left for the words to reach.
  if (!writable || st.st_nlink != 1) return "";
  const std::string text = words(self().me);
  if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    (void)::ftruncate(fd, static_cast<off_t>(text.size()));
  }
  return "";
}

std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a plain file";
}

// What the lock file's name in the folder gave.
struct FileLock {
  enum Kind {
    kHeld,     // a plain file, locked here: `fd`
    kBusy,     // a plain file another copy has locked: `fd`, to read its words
    kStrange,  // not the program's lock file: `what` it is
    kMoving,   // named another file each time it was locked
    kFailed,   // `error`, while `doing` it
  } kind = kHeld;
  files::Fd fd;
  bool writable = true;
  bool made = false;  // by this copy, just now
  std::string what;
  int error = 0;
  std::string doing;
};

FileLock strange(std::string what) {
  FileLock got;
  got.kind = FileLock::kStrange;
  got.what = std::move(what);
  return got;
}

FileLock failed(int error, const char* doing) {
  FileLock got;
  got.kind = FileLock::kFailed;
  got.error = error;
  got.doing = doing;
  return got;
}

// Never follows the name, never opens anything but a plain file for good,
// never locks a file with other names or of another user, and makes the file
// only where nothing stands.
FileLock lock_file(int dir, LockCall lock) {
  const char* name = kLockFileName.data();
  for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
    FileLock got;
    struct stat at{};
    if (::fstatat(dir, name, &at, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(at.st_mode)) return strange(kind_of(at.st_mode));
      // Non-blocking: a pipe put there since the look above opens at once.
      got.fd.reset(retry_open(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK));
      // A lock file this user may only read still locks on a local disk.
      if (!got.fd.open() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        got.writable = false;
        got.fd.reset(retry_open(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
      }
      if (!got.fd.open()) {
        // Something else took its place since: look again.
        if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO) continue;
        return failed(errno, "opened");
      }
    } else if (errno == ENOENT) {
      got.fd.reset(retry_open(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0644));
      if (!got.fd.open()) {
        if (errno == EEXIST) continue;
        return failed(errno, "made");
      }
      got.made = true;
    } else {
      return failed(errno, "looked at");
    }
    struct stat st{};
    if (::fstat(got.fd.get(), &st) != 0) return failed(errno, "looked at");
    if (!S_ISREG(st.st_mode)) return strange(kind_of(st.st_mode));
    // Removed since it was looked at: look again.
    if (st.st_nlink == 0) continue;
    if (std::string what = not_ours(st, got.made); !what.empty()) return strange(what);
    if (const int err = lock(got.fd.get(), false)) {
      if (err == EWOULDBLOCK) got.kind = FileLock::kBusy;
      else return failed(err, "locked");
    }
    // The file may have been renamed or replaced between the open and the
    // lock; a lock on a file no longer at the name keeps nobody out.
    struct stat now{};
    if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      return got;
    }
  }
  FileLock moving;
  moving.kind = FileLock::kMoving;
  return moving;
}

// The holder's words, as far as they can be its own: a file the holder could
// not have written keeps an earlier holder's words, and a file with other
// names or of another user is no lock file of this user's program, so they
// name nobody.
Owner owner_in(int fd, bool writable) {
  struct stat st{};
  if (!writable || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !not_ours(st, false).empty()) return Owner{};
  return parse_owner(read_capped(fd, kMaxOwnerBytes));
}

// The words in the lock file, read without following, making or writing anything.
Owner owner_at(int dir) {
  const char* name = kLockFileName.data();
  files::Fd fd(retry_open(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.open()) return Owner{};
  return owner_in(fd.get(), ::faccessat(dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0);
}

// The fields of the words, each in the only form the system gives it.

// The kernel's boot id: 8-4-4-4-12 lower-case hex digits.
bool is_boot_id(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const bool ok = hyphen ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

// "pid:[N]", N a number of at most 20 digits (a 64-bit inode number).
bool is_pid_namespace(std::string_view s) {
  constexpr std::string_view head = "pid:[";
  if (!s.starts_with(head) || !s.ends_with(']')) return false;
  const std::string_view n = s.substr(head.size(), s.size() - head.size() - 1);
  return n.size() <= 20 && unicode::all_ascii_digits(n);
}

// As long as a host name can be, in printable ASCII.
bool is_host_name(std::string_view s) {
  return !s.empty() && s.size() <= HOST_NAME_MAX &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The length of the UTF-8 sequence a byte starts; 0 when it starts none.
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

int open_folder(const fs::path& dir) { return retry_open(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY); }

}  // namespace

std::string printable(std::string_view line) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(line.size());
  const auto escape = [&](std::string_view bytes) {
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  };
  for (size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7f) escape(line.substr(i, 1));
      else out += line[i];
      ++i;
      continue;
    }
    const size_t length = utf8_length(lead);
    const std::string_view sequence = line.substr(i, length);
    if (length == 0 || sequence.size() != length || !unicode::is_valid_utf8(sequence)) {
      // Not UTF-8: this byte alone, and on from the next.
      escape(line.substr(i, 1));
      ++i;
      continue;
    }
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    if (lead == 0xc2 && static_cast<unsigned char>(sequence[1]) < 0xa0) escape(sequence);
    else out += sequence;
    i += length;
  }
  return out;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

Self self() {
  Self s;
  s.me.pid = ::getpid();
  s.me.host = host_name();
  s.own_proc = process::proc_is_ours();
  if (s.own_proc) {
    s.me.boot_id = process::boot_id();
    s.me.pid_ns = process::pid_namespace();
    s.me.start = whole_number<unsigned long long>(process::start_time(::getpid()));
  }
  s.started_at = [](pid_t pid, unsigned long long start) {
    return whole_number<unsigned long long>(process::start_time(pid)) == start;
  };
  return s;
}

std::string words(const Owner& owner) {
  return (owner.pid ? std::to_string(*owner.pid) : "") + "\n" + owner.host + "\n" + owner.boot_id + "\n" +
         owner.pid_ns + "\n" + (owner.start ? std::to_string(*owner.start) : "") + "\n";
}

Owner parse_owner(std::string_view text) {
  std::string_view lines[5];
  for (std::string_view& line : lines) {
    const size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  Owner owner;
  if (const auto pid = whole_number<long long>(lines[0]); pid && *pid > 0 && *pid <= INT_MAX) {
    owner.pid = static_cast<pid_t>(*pid);
  }
  if (is_host_name(lines[1])) owner.host = lines[1];
  if (is_boot_id(lines[2])) owner.boot_id = lines[2];
  if (is_pid_namespace(lines[3])) owner.pid_ns = lines[3];
  owner.start = whole_number<unsigned long long>(lines[4]);
  return owner;
}

std::string refusal(const fs::path& data_dir, const Owner& owner, const Self& self) {
  const Owner& me = self.me;
  const bool both_booted = !owner.boot_id.empty() && !me.boot_id.empty();
  std::string who = "which process is not known";
  if (both_booted && owner.boot_id != me.boot_id) {
    // Another computer only when its name differs too: under the same name
    // it is an earlier start of this one, and that copy is long gone.
    if (!owner.host.empty() && !me.host.empty() && owner.host != me.host) who = "on the computer " + owner.host;
  } else if (both_booted && !owner.pid_ns.empty() && !me.pid_ns.empty()) {
    if (owner.pid_ns != me.pid_ns) {
      who = "in another container or pid namespace";
    } else if (self.own_proc && owner.pid && owner.start && self.started_at &&
               self.started_at(*owner.pid, *owner.start)) {
      who = "process " + std::to_string(*owner.pid);
    }
  }
  return "another copy (" + who + ") is already running on the data folder " + data_dir.string() +
         "; this copy leaves without touching it";
}

Result<Taken> take(const fs::path& data_dir, LockCall lock) {
  if (lock == nullptr) lock = lock_now;
  files::Fd folder(open_folder(data_dir));
  if (!folder.open() && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail("the data folder " + data_dir.string() + " cannot be made: " + os_error(ec.value()));
    folder.reset(open_folder(data_dir));
  }
  if (!folder.open()) return fail("the data folder " + data_dir.string() + " cannot be opened: " + os_error(errno));
  const int folder_error = lock(folder.get(), true);
  if (folder_error == EWOULDBLOCK) return Taken(owner_at(folder.get()));
  // NFS answers EBADF, ENOLCK or EOPNOTSUPP for a folder: the file's lock
  // alone guards it there.
  const bool folder_held = folder_error == 0;

  const fs::path file = data_dir / kLockFileName;
  FileLock got = lock_file(folder.get(), lock);
  switch (got.kind) {
    case FileLock::kHeld:
      got.what = write_owner(got.fd.get(), got.made, got.writable);
      if (got.what.empty()) {
        return Taken(Lock(folder_held ? std::move(folder) : files::Fd(), std::move(got.fd), ""));
      }
      // It became something else while it was locked: its lock is let go as
      // this returns, and it is left as it is.
      [[fallthrough]];
    case FileLock::kStrange:
      if (folder_held) {
        return Taken(Lock(std::move(folder), files::Fd(),
                          file.string() + " is " + got.what + ", not a lock file: it is left as it is, and the lock "
                                                              "on the data folder alone keeps a second copy out"));
      }
      return Taken(Unguarded{file.string() + " is " + got.what +
                             ", not a lock file, and the data folder itself cannot be locked here (" +
                             os_error(folder_error) + "), so nothing would keep a second copy out"});
    case FileLock::kBusy:
      // A copy that locks only the file: of an earlier version, or one that
      // could not lock the folder.
      return Taken(owner_in(got.fd.get(), got.writable));
    case FileLock::kMoving:
      if (folder_held) return Taken(Lock(std::move(folder), files::Fd(), ""));
      return Taken(Unguarded{file.string() + " is renamed or replaced each time it is locked, and the data folder "
                                             "itself cannot be locked here (" +
                             os_error(folder_error) + "), so nothing would keep a second copy out"});
    case FileLock::kFailed:
      break;
  }
  if (folder_held) return Taken(Lock(std::move(folder), files::Fd(), ""));
  return fail("the lock file " + file.string() + " cannot be " + got.doing + ": " + os_error(got.error));
}

}  // namespace drawlyne::instance
