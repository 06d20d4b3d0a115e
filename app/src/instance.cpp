#include "app/src/instance.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace drawlyne::instance {

namespace fs = std::filesystem;

namespace {

// A lock file is a line or two; anything longer was not written by us.
constexpr size_t kMaxOwnerBytes = 512;

int open_lock_file(const fs::path& file, int flags) {
  int fd;
  do {
    fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string read_owner_text(int fd) {
  std::string text(kMaxOwnerBytes, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Written first and cut to length after, so a copy reading at the same time
// sees the old line or the new one, never an empty file. Through the locked
// descriptor itself: on CIFS, another descriptor may not touch a locked file.
void write_owner(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n" + host_name() + "\n";
  if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    (void)::ftruncate(fd, static_cast<off_t>(text.size()));
  }
}

}  // namespace

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

Owner parse_owner(std::string_view text) {
  Owner owner;
  const size_t end = text.find('\n');
  const std::string_view first = text.substr(0, end);
  long long pid = 0;
  const auto [rest, err] = std::from_chars(first.data(), first.data() + first.size(), pid);
  if (err == std::errc() && rest == first.data() + first.size() && pid > 0 && pid <= INT_MAX) {
    owner.pid = static_cast<pid_t>(pid);
  }
  if (end != std::string_view::npos) {
    std::string_view second = text.substr(end + 1);
    owner.host = std::string(second.substr(0, second.find('\n')));
  }
  return owner;
}

std::string refusal(const fs::path& data_dir, const Owner& owner, std::string_view this_host) {
  std::string who = "another copy";
  if (owner.pid) {
    who += " (process " + std::to_string(*owner.pid);
    if (!owner.host.empty() && owner.host != this_host) who += " on the computer " + owner.host;
    who += ")";
  } else if (!owner.host.empty() && owner.host != this_host) {
    who += " (on the computer " + owner.host + ")";
  }
  return who + " is already running on the data folder " + data_dir.string() +
         "; this copy leaves without touching it";
}

Result<Taken> take(const fs::path& data_dir) {
  const fs::path file = data_dir / kLockFileName;
  // Open for writing, as NFS wants for an exclusive lock (it turns flock into
  // a record lock); a copy that finds the folder taken writes nothing all the
  // same.
  files::Fd fd(open_lock_file(file, O_RDWR));
  if (!fd.open() && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail("the data folder " + data_dir.string() + " cannot be made: " + os_error(ec.value()));
    fd.reset(open_lock_file(file, O_RDWR | O_CREAT));
  }
  // A lock file this user may only read still locks on a local disk.
  if (!fd.open() && (errno == EACCES || errno == EPERM || errno == EROFS)) fd.reset(open_lock_file(file, O_RDONLY));
  if (!fd.open()) return fail("the lock file " + file.string() + " cannot be opened: " + os_error(errno));
  int done;
  do {
    done = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (done != 0 && errno == EINTR);
  if (done != 0) {
    if (errno == EWOULDBLOCK) return Taken(parse_owner(read_owner_text(fd.get())));
    return fail("the lock file " + file.string() + " cannot be locked: " + os_error(errno));
  }
  write_owner(fd.get());
  return Taken(Lock(std::move(fd)));
}

}  // namespace drawlyne::instance
