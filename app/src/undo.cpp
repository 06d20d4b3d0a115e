#include "app/src/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "app/src/moves.h"
#include "rules/unicode.h"

namespace drawlyne::undo {

namespace {

// Guards the logbook file: every read, append and rewrite of it.
std::mutex logbook_mutex;

Error os_failure(int err) { return fail(moves::os_error(err)); }

std::string lines_of(const std::vector<UndoEntry>& entries) {
  std::string out;
  for (const UndoEntry& e : entries) {
    out += e.serialize();
    out += '\n';
  }
  return out;
}

// Writes all of `data` at the file's current offset; returns 0 or the error.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The whole file, or the error number of a failure to open or read it.
int read_file(const std::filesystem::path& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

// Entries of the text; fails only when the text is not UTF-8. A line that
// reads is UTF-8 already (the reader checks every string, and nothing else
// may hold a byte past 0x7F), so only refused lines need the check.
Result<std::vector<UndoEntry>> parse_log(std::string_view text) {
  std::vector<UndoEntry> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    Result<UndoEntry> entry = UndoEntry::parse(line);
    if (entry.ok()) {
      entries.push_back(std::move(entry).value());
    } else if (!unicode::is_valid_utf8(line)) {
      return fail("stream did not contain valid UTF-8");
    }
  }
  return entries;
}

// Appends whole lines; the caller holds the logbook lock.
Status append_lines(const std::filesystem::path& log, std::string lines) {
  if (log.has_parent_path()) {
    if (MoveStatus made = moves::ensure_dir(log.parent_path()); !made) return fail(made.error().detail);
  }
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return os_failure(errno);
  struct stat st;
  const off_t before = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  if (before > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') lines.insert(lines.begin(), '\n');
  }
  int err = write_all(fd, lines);
  if (err == 0 && ::fdatasync(fd) != 0) err = errno;
  if (err != 0 && before >= 0) {
    // Leave no half line behind for a reader to skip and a rewrite to drop.
    (void)!::ftruncate(fd, before);
  }
  ::close(fd);
  if (err != 0) return os_failure(err);
  return ok_status();
}

// Puts the content in place of the logbook through a flushed temporary file;
// the caller holds the logbook lock.
Status replace_content(const std::filesystem::path& log, std::string_view content) {
  static std::atomic<uint64_t> counter{0};
  const std::filesystem::path dir = log.parent_path();
  const std::string stem = "." + log.filename().native() + ".rewrite-" + std::to_string(::getpid()) + "-";

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / (stem + std::to_string(counter.fetch_add(1)));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return os_failure(errno);
  }
  struct stat old;
  if (::stat(log.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);

  int err = write_all(fd, content);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), log.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return os_failure(err);
  }
  moves::real_disk().sync_dir(dir.empty() ? "." : dir.c_str());
  return ok_status();
}

}  // namespace

LogLock lock_log() { return LogLock(logbook_mutex); }

Status append(const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  if (entries.empty()) return ok_status();
  std::string lines = lines_of(entries);
  const LogLock held = lock_log();
  return append_lines(log, std::move(lines));
}

Status append(const LogLock&, const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  if (entries.empty()) return ok_status();
  return append_lines(log, lines_of(entries));
}

Status rewrite(const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  const std::string content = lines_of(entries);
  const LogLock held = lock_log();
  return replace_content(log, content);
}

Status rewrite(const LogLock&, const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  return replace_content(log, lines_of(entries));
}

std::vector<UndoEntry> read_log(const std::filesystem::path& log) {
  std::string text;
  {
    const LogLock held = lock_log();
    if (read_file(log, &text) != 0) return {};
  }
  Result<std::vector<UndoEntry>> entries = parse_log(text);
  return entries.ok() ? std::move(entries).value() : std::vector<UndoEntry>{};
}

std::vector<UndoEntry> read_log(const LogLock& held, const std::filesystem::path& log) {
  Result<std::vector<UndoEntry>> entries = load_log(held, log);
  return entries.ok() ? std::move(entries).value() : std::vector<UndoEntry>{};
}

Result<std::vector<UndoEntry>> load_log(const LogLock&, const std::filesystem::path& log) {
  std::string text;
  if (const int err = read_file(log, &text); err != 0) {
    if (err == ENOENT) return std::vector<UndoEntry>{};
    return os_failure(err);
  }
  return parse_log(text);
}

void stamp_run(std::vector<UndoEntry>& entries) {
  if (entries.empty()) return;
  const std::string first = entries.front().id;
  for (UndoEntry& e : entries) e.run = first;
}

}  // namespace drawlyne::undo
