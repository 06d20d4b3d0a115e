#include "app/src/pdfhelpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/pdfhelper/protocol.h"
#include "app/src/child.h"
#include "app/src/files.h"
#include "rules/unicode.h"

extern char** environ;

namespace drawlyne::pdfhelpers {

namespace {

namespace proto = pdftext::protocol;
using files::Fd;
using pdftext::Read;
using pdftext::ReadKind;
using Steady = std::chrono::steady_clock;

// Two pages of text beyond this are no ordinary document; the helper is
// stopped rather than letting one file fill the application's memory.
constexpr size_t kMaxTextBytes = 16u << 20;
// A helper left without work this long is stopped; the next file starts another.
constexpr std::chrono::seconds kIdleLife{30};
// Helpers kept for the next file: more than one only helps where files are
// read side by side.
constexpr size_t kMostKept = 2;

// posix_spawn's dup2 onto the same number would leave close-on-exec set, so
// the descriptor handed to the child is kept clear of 0, 1 and 2.
bool above_std(Fd& fd) {
  if (fd.get() > 2) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

void warn_once(const std::string& helper, int err) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fprintf(stderr, "drawlyne: cannot start the PDF text helper %s: %s\n", helper.c_str(), std::strerror(err));
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The helper program as it is now: where it is and which file that is, so
// that one replaced on disk (an update, another program named in the
// environment) is started afresh.
struct Program {
  std::string path;
  struct stat file {};
  bool found = false;

  static Program now() {
    Program p;
    p.path = pdftext::helper_path();
    p.found = ::stat(p.path.c_str(), &p.file) == 0;
    return p;
  }

  bool same(const Program& o) const {
    return path == o.path && found == o.found &&
           (!found || (file.st_dev == o.file.st_dev && file.st_ino == o.file.st_ino && file.st_size == o.file.st_size &&
                       same_time(file.st_mtim, o.file.st_mtim) && same_time(file.st_ctim, o.file.st_ctim)));
  }
};

// One helper process and the library's end of its socket. Ending the value
// stops the process.
struct Helper {
  Program program;
  std::unique_ptr<Child> child;
  Fd socket;
  size_t files = 0;  // files it was given
  Steady::time_point idle_since;
  uint64_t generation = 0;
};

// Starts a helper; none when it cannot be started.
std::unique_ptr<Helper> spawn(const Program& program) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  Fd ours(sv[0]), theirs(sv[1]);
  if (!above_std(theirs)) return nullptr;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors that other parts of the process opened without close-on-exec
  // (streams, toolkit libraries) stay out of the helper: a socket end held
  // there would keep the helper from seeing the application's end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The starting thread may block or ignore signals; the helper must still
  // die of a crash or of its processor-time limit.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program.path.c_str()), nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, program.path.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    warn_once(program.path, err);
    return nullptr;
  }
  auto h = std::make_unique<Helper>();
  h->program = program;
  h->child = std::make_unique<Child>(pid);
  ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
  h->socket = std::move(ours);
  return h;
}

// Whether a helper kept without work can take a file: still running, and
// silent (a helper has nothing to say between files).
bool ready(Helper& h) {
  pollfd fds[2] = {{h.socket.get(), POLLIN, 0}, {h.child->pidfd(), POLLIN, 0}};
  const nfds_t n = h.child->pidfd() >= 0 ? 2 : 1;
  if (::poll(fds, n, 0) != 0) return false;
  return h.child->pidfd() >= 0 || !h.child->try_collect();
}

// The helpers kept between files, and the thread that starts and stops them.
class Pool {
 public:
  // Never destroyed: its thread may still wait when the process ends.
  static Pool& get() {
    static Pool* pool = new Pool;
    return *pool;
  }

  // A helper of `program` for the next file: a kept one that is ready, else
  // a new one; none when none can be started. `kept` tells which.
  std::unique_ptr<Helper> take(const Program& program, bool* kept) {
    std::vector<std::unique_ptr<Helper>> unfit;  // stopped once the lock is let go
    std::unique_lock lock(mu_);
    while (!idle_.empty()) {
      std::unique_ptr<Helper> h = std::move(idle_.back());
      idle_.pop_back();
      if (h->program.same(program) && ready(*h)) {
        *kept = true;
        return h;
      }
      unfit.push_back(std::move(h));
    }
    *kept = false;
    if (!running_) {
      try {
        std::thread([this] { keep(); }).detach();
      } catch (const std::system_error&) {
        return nullptr;
      }
      running_ = true;
    }
    Start start{&program, nullptr, false};
    starts_.push_back(&start);
    cv_.notify_all();
    cv_.wait(lock, [&] { return start.done; });
    return std::move(start.made);
  }

  // Keeps a helper that answered in full for a later file, unless it has
  // served its share or the helpers were stopped since it started.
  void give_back(std::unique_ptr<Helper> h) {
    if (h->files >= proto::kFilesPerHelper) return;
    std::unique_lock lock(mu_);
    if (h->generation != generation_ || idle_.size() >= kMostKept) {
      lock.unlock();
      return;  // `h` ends here, outside the lock
    }
    h->idle_since = Steady::now();
    idle_.push_back(std::move(h));
    cv_.notify_all();
  }

  void stop_all() {
    std::vector<std::unique_ptr<Helper>> kept;
    {
      std::lock_guard lock(mu_);
      ++generation_;
      kept.swap(idle_);
    }
  }

 private:
  struct Start {
    const Program* program;
    std::unique_ptr<Helper> made;
    bool done;
  };

  // The keeper thread: starts the helpers that callers ask for, and stops
  // those kept too long without work.
  void keep() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!starts_.empty()) {
        Start* start = starts_.front();
        starts_.pop_front();
        const uint64_t generation = generation_;
        lock.unlock();
        std::unique_ptr<Helper> h = spawn(*start->program);
        if (h) h->generation = generation;
        lock.lock();
        start->made = std::move(h);
        start->done = true;
        cv_.notify_all();
        continue;
      }
      const Steady::time_point now = Steady::now();
      std::vector<std::unique_ptr<Helper>> expired;
      Steady::time_point next = Steady::time_point::max();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (now - (*it)->idle_since >= kIdleLife) {
          expired.push_back(std::move(*it));
          it = idle_.erase(it);
        } else {
          next = std::min(next, (*it)->idle_since + kIdleLife);
          ++it;
        }
      }
      if (!expired.empty()) {
        lock.unlock();
        expired.clear();
        lock.lock();
        continue;
      }
      if (next == Steady::time_point::max()) {
        cv_.wait(lock);
      } else {
        cv_.wait_until(lock, next);
      }
    }
  }

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Helper>> idle_;
  std::deque<Start*> starts_;
  bool running_ = false;
  uint64_t generation_ = 0;
};

// Asks the helper for the file; 0 or the error number of the request.
int ask(Helper& h, int fd) {
  char byte = proto::kAsk;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{&byte, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  for (;;) {
    // MSG_NOSIGNAL: a helper that died must not take the application down with SIGPIPE.
    if (::sendmsg(h.socket.get(), &msg, MSG_NOSIGNAL) == 1) return 0;
    if (errno != EINTR) return errno;
  }
}

bool has_alphanumeric(std::string_view text) {
  for (char32_t c : unicode::code_points(text)) {
    if (unicode::is_alphanumeric(c)) return true;
  }
  return false;
}

// A helper's answer, whether it came whole (the helper can take another
// file), and whether the helper ended without a word.
struct Answer {
  Read read;
  bool whole = false;
  bool silent_end = false;
};

Answer decode(char status, std::string text) {
  switch (status) {
    case proto::kText:
      // The helper knows no Unicode properties, so "no letter or digit" is decided here.
      if (!has_alphanumeric(text)) return {Read::of(ReadKind::NoText), true};
      return {Read::of_text(std::move(text)), true};
    case proto::kNoText: return {Read::of(ReadKind::NoText), true};
    case proto::kLocked: return {Read::of(ReadKind::Locked), true};
    case proto::kTooBig: return {Read::of(ReadKind::TooBig), true};
    case proto::kUnreadable: return {Read::of(ReadKind::Unreadable), true};
    default: return {Read::of(ReadKind::Unreadable), false};
  }
}

// Reads the answer: a status byte, the text's length in digits, a line feed,
// the text. Nothing whole by the deadline, or a text past the cap, is TooBig;
// an end before the answer is whole, or anything malformed, is Unreadable.
Answer read_answer(Helper& h, Steady::time_point deadline) {
  std::string in;
  size_t header = 0;  // the header's length with its line feed, once read
  size_t length = 0;
  constexpr size_t kMostDigits = 20;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return {Read::of(ReadKind::TooBig), false};
    pollfd p{h.socket.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (ready < 0 && errno != EINTR) return {Read::of(ReadKind::Unreadable), false};
    if (ready <= 0) continue;
    // Only what the answer still lacks is read: a header at most, then the text.
    const size_t want = header == 0 ? 1 + kMostDigits + 1 - in.size() : header + length - in.size();
    const size_t had = in.size();
    in.resize(had + std::min<size_t>(want, 1 << 16));
    const ssize_t n = ::recv(h.socket.get(), in.data() + had, in.size() - had, 0);
    const int err = errno;
    in.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (err == EAGAIN || err == EINTR)) continue;
    // An end, or a reset (the helper went with the request unread), before
    // any word of the answer.
    if (n <= 0) return {Read::of(ReadKind::Unreadable), false, in.empty()};
    if (header == 0) {
      const size_t end = in.find('\n');
      if (end == std::string::npos) {
        if (in.size() > 1 + kMostDigits) return {Read::of(ReadKind::Unreadable), false};
        continue;
      }
      const std::string_view digits = std::string_view(in).substr(1, end - 1);
      if (digits.empty() || digits.size() > kMostDigits || !unicode::all_ascii_digits(digits)) {
        return {Read::of(ReadKind::Unreadable), false};
      }
      uint64_t said = 0;
      if (std::from_chars(digits.data(), digits.data() + digits.size(), said).ec != std::errc() ||
          said > kMaxTextBytes) {
        return {Read::of(ReadKind::TooBig), false};
      }
      length = static_cast<size_t>(said);
      header = end + 1;
      // A helper that said more than its answer holds is not to be trusted with another file.
      if (in.size() > header + length) return {Read::of(ReadKind::Unreadable), false};
    }
    if (in.size() == header + length) return decode(in[0], in.substr(header));
  }
}

}  // namespace

Read extract(int fd, Steady::time_point deadline) {
  const Program program = Program::now();
  // A kept helper that ended without a word (gone since it was last seen, or
  // brought down by what earlier files left in it) leaves the file to a
  // fresh one: a file is judged on a helper of its own, as if it were the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool kept = false;
    std::unique_ptr<Helper> h = Pool::get().take(program, &kept);
    if (!h) return Read::of(ReadKind::Unreadable);
    if (ask(*h, fd) != 0) {
      if (kept) continue;
      return Read::of(ReadKind::Unreadable);
    }
    ++h->files;
    Answer answer = read_answer(*h, deadline);
    if (kept && answer.silent_end) continue;
    // One that did not answer whole is stopped as `h` ends.
    if (answer.whole) Pool::get().give_back(std::move(h));
    return std::move(answer.read);
  }
  return Read::of(ReadKind::Unreadable);
}

void stop_all() { Pool::get().stop_all(); }

}  // namespace drawlyne::pdfhelpers
