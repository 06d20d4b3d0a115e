#pragma once
// Keeps the rules running without the user: watches the folders of the enabled
// watching rules and runs a full pass when something in them changes, and runs
// one at a fixed interval as well.
//
// The watcher knows nothing of the application object: it calls back through
// `watcher::Core`, which the application implements and tests fake.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rules/result.h"

namespace drawlyne {
struct Rule;
struct Folders;
}  // namespace drawlyne

namespace drawlyne::watcher {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// The product's timings; tests shorten them.
struct Timings {
  milliseconds debounce{2000};   // each path's events are merged over this window
  milliseconds cycle{3000};      // longest wait for a batch before the watched set is re-examined
  milliseconds minute{60000};    // the unit of `rescan_minutes`
};

/// Kept while a folder is watched; dropping it ends the folder's access.
struct HeldAccess {
  virtual ~HeldAccess() = default;
};

/// What the watcher calls back into. Every method may be called from the
/// watcher's threads; each takes whatever locks it needs itself.
class Core {
 public:
  virtual ~Core() = default;
  /// One full pass of all enabled rules, announced and re-armed; its report is not wanted.
  virtual void run_enabled_armed() = 0;
  /// The resolved watch folders of the enabled watching rules, sorted, without duplicates.
  virtual std::vector<std::string> wanted_folders() = 0;
  virtual uint64_t rescan_minutes() = 0;
  /// Opens access to a folder that is about to be watched: null when none is
  /// needed, an error text when the folder may not be entered now (tried again
  /// next cycle).
  virtual Result<std::unique_ptr<HeldAccess>> retain(const std::string& folder) = 0;
};

/// The folders to watch: every watch entry of every enabled watching rule,
/// resolved (blank entries too: they resolve to no folder and are never
/// watched), sorted, without duplicates. The caller holds the configuration.
std::vector<std::string> wanted_folders(const std::vector<Rule>& rules, const Folders& folders);

/// The rescan interval: max(1, minutes) minutes, saturating instead of wrapping.
milliseconds rescan_interval(uint64_t minutes, milliseconds minute = milliseconds{60000});

/// A batch of changed paths from the debouncer; `overflow` when the kernel
/// dropped events or too many paths changed to list, which counts as a change
/// of everything.
struct Batch {
  std::vector<std::string> paths;
  bool overflow = false;
};

/// Folder events from inotify. The first event opens a window of the debounce
/// length; everything that changes in it is merged into one batch, each path
/// once, and delivered when it closes. A batch not yet received absorbs the
/// next one, so a slow receiver finds one batch, not a backlog. Watches are
/// non-recursive; two paths that name one folder share one kernel watch.
class Debouncer {
 public:
  /// How inotify is started and a kernel watch added; tests put failing ones
  /// in their place, null means the system's own.
  using Init = int (*)(int flags);
  using AddWatch = int (*)(int fd, const char* path, uint32_t mask);

  /// Fails when inotify cannot be started.
  static Result<std::unique_ptr<Debouncer>> create(milliseconds window, Init init = nullptr,
                                                   AddWatch add_watch = nullptr);
  /// Stops and joins the reader thread.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  /// Fails with the system's words. When the system's limit of watches is
  /// reached this also says so on standard error, once per debouncer.
  Status watch(const std::string& folder);
  void unwatch(const std::string& folder);
  /// True when the kernel said the watched folder itself went away or moved.
  bool gone(const std::string& folder);

  /// Waits up to `timeout` for a batch; nullopt when none came or the
  /// debouncer is closed.
  std::optional<Batch> receive(milliseconds timeout);
  /// Wakes every `receive` and makes later ones return at once.
  void close();

 private:
  Debouncer(int fd, int wake_fd, milliseconds window, AddWatch add_watch);
  void run();
  void read_events();
  void note(std::string path);
  void leave(int wd, const std::string& folder);
  void open_window();

  int fd_;
  int wake_fd_;  // eventfd that ends the reader thread
  milliseconds window_;
  AddWatch add_watch_;

  std::mutex mu_;  // guards everything below; held across adding and removing kernel watches
  std::condition_variable ready_;
  std::map<int, std::set<std::string>> paths_of_wd_;
  std::map<std::string, int> wd_of_path_;
  std::set<std::string> gone_;
  std::set<std::string> pending_;
  std::optional<Clock::time_point> window_end_;
  bool overflow_ = false;
  std::optional<Batch> batch_;  // delivered, not yet received
  bool closed_ = false;
  bool told_limit_ = false;

  std::thread reader_;
};

/// Seams for tests; the product uses the defaults.
struct Platform {
  Debouncer::Init init = nullptr;           // inotify_init1
  Debouncer::AddWatch add_watch = nullptr;  // inotify_add_watch
};

/// The running watcher: the watch thread and the rescan thread. It holds the
/// core (the application object) strongly for as long as it runs.
class Watcher {
 public:
  /// Starts the threads and answers at once: one full pass runs first on the
  /// rescan thread, and only after it do the watches begin and the rescan
  /// interval start. When inotify cannot be started this is said on standard
  /// error and only the rescans run.
  static std::unique_ptr<Watcher> start(std::shared_ptr<Core> core, Timings timings = {}, Platform platform = {});
  /// `start`, answering once the first pass has ended.
  static std::unique_ptr<Watcher> spawn(std::shared_ptr<Core> core, Timings timings = {}, Platform platform = {});
  /// Stops both threads and joins them and the debouncer's reader, then lets
  /// go of the core on the calling thread, so the last reference to the
  /// application object is never dropped on a thread of the watcher (which
  /// could not join itself). The owner calls it before letting the watcher
  /// or the core go; an application object that owns its watcher breaks the
  /// cycle this way. Calling it again does nothing. Calling it from a
  /// watcher thread (inside a `Core` callback) is a programming error that
  /// ends the process. During the first pass it waits for the pass to end.
  void stop();
  /// `stop`.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  Watcher(std::shared_ptr<Core> core, Timings timings, Platform platform);
  void watch_loop();
  void rescan_loop();
  bool stopping();
  /// Waits until the first pass has ended; false when the watcher is stopping.
  bool wait_first_pass();
  /// Sleeps up to `d`; false when the watcher is stopping.
  bool sleep_for(milliseconds d);

  std::shared_ptr<Core> core_;
  Timings timings_;
  std::unique_ptr<Debouncer> events_;  // null when inotify could not be started
  std::mutex stop_mu_;                 // guards stopping_ and first_done_
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  bool first_done_ = false;
  std::thread watch_thread_;
  std::thread rescan_thread_;
};

/// Starts the watcher for the application; see `Watcher::start`.
inline std::unique_ptr<Watcher> start(std::shared_ptr<Core> core, Timings timings = {}, Platform platform = {}) {
  return Watcher::start(std::move(core), timings, platform);
}

/// Starts the watcher and waits for its first pass; see `Watcher::spawn`.
inline std::unique_ptr<Watcher> spawn(std::shared_ptr<Core> core, Timings timings = {}, Platform platform = {}) {
  return Watcher::spawn(std::move(core), timings, platform);
}

}  // namespace drawlyne::watcher
