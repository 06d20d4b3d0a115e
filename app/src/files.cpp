#include "app/src/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <string>

#include "rules/unicode.h"

namespace drawlyne::files {

namespace fs = std::filesystem;

namespace {

// The process whose replacement left the temporary file `name`, or 0 when
// the name is not exactly "<prefix><pid>-<number>".
pid_t temp_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || !unicode::all_ascii_digits(name.substr(dash + 1))) return 0;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash) return 0;
  return pid > 0 ? pid : 0;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Io::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t Io::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int Io::fsync(int fd) { return ::fsync(fd); }
int Io::rename(const char* from, const char* to) { return ::rename(from, to); }

Io& real_io() {
  static Io io;
  return io;
}

int write_all(Io& io, int fd, std::string_view data, size_t* written) {
  size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    const ssize_t n = io.write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n == 0 ? EIO : errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return err;
}

int sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

fs::path through_link(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

namespace {

// The longest a name may be, and room for "<pid>-<random>" after the prefix.
constexpr size_t kNameMax = 255;
constexpr size_t kNumbersRoom = 10 + 1 + 20;

// A number nobody can guess; where the system has no random bytes to give,
// the clock and a counter still make it differ from call to call.
uint64_t random_number() {
  uint64_t n = 0;
  if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n)) return n;
  static std::atomic<uint64_t> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint64_t>(ticks) * 0x9E3779B97F4A7C15u + counter.fetch_add(1);
}

}  // namespace

std::string TempName::prefix(const fs::path& file) const {
  std::string name = file.filename().string();
  const size_t fixed = before.size() + after.size() + kNumbersRoom;
  if (fixed + name.size() > kNameMax) {
    size_t keep = kNameMax > fixed ? kNameMax - fixed : 0;
    // Never half a character: back off over UTF-8 continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  return std::string(before) + name + std::string(after);
}

std::string TempName::make(const fs::path& file) const {
  return prefix(file) + std::to_string(::getpid()) + "-" + std::to_string(random_number());
}

Status replace(const fs::path& given, std::string_view content, TempName temp_name, Io& io) {
  return replace(given, std::span<const std::string_view>(&content, 1), temp_name, io);
}

namespace {

// Writes the first `bytes` of the file at `from` to `to`, a piece at a time;
// 0 or the error number (ENODATA when the file is shorter).
int copy_head(const fs::path& from, uint64_t bytes, Io& io, int to) {
  if (bytes == 0) return 0;
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.open()) return errno;
  constexpr uint64_t kPiece = 1 << 20;
  std::string piece(static_cast<size_t>(std::min(bytes, kPiece)), '\0');
  for (uint64_t done = 0; done < bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), bytes - done));
    const ssize_t n = ::read(in.get(), piece.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENODATA;
    if (const int err = write_all(io, to, std::string_view(piece.data(), static_cast<size_t>(n)))) return err;
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace

Status replace(const fs::path& given, std::span<const std::string_view> pieces, TempName temp_name, Io& io) {
  return replace_after(given, 0, pieces, temp_name, io);
}

Status replace_after(const fs::path& given, uint64_t kept, std::span<const std::string_view> pieces,
                     TempName temp_name, Io& io) {
  const fs::path path = through_link(given);
  const fs::path folder = path.parent_path();

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder / temp_name.make(path);
    fd = io.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return fail(os_error(errno));
  }
  // A rewritten file keeps the permissions the user gave the old one.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);

  int err = copy_head(path, kept, io, fd);
  for (const std::string_view piece : pieces) {
    if (err == 0) err = write_all(io, fd, piece);
  }
  if (err == 0 && io.fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && io.rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(os_error(err));
  }
  sync_folder(folder);
  return ok_status();
}

std::string read_error(int err) {
  if (err == kNotRegular) return "not a regular file";
  if (err == kTooLarge) return "larger than such a file may be";
  return os_error(err);
}

int CappedReader::open(const fs::path& path, uint64_t max_bytes) { return open(path, max_bytes, std::nullopt); }

int CappedReader::open_tail(const fs::path& path, uint64_t max_bytes, uint64_t tail_bytes) {
  return open(path, max_bytes, tail_bytes);
}

int CappedReader::open(const fs::path& path, uint64_t max_bytes, std::optional<uint64_t> tail_bytes) {
  fd_.reset();
  size_ = got_ = start_ = 0;
  max_bytes_ = max_bytes;
  // The system would stop reading the name at a NUL and open another file.
  if (path.native().find('\0') != std::string::npos) return ENOENT;
  // Non-blocking, so that a pipe or device placed where a file should be
  // cannot stall the caller; only regular files are read.
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd_.open()) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(fd_.get(), &st) != 0) err = errno;
  else if (!S_ISREG(st.st_mode)) err = kNotRegular;
  else if (static_cast<uint64_t>(st.st_size) > max_bytes && !tail_bytes) err = kTooLarge;
  size_ = static_cast<uint64_t>(st.st_size);
  if (err == 0 && size_ > max_bytes) {
    // A tail: the cap is now on what is read from its start.
    max_bytes_ = *tail_bytes;
    if (size_ > *tail_bytes) {
      start_ = size_ - *tail_bytes;
      size_ = *tail_bytes;
      if (::lseek(fd_.get(), static_cast<off_t>(start_), SEEK_SET) < 0) err = errno;
    }
  }
  if (err != 0) {
    fd_.reset();
    size_ = start_ = 0;
    return err;
  }
  return 0;
}

ssize_t CappedReader::read(char* into, size_t size, int* err) {
  // One byte past the cap is asked for, so a file that grew past it shows.
  const uint64_t room = max_bytes_ - std::min(got_, max_bytes_) + 1;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), into, static_cast<size_t>(std::min<uint64_t>(size, room)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      return -1;
    }
    got_ += static_cast<uint64_t>(n);
    if (got_ > max_bytes_) {
      *err = kTooLarge;
      return -1;
    }
    return n;
  }
}

int read_capped(const fs::path& path, uint64_t max_bytes, std::string* out) {
  CappedReader in;
  if (const int err = in.open(path, max_bytes)) return err;
  // Room for the size seen at opening plus one byte, which tells a file that
  // grew since; a grown file gets more room, never past one byte over the
  // limit, where the reader stops. Sizing to the file keeps a small file from
  // costing the limit.
  std::string text(static_cast<size_t>(in.size()) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(static_cast<size_t>(std::min<uint64_t>(max_bytes + 1, text.size() * 2)));
    int err = 0;
    const ssize_t n = in.read(text.data() + got, text.size() - got, &err);
    if (n < 0) return err;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  *out = std::move(text);
  return 0;
}

std::optional<std::string> read_capped(const fs::path& path, uint64_t max_bytes) {
  std::string text;
  if (read_capped(path, max_bytes, &text) != 0) return std::nullopt;
  return text;
}

void remove_stale_temps(const fs::path& given, TempName temp, bool follow_link) {
  const fs::path file = follow_link ? through_link(given) : given;
  const fs::path dir = file.parent_path();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = temp.prefix(file);
  while (const dirent* e = ::readdir(d)) {
    const pid_t owner = temp_owner(e->d_name, prefix);
    if (owner == 0) continue;
    if (owner != ::getpid() && !(::kill(owner, 0) != 0 && errno == ESRCH)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

NotOwn not_own(const struct stat& st, bool made) {
  if (!S_ISREG(st.st_mode)) return NotOwn::not_regular;
  if (st.st_nlink > 1) return NotOwn::linked;
  if (!made && st.st_uid != ::geteuid()) return NotOwn::other_user;
  return NotOwn::none;
}

}  // namespace drawlyne::files
