#include "app/src/watcher.h"

#include "app/src/paths.h"
#include "rules/rule.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace drawlyne::watcher {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Longest single sleep; a larger interval from a hand-edited file waits this long.
constexpr milliseconds kLongestSleep = std::chrono::hours(24 * 365 * 10);
// Paths held for one batch; past this a batch says "everything".
constexpr size_t kMostPaths = 4096;

bool folder_at(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> wanted_folders(const std::vector<Rule>& rules, const Folders& folders) {
  std::vector<std::string> out;
  for (const Rule& rule : rules) {
    if (!rule.enabled || rule.mode != Mode::Watch) continue;
    for (const std::string& entry : rule.watches) out.push_back(folders.resolve(entry).string());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

milliseconds rescan_interval(uint64_t minutes, milliseconds minute) {
  if (minutes == 0) minutes = 1;
  const uint64_t unit = static_cast<uint64_t>(minute.count() > 0 ? minute.count() : 1);
  const uint64_t cap = static_cast<uint64_t>(kLongestSleep.count());
  if (minutes > cap / unit) return kLongestSleep;
  return milliseconds{static_cast<int64_t>(minutes * unit)};
}

// ---- debouncer ------------------------------------------------------------

Result<std::unique_ptr<Debouncer>> Debouncer::create(milliseconds window, Init init, AddWatch add_watch) {
  int fd = (init ? init : &::inotify_init1)(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail("inotify: " + os_error(errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return fail("eventfd: " + os_error(e));
  }
  return std::unique_ptr<Debouncer>(new Debouncer(fd, wake, window, add_watch ? add_watch : &::inotify_add_watch));
}

Debouncer::Debouncer(int fd, int wake_fd, milliseconds window, AddWatch add_watch)
    : fd_(fd), wake_fd_(wake_fd), window_(window), add_watch_(add_watch) {
  reader_ = std::thread([this] { run(); });
}

Debouncer::~Debouncer() {
  close();
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
  reader_.join();
  ::close(fd_);
  ::close(wake_fd_);
}

Status Debouncer::watch(const std::string& folder) {
  // Held across the kernel call: the reader must not see the new watch's
  // first events before it knows which folder they belong to.
  std::lock_guard lock(mu_);
  int wd = add_watch_(fd_, folder.c_str(), kMask);
  if (wd < 0) {
    const int err = errno;
    if (err == ENOSPC && !told_limit_) {
      told_limit_ = true;
      // Said once: the folders are tried again every cycle, and a line each
      // time would bury everything else.
      const std::string line = "drawlyne: cannot watch " + folder +
                               " for changes, the system's limit of watches is reached (" + os_error(err) +
                               "); it is tried again every few seconds\n";
      std::fputs(line.c_str(), stderr);
    }
    return fail(os_error(err));
  }
  if (auto old = wd_of_path_.find(folder); old != wd_of_path_.end() && old->second != wd) leave(old->second, folder);
  paths_of_wd_[wd].insert(folder);
  wd_of_path_[folder] = wd;
  gone_.erase(folder);
  return ok_status();
}

void Debouncer::unwatch(const std::string& folder) {
  std::lock_guard lock(mu_);
  gone_.erase(folder);
  auto it = wd_of_path_.find(folder);
  if (it == wd_of_path_.end()) return;
  const int wd = it->second;
  wd_of_path_.erase(it);
  leave(wd, folder);
}

// Under mu_: the folder no longer uses the kernel watch; the last folder to
// leave a watch removes it.
void Debouncer::leave(int wd, const std::string& folder) {
  auto paths = paths_of_wd_.find(wd);
  if (paths == paths_of_wd_.end()) return;
  paths->second.erase(folder);
  if (!paths->second.empty()) return;
  // Its IN_IGNORED comes later and finds no folder: the kernel numbers
  // watches cyclically, so the number is not handed out again meanwhile.
  paths_of_wd_.erase(paths);
  ::inotify_rm_watch(fd_, wd);  // fails harmlessly when the kernel already dropped it
}

bool Debouncer::gone(const std::string& folder) {
  std::lock_guard lock(mu_);
  return gone_.count(folder) > 0;
}

std::optional<Batch> Debouncer::receive(milliseconds timeout) {
  std::unique_lock lock(mu_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || batch_.has_value(); });
  if (closed_ || !batch_) return std::nullopt;
  Batch b = std::move(*batch_);
  batch_.reset();
  return b;
}

void Debouncer::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Under mu_.
void Debouncer::note(std::string path) {
  if (pending_.size() >= kMostPaths) {
    overflow_ = true;  // nobody reads the paths; past this many, "everything" says the same
  } else {
    pending_.insert(std::move(path));
  }
  open_window();
}

// Under mu_: the first change since the last batch starts the debounce window.
void Debouncer::open_window() {
  if (!window_end_) window_end_ = Clock::now() + window_;
}

void Debouncer::read_events() {
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN: drained
    std::lock_guard lock(mu_);
    for (ssize_t off = 0; off < n;) {
      auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        overflow_ = true;
        open_window();
        continue;
      }
      auto it = paths_of_wd_.find(ev->wd);
      if (it == paths_of_wd_.end()) continue;  // a watch already removed
      const bool self_gone = ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
      for (const std::string& folder : it->second) {
        std::string changed = folder;
        if (ev->len > 0 && ev->name[0] != '\0') changed += "/" + std::string(ev->name);
        note(std::move(changed));
        if (self_gone) gone_.insert(folder);
      }
      if (ev->mask & IN_IGNORED) {
        for (const std::string& folder : it->second) wd_of_path_.erase(folder);
        paths_of_wd_.erase(it);
      }
    }
  }
}

void Debouncer::run() {
  for (;;) {
    int wait_ms = -1;
    {
      std::lock_guard lock(mu_);
      if (window_end_) {
        auto left = std::chrono::ceil<milliseconds>(*window_end_ - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
      }
    }
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, wait_ms);
    if (r < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) read_events();
    // Without this an error on the inotify descriptor would spin here.
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;

    std::lock_guard lock(mu_);
    if (!window_end_ || *window_end_ > Clock::now()) continue;
    window_end_.reset();
    if (!overflow_ && pending_.empty()) continue;
    if (!batch_) batch_.emplace();
    if (overflow_) batch_->overflow = true;
    std::set<std::string> merged(batch_->paths.begin(), batch_->paths.end());
    merged.merge(pending_);
    if (merged.size() > kMostPaths) {
      merged.clear();
      batch_->overflow = true;
    }
    batch_->paths.assign(merged.begin(), merged.end());
    pending_.clear();
    overflow_ = false;
    ready_.notify_all();
  }
}

// ---- watcher --------------------------------------------------------------

std::unique_ptr<Watcher> Watcher::start(std::shared_ptr<Core> core, Timings timings, Platform platform) {
  return std::unique_ptr<Watcher>(new Watcher(std::move(core), timings, platform));
}

std::unique_ptr<Watcher> Watcher::spawn(std::shared_ptr<Core> core, Timings timings, Platform platform) {
  std::unique_ptr<Watcher> w = start(std::move(core), timings, platform);
  w->wait_first_pass();
  return w;
}

Watcher::Watcher(std::shared_ptr<Core> core, Timings timings, Platform platform)
    : core_(std::move(core)), timings_(timings) {
  auto made = Debouncer::create(timings_.debounce, platform.init, platform.add_watch);
  if (made) {
    events_ = std::move(made.value());
    watch_thread_ = std::thread([this] {
      if (wait_first_pass()) watch_loop();
    });
  } else {
    const std::string line = "drawlyne: cannot watch folders for changes: " + made.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  rescan_thread_ = std::thread([this] {
    core_->run_enabled_armed();
    {
      std::lock_guard lock(stop_mu_);
      first_done_ = true;
    }
    stop_cv_.notify_all();
    rescan_loop();
  });
}

Watcher::~Watcher() { stop(); }

void Watcher::stop() {
  const std::thread::id self = std::this_thread::get_id();
  if (self == watch_thread_.get_id() || self == rescan_thread_.get_id()) {
    std::fputs("drawlyne: the folder watcher was stopped from one of its own threads\n", stderr);
    std::abort();
  }
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (events_) events_->close();
  if (watch_thread_.joinable()) watch_thread_.join();
  if (rescan_thread_.joinable()) rescan_thread_.join();
  events_.reset();
  core_.reset();
}

bool Watcher::stopping() {
  std::lock_guard lock(stop_mu_);
  return stopping_;
}

bool Watcher::wait_first_pass() {
  std::unique_lock lock(stop_mu_);
  stop_cv_.wait(lock, [&] { return first_done_ || stopping_; });
  return !stopping_;
}

bool Watcher::sleep_for(milliseconds d) {
  std::unique_lock lock(stop_mu_);
  return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

namespace {

// A watched folder: the access it was entered with, kept until it is
// unwatched, and the folder it was when the watch was added.
struct Watched {
  std::unique_ptr<HeldAccess> access;
  dev_t dev;
  ino_t ino;
};

}  // namespace

void Watcher::watch_loop() {
  Debouncer& events = *events_;
  std::map<std::string, Watched> watched;
  bool first_cycle = true;
  bool pending_pass = false;

  while (!stopping()) {
    const std::vector<std::string> wanted = core_->wanted_folders();
    // A rule switched on with several folders brings them all in one cycle:
    // one pass covers every folder, so the cycle runs one however many came.
    bool newly_watched = false;
    for (const std::string& folder : wanted) {
      if (watched.count(folder)) continue;
      auto access = core_->retain(folder);
      if (!access) continue;
      struct stat st;
      if (!folder_at(folder, st)) continue;
      if (!events.watch(folder)) continue;
      watched[folder] = Watched{std::move(access.value()), st.st_dev, st.st_ino};
      newly_watched = true;
    }

    // inotify follows an inode: a folder deleted and made again, or a path
    // that now leads elsewhere, needs a watch of its own.
    const std::set<std::string> wanted_set(wanted.begin(), wanted.end());
    for (auto it = watched.begin(); it != watched.end();) {
      const std::string& folder = it->first;
      struct stat st;
      const bool same = folder_at(folder, st) && st.st_dev == it->second.dev && st.st_ino == it->second.ino;
      if (!wanted_set.count(folder) || !same || events.gone(folder)) {
        events.unwatch(folder);
        it = watched.erase(it);
      } else {
        ++it;
      }
    }

    // The first cycle only sets up the watches; the second passes once.
    if (pending_pass || (newly_watched && !first_cycle)) core_->run_enabled_armed();
    const bool nothing_watched = watched.empty();

    if (events.receive(timings_.cycle)) core_->run_enabled_armed();

    pending_pass = first_cycle && !nothing_watched;
    first_cycle = false;
  }
  for (auto& [folder, entry] : watched) events.unwatch(folder);
}

void Watcher::rescan_loop() {
  while (sleep_for(rescan_interval(core_->rescan_minutes(), timings_.minute))) core_->run_enabled_armed();
}

}  // namespace drawlyne::watcher
