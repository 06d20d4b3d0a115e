#include "app/src/watcher.h"

#include <atomic>
#include <filesystem>
#include <set>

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

// Counts passes; the test decides what is wanted and what may be entered.
class FakeCore : public Core {
 public:
  void run_enabled_armed() override {
    std::lock_guard lock(mu_);
    ++passes_;
    cv_.notify_all();
  }
  std::vector<std::string> wanted_folders() override {
    std::lock_guard lock(mu_);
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
  /// Waits until at least n passes ran; false on time-out.
  bool wait_for_passes(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return passes_ >= n; });
  }
  /// Waits until the count has not changed for `quiet`; returns the count.
  int settle(std::chrono::milliseconds quiet = 1500ms) {
    int last = passes();
    for (;;) {
      std::this_thread::sleep_for(quiet);
      int now = passes();
      if (now == last) return now;
      last = now;
    }
  }

  std::atomic<uint64_t> rescan_minutes_{1000};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int passes_ = 0;
  std::vector<std::string> wanted_;
  std::set<std::string> refused_;
};

constexpr Timings kFast{milliseconds{400}, milliseconds{200}, milliseconds{60000}};

TEST(Watcher, FirstCycleOnlyWatchesSecondRunsOnePass) {
  TempDir dir;
  auto core = std::make_shared<FakeCore>();
  core->want({dir.str()});
  auto w = spawn(core, kFast);
  // One pass from spawn, one from the second cycle, then quiet.
  EXPECT_EQ(core->settle(), 2);
}

TEST(Watcher, NothingWantedRunsOnlyTheFirstPass) {
  auto core = std::make_shared<FakeCore>();
  auto w = spawn(core, kFast);
  EXPECT_EQ(core->settle(), 1);
}

TEST(Watcher, AWriteGivesOnePassAndABurstGivesOne) {
  TempDir dir;
  auto core = std::make_shared<FakeCore>();
  core->want({dir.str()});
  auto w = spawn(core, kFast);
  int base = core->settle();

  write_file(dir / "a.txt", "x");
  ASSERT_TRUE(core->wait_for_passes(base + 1));
  EXPECT_EQ(core->settle(), base + 1);

  for (int i = 0; i < 20; ++i) write_file(dir / ("burst" + std::to_string(i)), "y");
  ASSERT_TRUE(core->wait_for_passes(base + 2));
  EXPECT_EQ(core->settle(), base + 2);
}

TEST(Watcher, AFolderThatAppearsLaterIsWatchedAndPassed) {
  TempDir dir;
  const std::string later = (dir / "later").string();
  auto core = std::make_shared<FakeCore>();
  core->want({later});
  auto w = spawn(core, kFast);
  EXPECT_EQ(core->settle(), 1);  // nothing to watch yet

  fs::create_directory(later);
  ASSERT_TRUE(core->wait_for_passes(2));  // newly watched: a pass at once
  int base = core->settle();
  write_file(fs::path(later) / "f", "z");
  EXPECT_TRUE(core->wait_for_passes(base + 1));
}

TEST(Watcher, DeletedAndRecreatedFolderKeepsWorking) {
  TempDir dir;
  const fs::path watched = dir / "w";
  fs::create_directory(watched);
  auto core = std::make_shared<FakeCore>();
  core->want({watched.string()});
  auto w = spawn(core, kFast);
  core->settle();

  fs::remove_all(watched);
  fs::create_directory(watched);
  int base = core->settle();

  // The new folder is another inode: events must still arrive.
  write_file(watched / "after", "1");
  EXPECT_TRUE(core->wait_for_passes(base + 1));
}

TEST(Watcher, TwoSpellingsOfOneFolderShareTheWatch) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto core = std::make_shared<FakeCore>();
  core->want({(dir / "link").string(), (dir / "real").string()});
  auto w = spawn(core, kFast);
  int base = core->settle();
  write_file(dir / "real" / "f", "1");
  ASSERT_TRUE(core->wait_for_passes(base + 1));
  EXPECT_EQ(core->settle(), base + 1);  // one batch, one pass

  // Dropping one spelling keeps the other's events coming.
  core->want({(dir / "real").string()});
  core->settle();
  base = core->passes();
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
    EXPECT_EQ(core->settle(), 1);
    EXPECT_EQ(g_open_accesses.load(), 0);

    core->refuse(dir.str(), false);
    ASSERT_TRUE(core->wait_for_passes(2));
    core->settle();
    EXPECT_EQ(g_open_accesses.load(), 1);

    core->want({});
    core->settle(800ms);
    EXPECT_EQ(g_open_accesses.load(), 0);
    core->want({dir.str()});
    core->settle(800ms);
    EXPECT_EQ(g_open_accesses.load(), 1);
  }
  EXPECT_EQ(g_open_accesses.load(), 0);  // shutdown ended it
}

TEST(Watcher, AFileIsNeverWatched) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto core = std::make_shared<FakeCore>();
  core->want({(dir / "file").string()});
  auto w = spawn(core, kFast);
  EXPECT_EQ(core->settle(), 1);
  EXPECT_EQ(g_open_accesses.load(), 0);
}

TEST(Watcher, RescanRunsAtTheInterval) {
  auto core = std::make_shared<FakeCore>();
  core->rescan_minutes_ = 0;  // counts as one minute
  Timings t = kFast;
  t.minute = milliseconds{300};
  auto w = spawn(core, t);
  EXPECT_TRUE(core->wait_for_passes(4, 5s));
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
