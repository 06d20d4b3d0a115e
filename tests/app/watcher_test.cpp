#include "app/src/watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/paths.h"
#include "rules/rule.h"
#include "support/temp_dir.h"

namespace drawlyne::watcher {
namespace {

namespace fs = std::filesystem;
using drawlyne::testing::TempDir;
using drawlyne::testing::write_file;
using namespace std::chrono_literals;

std::atomic<int> g_open_accesses{0};

struct CountedAccess : HeldAccess {
  CountedAccess() { ++g_open_accesses; }
  ~CountedAccess() override { --g_open_accesses; }
};

constexpr auto kLimit = 60s;  // only a hang reaches this; every wait ends as soon as its condition holds

// Counts passes and cycles (each cycle asks once for the wanted folders); the
// test decides what is wanted and what may be entered.
class FakeCore : public Core {
 public:
  void run_enabled_armed() override {
    std::lock_guard lock(mu_);
    ++passes_;
    cv_.notify_all();
  }
  std::vector<std::string> wanted_folders() override {
    std::lock_guard lock(mu_);
    ++cycles_;
    open_at_cycle_start_ = g_open_accesses;
    cv_.notify_all();
    return wanted_;
  }
  uint64_t rescan_minutes() override { return rescan_minutes_; }
  Result<std::unique_ptr<HeldAccess>> retain(const std::string& folder) override {
    std::lock_guard lock(mu_);
    if (refused_.count(folder)) return fail("not granted");
    return std::unique_ptr<HeldAccess>(new CountedAccess);
  }

  void want(std::vector<std::string> folders) {
    std::lock_guard lock(mu_);
    wanted_ = std::move(folders);
  }
  void refuse(const std::string& f, bool on) {
    std::lock_guard lock(mu_);
    if (on) refused_.insert(f); else refused_.erase(f);
  }
  int passes() {
    std::lock_guard lock(mu_);
    return passes_;
  }
  int cycles() {
    std::lock_guard lock(mu_);
    return cycles_;
  }
  /// Waits until at least n passes ran.
  bool wait_for_passes(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLimit, [&] { return passes_ >= n; });
  }
  /// Waits until `n` more cycles have run to their end; returns the passes
  /// counted then. A cycle lasts at least the cycle time, so this is a wait
  /// measured in the watcher's own steps rather than in wall time.
  int after_cycles(int n = 3) {
    std::unique_lock lock(mu_);
    const int until = cycles_ + n + 1;
    EXPECT_TRUE(cv_.wait_for(lock, kLimit, [&] { return cycles_ >= until; })) << "the watch thread stalled";
    return passes_;
  }

  /// The accesses open when the latest cycle began: a cycle may open one
  /// for a moment and end it again when the folder cannot be watched.
  int open_accesses() {
    std::lock_guard lock(mu_);
    return open_at_cycle_start_;
  }

  std::atomic<uint64_t> rescan_minutes_{1000000};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int passes_ = 0;
  int cycles_ = 0;
  int open_at_cycle_start_ = 0;
  std::vector<std::string> wanted_;
  std::set<std::string> refused_;
};

// Puts a file into `folder` with one event, which no debounce window can split.
void move_in(const fs::path& folder, const std::string& name) {
  TempDir outside;
  write_file(outside / name, "x");
  fs::rename(outside / name, folder / name);
}

// A debounce window several cycles long, so that one write stays one batch
// even on a loaded machine; the rescan never comes by itself.
constexpr Timings kFast{milliseconds{700}, milliseconds{100}, milliseconds{60000}};
// Cycles that outlast a debounce window: a late batch would have shown by then.
constexpr int kWindowCycles = 10;

TEST(Watcher, FirstCycleOnlyWatchesSecondRunsOnePass) {
  TempDir dir;
  auto core = std::make_shared<FakeCore>();
  core->want({dir.str()});
  auto w = spawn(core, kFast);
  // One pass from spawn, one from the second cycle, then quiet.
  EXPECT_EQ(core->after_cycles(2), 2);
  EXPECT_EQ(core->after_cycles(), 2);
  EXPECT_EQ(core->open_accesses(), 1);
}

// Its first pass lasts until the test lets it end.
class SlowFirstPass : public FakeCore {
 public:
  void run_enabled_armed() override {
    {
      std::unique_lock lock(gate_mu_);
      if (!started_) {
        started_ = true;
        gate_cv_.notify_all();
        gate_cv_.wait(lock, [&] { return open_; });
      }
    }
    FakeCore::run_enabled_armed();
  }
  bool wait_started() {
    std::unique_lock lock(gate_mu_);
    return gate_cv_.wait_for(lock, kLimit, [&] { return started_; });
  }
  void open() {
    std::lock_guard lock(gate_mu_);
    open_ = true;
    gate_cv_.notify_all();
  }

 private:
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool started_ = false;
  bool open_ = false;
};

TEST(Watcher, StartAnswersBeforeTheFirstPassWhichComesBeforeTheWatches) {
  TempDir dir;
  auto core = std::make_shared<SlowFirstPass>();
  core->want({dir.str()});
  auto w = start(core, kFast);
  ASSERT_TRUE(core->wait_started());
  std::this_thread::sleep_for(300ms);  // three cycles' time
  EXPECT_EQ(core->passes(), 0) << "the first pass is still running";
  EXPECT_EQ(core->cycles(), 0) << "no folder is watched before the first pass ends";
  core->open();
  EXPECT_TRUE(core->wait_for_passes(1));
  // Then as after spawn: the second cycle passes once, then quiet.
  EXPECT_EQ(core->after_cycles(2), 2);
  EXPECT_EQ(core->after_cycles(), 2);
}

TEST(Watcher, StoppingDuringTheFirstPassWaitsForItAndStartsNothingMore) {
  TempDir dir;
  auto core = std::make_shared<SlowFirstPass>();
  core->want({dir.str()});
  auto w = start(core, kFast);
  ASSERT_TRUE(core->wait_started());
  std::atomic<bool> stopped{false};
  std::thread stopping([&] {
    w->stop();
    stopped = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(stopped) << "stop waits for the pass in flight";
  core->open();
  stopping.join();
  EXPECT_EQ(core->passes(), 1) << "the pass ran to its end";
  EXPECT_EQ(core->cycles(), 0) << "no watch began after it";
}

TEST(Watcher, NothingWantedRunsOnlyTheFirstPass) {
  auto core = std::make_shared<FakeCore>();
  auto w = spawn(core, kFast);
  EXPECT_EQ(core->after_cycles(4), 1);
}

TEST(Watcher, AWriteGivesOnePassAndABurstFewerPassesThanWrites) {
  TempDir dir;
  auto core = std::make_shared<FakeCore>();
  core->want({dir.str()});
  auto w = spawn(core, kFast);
  const int base = core->after_cycles(2);

  move_in(dir.path(), "a.txt");
  ASSERT_TRUE(core->wait_for_passes(base + 1));
  EXPECT_EQ(core->after_cycles(kWindowCycles), base + 1);

  // Merged by the window: one pass, two if the burst happens to straddle a window's end.
  for (int i = 0; i < 20; ++i) write_file(dir / ("burst" + std::to_string(i)), "y");
  ASSERT_TRUE(core->wait_for_passes(base + 2));
  EXPECT_LE(core->after_cycles(kWindowCycles), base + 3);
}

// A recipe switched on with four folders brings them all into one cycle:
// one pass covers them, not one each.
TEST(Watcher, FoldersNewlyWatchedTogetherStartOnePass) {
  TempDir dir;
  std::vector<std::string> four;
  for (const char* name : {"a", "b", "c", "d"}) {
    fs::create_directory(dir / name);
    four.push_back((dir / name).string());
  }
  auto core = std::make_shared<FakeCore>();
  auto w = spawn(core, kFast);
  const int base = core->after_cycles(2);
  core->want(four);
  ASSERT_TRUE(core->wait_for_passes(base + 1));
  EXPECT_EQ(core->after_cycles(kWindowCycles), base + 1);
  EXPECT_EQ(core->open_accesses(), 4);
}

// The core's last reference goes on the thread that stops the watcher, never
// on a watcher thread; a core that owns its watcher (as the application
// object does) breaks the cycle the same way.
TEST(Watcher, StopLetsGoOfTheCoreOnTheCallingThread) {
  struct OwningCore : FakeCore {
    std::unique_ptr<Watcher> watcher;
    std::thread::id* ended_on = nullptr;
    ~OwningCore() override { *ended_on = std::this_thread::get_id(); }
  };
  std::thread::id ended_on;
  {
    auto core = std::make_shared<OwningCore>();
    core->ended_on = &ended_on;
    core->want({});
    core->watcher = spawn(core, kFast);
    core->after_cycles(2);
    core->watcher->stop();
    EXPECT_EQ(core.use_count(), 1) << "the watcher still holds the core";
    const int passes = core->passes();
    core->watcher->stop();  // again: nothing more to do
    EXPECT_EQ(core->passes(), passes);
  }
  EXPECT_EQ(ended_on, std::this_thread::get_id());

  auto core = std::make_shared<FakeCore>();
  std::weak_ptr<FakeCore> seen = core;
  auto w = spawn(std::move(core), kFast);
  w->stop();
  EXPECT_TRUE(seen.expired());
}

TEST(Watcher, AFolderThatAppearsLaterIsWatchedAndPassed) {
  TempDir dir;
  const std::string later = (dir / "later").string();
  auto core = std::make_shared<FakeCore>();
  core->want({later});
  auto w = spawn(core, kFast);
  EXPECT_EQ(core->after_cycles(), 1);  // nothing to watch yet

  fs::create_directory(later);
  ASSERT_TRUE(core->wait_for_passes(2));  // newly watched: a pass at once
  const int base = core->after_cycles();
  write_file(fs::path(later) / "f", "z");
  EXPECT_TRUE(core->wait_for_passes(base + 1));
}

// inotify follows an inode: whichever way the path comes to name another
// folder, that folder's events must arrive.
TEST(Watcher, APathThatNamesAnotherFolderIsWatchedAnew) {
  enum class How { Remove, MoveAway, MoveParent };
  for (How how : {How::Remove, How::MoveAway, How::MoveParent}) {
    SCOPED_TRACE(static_cast<int>(how));
    TempDir dir;
    const fs::path watched = dir / "p" / "w";
    fs::create_directories(watched);
    auto core = std::make_shared<FakeCore>();
    core->want({watched.string()});
    auto w = spawn(core, kFast);
    core->after_cycles(2);

    switch (how) {
      case How::Remove: fs::remove_all(watched); break;
      case How::MoveAway: fs::rename(watched, dir / "p" / "old"); break;
      case How::MoveParent: fs::rename(dir / "p", dir / "q"); break;
    }
    fs::create_directories(watched);
    const int before = core->passes();
    core->after_cycles(kWindowCycles);
    EXPECT_GT(core->passes(), before);  // at least the pass for the new watch

    const int base = core->passes();
    write_file(watched / "after", "1");
    EXPECT_TRUE(core->wait_for_passes(base + 1));
    EXPECT_EQ(core->open_accesses(), 1);
  }
}

TEST(Watcher, TwoSpellingsOfOneFolderShareTheWatch) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto core = std::make_shared<FakeCore>();
  core->want({(dir / "link").string(), (dir / "real").string()});
  auto w = spawn(core, kFast);
  int base = core->after_cycles(2);
  move_in(dir / "real", "f");
  ASSERT_TRUE(core->wait_for_passes(base + 1));
  EXPECT_EQ(core->after_cycles(kWindowCycles), base + 1);  // one batch, one pass

  // Dropping one spelling keeps the other's events coming.
  core->want({(dir / "real").string()});
  base = core->after_cycles();
  write_file(dir / "real" / "g", "1");
  EXPECT_TRUE(core->wait_for_passes(base + 1));
}

TEST(Watcher, RefusedFolderIsWatchedOnceGrantedAndAccessEndsWithTheWatch) {
  TempDir dir;
  auto core = std::make_shared<FakeCore>();
  core->refuse(dir.str(), true);
  core->want({dir.str()});
  {
    auto w = spawn(core, kFast);
    EXPECT_EQ(core->after_cycles(), 1);
    EXPECT_EQ(core->open_accesses(), 0);

    core->refuse(dir.str(), false);
    ASSERT_TRUE(core->wait_for_passes(2));
    core->after_cycles(1);
    EXPECT_EQ(core->open_accesses(), 1);

    core->want({});
    core->after_cycles(1);
    EXPECT_EQ(core->open_accesses(), 0);
    core->want({dir.str()});
    core->after_cycles(1);
    EXPECT_EQ(core->open_accesses(), 1);
  }
  EXPECT_EQ(g_open_accesses.load(), 0);  // shutdown ended it
}

TEST(Watcher, AFileIsNeverWatched) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto core = std::make_shared<FakeCore>();
  core->want({(dir / "file").string()});
  auto w = spawn(core, kFast);
  EXPECT_EQ(core->after_cycles(), 1);
  EXPECT_EQ(core->open_accesses(), 0);
}

TEST(Watcher, RescanRunsAtTheInterval) {
  auto core = std::make_shared<FakeCore>();
  core->rescan_minutes_ = 0;  // counts as one minute
  Timings t = kFast;
  t.minute = milliseconds{100};
  auto w = spawn(core, t);
  EXPECT_TRUE(core->wait_for_passes(4));
}

int init_without_descriptors(int) {
  errno = EMFILE;
  return -1;
}

TEST(Watcher, WithoutInotifyItSaysSoAndRescansGoOn) {
  TempDir dir;
  auto core = std::make_shared<FakeCore>();
  core->want({dir.str()});
  core->rescan_minutes_ = 1;
  Timings t = kFast;
  t.minute = milliseconds{100};
  ::testing::internal::CaptureStderr();
  auto w = spawn(core, t, Platform{&init_without_descriptors, nullptr});
  EXPECT_TRUE(core->wait_for_passes(4));
  w.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("drawlyne: cannot watch folders for changes: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(core->cycles(), 0);  // no watch thread
  EXPECT_EQ(g_open_accesses.load(), 0);
}

std::atomic<bool> g_watch_limit_reached{false};
std::atomic<int> g_add_watch_calls{0};

int add_watch_with_limit(int fd, const char* path, uint32_t mask) {
  ++g_add_watch_calls;
  if (g_watch_limit_reached) {
    errno = ENOSPC;
    return -1;
  }
  return ::inotify_add_watch(fd, path, mask);
}

TEST(Watcher, AtTheWatchLimitItSaysSoOnceAndKeepsTrying) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  auto core = std::make_shared<FakeCore>();
  core->want({(dir / "a").string(), (dir / "b").string()});
  g_watch_limit_reached = true;
  g_add_watch_calls = 0;
  ::testing::internal::CaptureStderr();
  {
    auto w = spawn(core, kFast, Platform{nullptr, &add_watch_with_limit});
    EXPECT_EQ(core->after_cycles(5), 1);
    EXPECT_GE(g_add_watch_calls.load(), 10);  // both folders, every cycle
    EXPECT_EQ(core->open_accesses(), 0);

    g_watch_limit_reached = false;
    ASSERT_TRUE(core->wait_for_passes(2));  // both newly watched in one cycle: one pass
    const int base = core->after_cycles();
    write_file(dir / "b" / "f", "1");
    EXPECT_TRUE(core->wait_for_passes(base + 1));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("drawlyne: cannot watch ", 0), 0u) << err;
  EXPECT_NE(err.find("limit"), std::string::npos) << err;
}

std::atomic<bool> g_stall_next_watch{false};
std::atomic<bool> g_in_stalled_watch{false};
std::atomic<bool> g_release_watch{false};

// Holds the debouncer's lock, and so its reader, until released.
int add_watch_stalled(int fd, const char* path, uint32_t mask) {
  if (g_stall_next_watch.exchange(false)) {
    g_in_stalled_watch = true;
    while (!g_release_watch) std::this_thread::sleep_for(1ms);
  }
  return ::inotify_add_watch(fd, path, mask);
}

TEST(Debouncer, AKernelQueueOverflowIsDeliveredAsABatch) {
  TempDir dir;
  fs::create_directory(dir / "flood");
  fs::create_directory(dir / "other");
  auto made = Debouncer::create(milliseconds{200}, nullptr, &add_watch_stalled);
  ASSERT_TRUE(made) << made.error();
  Debouncer& events = **made;
  ASSERT_TRUE(events.watch((dir / "flood").string()));

  g_stall_next_watch = true;
  std::thread stalled([&] { EXPECT_TRUE(events.watch((dir / "other").string())); });
  while (!g_in_stalled_watch) std::this_thread::sleep_for(1ms);
  // More events than the kernel queues while nobody reads, on two paths only
  // (the kernel folds an event into an identical one just before it).
  write_file(dir / "flood" / "x", "");
  write_file(dir / "flood" / "y", "");
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(::chmod((dir / "flood" / (i % 2 ? "x" : "y")).c_str(), i % 4 < 2 ? 0644 : 0600), 0);
  }
  g_release_watch = true;
  stalled.join();

  bool overflow = false;
  while (!overflow) {
    auto batch = events.receive(kLimit);
    ASSERT_TRUE(batch) << "no batch told of the overflow";
    overflow = batch->overflow;
  }
}

// Makes a file in the folder as soon as the kernel watch exists, and gives the
// reader time to see its events before the watch is recorded.
int add_watch_then_write(int fd, const char* path, uint32_t mask) {
  int wd = ::inotify_add_watch(fd, path, mask);
  write_file(fs::path(path) / "first", "1");
  std::this_thread::sleep_for(200ms);
  return wd;
}

TEST(Debouncer, KeepsTheEventsThatFollowTheWatchAtOnce) {
  TempDir dir;
  auto made = Debouncer::create(milliseconds{100}, nullptr, &add_watch_then_write);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE((*made)->watch(dir.str()));
  auto batch = (*made)->receive(kLimit);
  ASSERT_TRUE(batch) << "the first events were dropped";
  EXPECT_EQ(batch->paths, std::vector<std::string>{(dir / "first").string()});
}

// The IN_IGNORED of the removed watch arrives after the new watch exists; it
// must not take the new one away.
TEST(Debouncer, AFolderUnwatchedAndWatchedAgainKeepsItsEvents) {
  TempDir dir;
  auto made = Debouncer::create(milliseconds{100});
  ASSERT_TRUE(made) << made.error();
  Debouncer& events = **made;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(events.watch(dir.str()));
    events.unwatch(dir.str());
  }
  ASSERT_TRUE(events.watch(dir.str()));
  const std::string name = "moved-in";
  move_in(dir.path(), name);
  auto batch = events.receive(kLimit);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths, std::vector<std::string>{(dir / name).string()});
  EXPECT_FALSE(events.gone(dir.str()));
}

TEST(Debouncer, MergesEachPathOnceAndSeesNothingBelowTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "w" / "sub");
  auto made = Debouncer::create(milliseconds{500});
  ASSERT_TRUE(made) << made.error();
  Debouncer& events = **made;
  ASSERT_TRUE(events.watch((dir / "w").string()));

  write_file(dir / "w" / "sub" / "deep", "not seen");
  for (int i = 0; i < 5; ++i) write_file(dir / "w" / "a", std::to_string(i));
  std::vector<std::string> seen;
  while (seen.empty() || std::find(seen.begin(), seen.end(), (dir / "w" / "a").string()) == seen.end()) {
    auto batch = events.receive(kLimit);
    ASSERT_TRUE(batch);
    EXPECT_FALSE(batch->overflow);
    // Each batch names a path once; a burst that straddles a window's end may give two.
    EXPECT_TRUE(std::is_sorted(batch->paths.begin(), batch->paths.end()));
    EXPECT_EQ(std::adjacent_find(batch->paths.begin(), batch->paths.end()), batch->paths.end());
    seen.insert(seen.end(), batch->paths.begin(), batch->paths.end());
  }
  for (const std::string& p : seen) EXPECT_EQ(p, (dir / "w" / "a").string());
}

TEST(Watcher, WantedFoldersComeFromEnabledWatchingRules) {
  Folders f{"/h", "/h/Desktop", "/h/Downloads", "/h/Documents", "/h/Pictures"};
  auto rule = [](std::string id, bool enabled, Mode mode, std::vector<std::string> watches) {
    Rule r;
    r.id = id;
    r.enabled = enabled;
    r.mode = mode;
    r.watches = std::move(watches);
    return r;
  };
  std::vector<Rule> rules = {
      rule("a", true, Mode::Watch, {"{downloads}", "/x/y"}),
      rule("b", true, Mode::Watch, {"/h/Downloads", "{desktop}"}),  // the same folder twice
      rule("c", false, Mode::Watch, {"/off"}),
      rule("d", true, Mode::Manual, {"/manual"}),
  };
  EXPECT_EQ(wanted_folders(rules, f), (std::vector<std::string>{"/h/Desktop", "/h/Downloads", "/x/y"}));
}

TEST(Watcher, RescanIntervalFromMinutes) {
  struct Case {
    uint64_t minutes;
    milliseconds want;
  } cases[] = {
      {0, 60s}, {1, 60s}, {30, 1800s}, {UINT64_MAX, std::chrono::hours(24 * 365 * 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(rescan_interval(c.minutes), c.want) << c.minutes;
}

}  // namespace
}  // namespace drawlyne::watcher
