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
#include <cstring>
#include <iostream>
#include <limits>

namespace drawlyne::watcher {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Longest single sleep; a larger interval from a hand-edited file waits this long.
constexpr milliseconds kLongestSleep = std::chrono::hours(24 * 365 * 10);
constexpr milliseconds kStopCheck{100};

bool is_folder(const std::string& path) {
  struct stat st;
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

Result<std::unique_ptr<Debouncer>> Debouncer::create(milliseconds window) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail("inotify: " + os_error(errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return fail("eventfd: " + os_error(e));
  }
  return std::unique_ptr<Debouncer>(new Debouncer(fd, wake, window));
}

Debouncer::Debouncer(int fd, int wake_fd, milliseconds window) : fd_(fd), wake_fd_(wake_fd), window_(window) {
  reader_ = std::thread([this] { run(); });
}

Debouncer::~Debouncer() {
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
  reader_.join();
  ::close(fd_);
  ::close(wake_fd_);
}

Status Debouncer::watch(const std::string& folder) {
  int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
  if (wd < 0) return fail(os_error(errno));
  std::lock_guard lock(mu_);
  if (auto old = wd_of_path_.find(folder); old != wd_of_path_.end() && old->second != wd) {
    paths_of_wd_[old->second].erase(folder);
  }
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
  int wd = it->second;
  wd_of_path_.erase(it);
  auto paths = paths_of_wd_.find(wd);
  if (paths == paths_of_wd_.end()) return;
  paths->second.erase(folder);
  if (paths->second.empty()) {
    paths_of_wd_.erase(paths);
    ::inotify_rm_watch(fd_, wd);  // fails harmlessly when the kernel already dropped it
  }
}

bool Debouncer::gone(const std::string& folder) {
  std::lock_guard lock(mu_);
  return gone_.count(folder) > 0;
}

std::optional<Batch> Debouncer::receive(milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!ready_.wait_for(lock, timeout, [&] { return !batches_.empty(); })) return std::nullopt;
  Batch b = std::move(batches_.front());
  batches_.pop_front();
  return b;
}

void Debouncer::read_events() {
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN: drained
    std::lock_guard lock(mu_);
    if (!window_end_) window_end_ = Clock::now() + window_;
    for (ssize_t off = 0; off < n;) {
      auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        overflow_ = true;
        continue;
      }
      auto it = paths_of_wd_.find(ev->wd);
      if (it == paths_of_wd_.end()) continue;
      const bool self_gone = ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED);
      for (const std::string& folder : it->second) {
        std::string changed = folder;
        if (ev->len > 0 && ev->name[0] != '\0') changed += "/" + std::string(ev->name);
        pending_.insert(std::move(changed));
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
      if (overflow_) {
        wait_ms = 0;
      } else if (window_end_) {
        auto left = std::chrono::ceil<milliseconds>(*window_end_ - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
      }
    }
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, wait_ms);
    if (r < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & POLLIN) read_events();

    std::lock_guard lock(mu_);
    if (!overflow_ && !(window_end_ && *window_end_ <= Clock::now())) continue;
    Batch batch;
    batch.overflow = overflow_;
    batch.paths.assign(pending_.begin(), pending_.end());
    pending_.clear();
    window_end_.reset();
    overflow_ = false;
    if (batch.overflow || !batch.paths.empty()) {
      batches_.push_back(std::move(batch));
      ready_.notify_all();
    }
  }
}

// ---- watcher --------------------------------------------------------------

std::unique_ptr<Watcher> Watcher::spawn(std::shared_ptr<Core> core, Timings timings) {
  core->run_enabled_armed();
  return std::unique_ptr<Watcher>(new Watcher(std::move(core), timings));
}

Watcher::Watcher(std::shared_ptr<Core> core, Timings timings) : core_(std::move(core)), timings_(timings) {
  watch_thread_ = std::thread([this] { watch_loop(); });
  rescan_thread_ = std::thread([this] { rescan_loop(); });
}

Watcher::~Watcher() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  watch_thread_.join();
  rescan_thread_.join();
}

bool Watcher::sleep_for(milliseconds d) {
  std::unique_lock lock(stop_mu_);
  return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

void Watcher::watch_loop() {
  auto made = Debouncer::create(timings_.debounce);
  if (!made) {
    std::cerr << "drawlyne: cannot watch folders for changes: " << made.error() << "\n";
    return;
  }
  Debouncer& events = **made;
  // Each watched folder keeps the access it was entered with until it is unwatched.
  std::map<std::string, std::unique_ptr<HeldAccess>> watched;
  bool first_cycle = true;
  bool pending_pass = false;

  while (sleep_for(milliseconds{0})) {
    const std::vector<std::string> wanted = core_->wanted_folders();
    for (const std::string& folder : wanted) {
      if (watched.count(folder)) continue;
      auto access = core_->retain(folder);
      if (!access) continue;
      if (!is_folder(folder)) continue;
      if (!events.watch(folder)) continue;
      watched[folder] = std::move(access.value());
      if (!first_cycle) core_->run_enabled_armed();
    }

    const std::set<std::string> wanted_set(wanted.begin(), wanted.end());
    for (auto it = watched.begin(); it != watched.end();) {
      const std::string& folder = it->first;
      if (!wanted_set.count(folder) || !is_folder(folder) || events.gone(folder)) {
        events.unwatch(folder);
        it = watched.erase(it);
      } else {
        ++it;
      }
    }

    if (pending_pass) core_->run_enabled_armed();
    const bool nothing_watched = watched.empty();

    // Wait for a batch in short slices so that stopping is prompt.
    bool got_batch = false;
    for (auto waited = milliseconds{0}; waited < timings_.cycle; waited += kStopCheck) {
      if (events.receive(std::min(kStopCheck, timings_.cycle - waited))) {
        got_batch = true;
        break;
      }
      if (!sleep_for(milliseconds{0})) break;
    }
    if (got_batch) core_->run_enabled_armed();

    pending_pass = first_cycle && !nothing_watched;
    first_cycle = false;
  }
  for (auto& [folder, access] : watched) events.unwatch(folder);
}

void Watcher::rescan_loop() {
  while (sleep_for(rescan_interval(core_->rescan_minutes(), timings_.minute))) core_->run_enabled_armed();
}

}  // namespace drawlyne::watcher
