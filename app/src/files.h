#pragma once
// Careful whole-file writes, shared by the modules that keep files of their
// own (the configuration and the logbook) and by exports to files the user
// chose; reads capped in size; and the guard of an open descriptor.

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
/// crash left beside it (through a link, beside the file it names). Only
/// regular files named exactly as `temp` names them, and only those of a
/// process that has ended or of this one: a replacement still running in
/// another process keeps its own. The file itself is never touched.
void remove_stale_temps(const std::filesystem::path& file, TempName temp);

/// The whole of a regular file of at most `max_bytes` (links followed); none
/// when it is no regular file, is larger (also when it grew past the limit
/// while being read) or cannot be read. Opened without blocking, so a pipe or
/// device in its place is refused at once.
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

}  // namespace drawlyne::files
