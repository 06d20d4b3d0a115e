#pragma once
// Careful whole-file writes, shared by the modules that keep files of their
// own (the configuration and the logbook) and by exports to files the user
// chose; reads capped in size; and the guard of an open descriptor.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "rules/result.h"

namespace drawlyne::files {

/// An open file descriptor, closed when the value ends. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  /// Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// The system calls a replacement makes; tests override one to inject a failure.
class Io {
 public:
  virtual ~Io() = default;
  /// As open(2): the descriptor, or -1 with errno set.
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
};

Io& real_io();

/// Writes all of `data`, going on after short writes and interruptions.
/// Returns 0 or the error number; `written` gets the bytes that made it.
int write_all(Io& io, int fd, std::string_view data, size_t* written = nullptr);

/// Flushes a folder's entries to disk ("." when empty); returns 0 or the error
/// number, which callers that only make the best try may ignore.
int sync_folder(const std::filesystem::path& folder);

/// The file a link names (made absolute, even when it does not exist yet), or
/// the path itself when it is no link.
std::filesystem::path through_link(const std::filesystem::path& path);

/// How the temporary file beside a file is named: `before`, the file's name,
/// `after`, the process id, "-" and a random number. The process id and the
/// random part make the name one that nobody else uses, so a file found under
/// it is never taken for ours.
struct TempName {
  std::string_view before;
  std::string_view after;

  /// The temporary name beside `file` up to the process id. The file's name
  /// is cut (at a character boundary) where the whole temporary name would
  /// not fit within a name's 255 bytes.
  std::string prefix(const std::filesystem::path& file) const;
  /// A new temporary name beside `file`: the prefix, this process's id, "-"
  /// and a random number.
  std::string make(const std::filesystem::path& file) const;
};

/// Removes the temporary files that replacements of `file` cut short by a
/// crash left beside it (through a link, beside the file it names, unless
/// `follow_link` is false: then only beside the name itself). Only regular
/// files named exactly as `temp` names them, and only those of a process that
/// has ended or of this one: a replacement still running in another process
/// keeps its own. The file itself is never touched, nor anything through a
/// link.
void remove_stale_temps(const std::filesystem::path& file, TempName temp, bool follow_link = true);

/// What a file found at a name the program keeps for itself is, when it is
/// not the program's own to write: something other than a regular file, a
/// file with other names too (a hard link to a user's document, which a
/// write would change), or a file of another user. A file the program has
/// just made (`made`) is its own whoever the file system says owns it.
enum class NotOwn { none, not_regular, linked, other_user };
NotOwn not_own(const struct stat& st, bool made = false);

/// Why a capped read refused a file, besides the system's own error numbers
/// (which are positive): something other than a regular file stands at the
/// name (a folder, a pipe, a device, a socket), or the file is larger than
/// the cap, or grew past it while being read.
inline constexpr int kNotRegular = -1;
inline constexpr int kTooLarge = -2;

/// The description of an error number of a capped read: the system's own, or
/// what `kNotRegular` and `kTooLarge` mean.
std::string read_error(int err);

/// A file that a user or another program can put where we read: opened
/// without blocking (a pipe or device there must not stall the caller), read
/// only when it is a regular file (links followed), and never past a cap.
class CappedReader {
 public:
  /// 0, or why the file cannot be read: the system's error number (ENOENT
  /// when there is none), `kNotRegular`, or `kTooLarge`.
  int open(const std::filesystem::path& path, uint64_t max_bytes);
  /// Like `open`, but a file larger than `max_bytes` is not refused: it is
  /// read only from `start()`, its last `tail_bytes` bytes (the whole file
  /// when it is no longer than that), and the cap on reading is `tail_bytes`.
  int open_tail(const std::filesystem::path& path, uint64_t max_bytes, uint64_t tail_bytes);
  /// The bytes there were to read when it was opened: the file's size, less
  /// `start()`.
  uint64_t size() const { return size_; }
  /// Where reading began in the file: 0 but for a tail.
  uint64_t start() const { return start_; }
  /// The open descriptor, -1 before a successful `open`.
  int fd() const { return fd_.get(); }
  /// Reads up to `size` bytes: the count, 0 at the end, or -1 with `*err`
  /// set to the system's error number, or to `kTooLarge` once the file has
  /// given more than the cap.
  ssize_t read(char* into, size_t size, int* err);

 private:
  int open(const std::filesystem::path& path, uint64_t max_bytes, std::optional<uint64_t> tail_bytes);

  Fd fd_;
  uint64_t size_ = 0;
  uint64_t start_ = 0;
  uint64_t max_bytes_ = 0;
  uint64_t got_ = 0;
};

/// The whole of a regular file of at most `max_bytes`, read as `CappedReader`
/// reads; returns 0 or the error number, and `out` holds the text only on 0.
int read_capped(const std::filesystem::path& path, uint64_t max_bytes, std::string* out);

/// The same, as an optional: none whatever the reason.
std::optional<std::string> read_capped(const std::filesystem::path& path, uint64_t max_bytes);

/// Replaces the content of `path` (a link is followed, so the file it names
/// is replaced and the link stays) through a temporary file in the same
/// folder: created exclusively without following a link, given the old
/// file's permission bits, written, flushed and renamed over the file, then
/// the folder flushed. A crash or a full disk leaves the old content or the
/// new, whole. On failure the temporary file is removed and the error is the
/// system's description.
Status replace(const std::filesystem::path& path, std::string_view content, TempName temp, Io& io = real_io());
/// `replace` with the content given as pieces, written one after the other.
Status replace(const std::filesystem::path& path, std::span<const std::string_view> pieces, TempName temp,
               Io& io = real_io());
/// `replace` with new content that begins with the first `kept` bytes of the
/// file as it is now, copied a piece at a time (a long file is never held in
/// memory), and goes on with the pieces. A file that is no longer `kept`
/// bytes long fails with ENODATA's description, and is left as it was.
Status replace_after(const std::filesystem::path& path, uint64_t kept, std::span<const std::string_view> pieces,
                     TempName temp, Io& io = real_io());

}  // namespace drawlyne::files
