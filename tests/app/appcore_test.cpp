#include "app/src/appcore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/src/i18n.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvVar;
using testing::FakeShell;
using testing::TempDir;
using testing::write_file;

/// Waits up to `limit` for the condition; the product's own waits are what
/// is tested, this only keeps a broken build from hanging.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void set_mtime(const fs::path& p, Clock::time_point when) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const struct timespec times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

Rule pdf_rule(std::string id, std::string watch, std::string dest) {
  Rule r;
  r.id = std::move(id);
  r.name = "PDFs " + r.id;
  r.enabled = true;
  r.mode = Mode::Watch;
  r.watches = {std::move(watch)};
  r.conditions.extensions = {"pdf"};
  r.action = RuleAction::MoveTo{std::move(dest)};
  return r;
}

class AppCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_choice("en");
    for (const fs::path& f : {folders.desktop, folders.downloads, folders.documents, folders.pictures}) {
      fs::create_directories(f);
    }
  }
  void TearDown() override {
    if (core) core->stop_threads();
    i18n::set_choice("system");
  }

  /// The core over the data folder, with these rules as the only ones and
  /// files moving at once.
  void start(std::vector<Rule> rules, CoreOptions options = {}) {
    core = AppCore::create(folders, data, std::move(options));
    core->with_config([&](Config& c) {
      c.rules = std::move(rules);
      c.settings.settle_seconds = 0;
    });
    ASSERT_TRUE(core->save().ok());
  }
  void attach() {
    core->set_handle(shell);
    core->mark_registered();
  }
  size_t log_lines() { return undo::read_log(core->log_path()).size(); }

  TempDir tmp;
  Folders folders{tmp / "home", tmp / "home/Desktop", tmp / "home/Downloads", tmp / "home/Documents",
                  tmp / "home/Pictures"};
  fs::path data = tmp / "data";
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppCore> core;
};

TEST_F(AppCoreTest, AFullPassMovesLogsAndAnnounces) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  attach();
  write_file(folders.downloads / "bill.pdf", "x");
  write_file(folders.downloads / "photo.jpg", "y");

  RunReport report = core->run_enabled_armed();
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_TRUE(fs::exists(folders.documents / "PDFs/bill.pdf"));
  EXPECT_TRUE(fs::exists(folders.downloads / "photo.jpg"));
  EXPECT_EQ(log_lines(), 1u);
  EXPECT_EQ(report.entries[0].run, report.entries[0].id);

  ASSERT_TRUE(core->current_pill().has_value());
  EXPECT_EQ(core->current_pill()->title, "Drawlyne moved \u2068bill.pdf\u2069");
  EXPECT_EQ(core->pill_generation(), 1u);
  shell->drain();
  EXPECT_TRUE(shell->pill_visible());
  ASSERT_EQ(shell->events.size(), 1u);
  EXPECT_EQ(shell->events[0], std::make_pair(std::string("pill"), std::string("null")));

  // Nothing left to do: no notice, no line.
  core->run_enabled_armed();
  EXPECT_EQ(core->pill_generation(), 1u);
  EXPECT_EQ(log_lines(), 1u);
}

// A pass killed while it moves files to another file system, at moments
// spread over it: the next start's first pass puts every move right before
// anything else, also in folders that no later move goes into, and every
// file is there once, whole, under its name.
TEST_F(AppCoreTest, TheFirstPassAfterAKilledOnePutsItsMovesRight) {
  testing::ShmDir far;
  if (!far.apart_from(tmp.path())) GTEST_SKIP() << "no second file system beside " << tmp.path();
  const fs::path dest = far.path() / "PDFs";
  start({pdf_rule("a", "{downloads}", dest.string())});
  core->stop_threads();
  core.reset();
  std::map<std::string, std::string> files;
  for (char c = 'a'; c < 'g'; ++c) files[std::string(1, c) + ".pdf"] = std::string(4 << 20, c);
  const auto lay_out = [&] {
    fs::remove_all(dest);
    fs::remove(data / undo::kLogFileName);
    for (const auto& [name, bytes] : files) write_file(folders.downloads / name, bytes);
  };
  // A process of its own runs one pass, and signals just before it starts;
  // the answer is the time of the signal.
  pid_t pid = 0;
  const auto pass_in_child = [&] {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      std::shared_ptr<AppCore> mover = AppCore::create(folders, data);
      (void)::write(ready[1], "r", 1);
      mover->run_enabled();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    return std::chrono::steady_clock::now();
  };
  const auto hidden = [](const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (moves::is_move_leftover(e.path().filename().string())) out.push_back(e.path().filename().string());
    }
    return out;
  };

  // How long a whole pass takes here.
  int status = 0;
  lay_out();
  const auto started = pass_in_child();
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status));

  constexpr int kRounds = 12;
  int cut_short = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    lay_out();
    pass_in_child();
    std::this_thread::sleep_for(took * round / (kRounds - 2));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++cut_short;

    // The next start, its rule switched off: its first pass moves nothing.
    core = AppCore::create(folders, data);
    core->with_config([](Config& c) { c.rules[0].enabled = false; });
    core->run_enabled();
    core->stop_threads();
    core.reset();

    EXPECT_EQ(hidden(folders.downloads), std::vector<std::string>{});
    EXPECT_EQ(hidden(dest), std::vector<std::string>{});
    const fs::path records = data / moves::kInFlightDirName;
    EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));
    for (const auto& [name, bytes] : files) {
      int copies = 0;
      for (const fs::path& p : {folders.downloads / name, dest / name}) {
        if (!fs::exists(p)) continue;
        ++copies;
        EXPECT_TRUE(testing::read_file(p) == bytes) << p;
      }
      EXPECT_EQ(copies, 1) << name;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(cut_short, 0);
}

TEST_F(AppCoreTest, OnlyEnabledWatchingRulesRunInAFullPass) {
  Rule off = pdf_rule("off", "{downloads}", "{documents}/Off");
  off.enabled = false;
  Rule manual = pdf_rule("manual", "{downloads}", "{documents}/Manual");
  manual.mode = Mode::Manual;
  start({off, manual});
  write_file(folders.downloads / "a.pdf", "x");
  RunReport report = core->run_enabled_armed();
  EXPECT_TRUE(report.entries.empty());
  EXPECT_TRUE(fs::exists(folders.downloads / "a.pdf"));
  EXPECT_FALSE(fs::exists(core->log_path()));
}

TEST_F(AppCoreTest, NothingIsAnnouncedBeforeTheHandleIsSet) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  write_file(folders.downloads / "a.pdf", "x");
  EXPECT_EQ(core->run_enabled_armed().entries.size(), 1u);
  EXPECT_FALSE(core->current_pill().has_value());
  EXPECT_EQ(core->pill_generation(), 0u);
}

TEST_F(AppCoreTest, AFocusedMainWindowGetsNoPillButTheNoticeIsKept) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  attach();
  shell->windows["main"] = {true, true};
  write_file(folders.downloads / "a.pdf", "x");
  core->run_enabled_armed();
  shell->drain();
  EXPECT_TRUE(core->current_pill().has_value());
  EXPECT_FALSE(shell->pill_visible());
  EXPECT_TRUE(shell->events.empty());
}

TEST_F(AppCoreTest, RunOneAndPreview) {
  Rule manual = pdf_rule("manual", "{downloads}", "{documents}/Manual");
  manual.mode = Mode::Manual;
  manual.enabled = false;
  Rule unconfigured = pdf_rule("empty", "", "");
  unconfigured.watches.clear();
  start({manual, unconfigured});
  attach();
  write_file(folders.downloads / "a.pdf", "x");

  // A preview says what would happen and touches nothing.
  auto preview = core->preview(manual);
  ASSERT_TRUE(preview.ok()) << preview.error();
  ASSERT_EQ(preview->entries.size(), 1u);
  EXPECT_EQ(preview->entries[0].kind, "would_move");
  EXPECT_TRUE(fs::exists(folders.downloads / "a.pdf"));
  EXPECT_FALSE(fs::exists(core->log_path()));
  EXPECT_EQ(core->preview(unconfigured).error(), "Pick a folder to sort and a folder to sort it into first.");

  EXPECT_EQ(core->run_one("nope").error(), "no such rule");
  EXPECT_EQ(core->run_one("empty").error(), "Pick a folder to sort and a folder to sort it into first.");
  // A switched-off manual rule runs when asked, and is logged but never told.
  auto run = core->run_one("manual");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->entries.size(), 1u);
  EXPECT_TRUE(fs::exists(folders.documents / "Manual/a.pdf"));
  EXPECT_EQ(log_lines(), 1u);
  EXPECT_FALSE(core->current_pill().has_value());
  EXPECT_FALSE(core->rerun_armed());
}

TEST_F(AppCoreTest, RunReportJson) {
  UndoEntry e;
  e.id = "5-1";
  e.ts = 5;
  e.rule = "R";
  e.kind = "moved";
  e.from = "/a";
  e.to = "/b";
  RunReport r{{e}, {"Gone"}, {Skip{"f", "R", SkipReason::source_locked, "S", "D"}}, "", 0};
  EXPECT_EQ(jsonio::compact(r.to_json()),
            R"({"entries":[{"id":"5-1","ts":5,"rule":"R","kind":"moved","from":"/a","to":"/b","undone":false,)"
            R"("redone":false,"purged":false}],"missing":["Gone"],"skipped":[{"what":"f","rule":"R",)"
            R"("reason":"source_locked","sentence":"S","detail":"D"}]})");
  EXPECT_EQ(jsonio::compact(RunReport{}.to_json()), R"({"entries":[],"missing":[],"skipped":[]})");
  // What the window says of a record not kept comes only with it.
  r.record = "Not kept.";
  r.unlogged = 1;
  EXPECT_TRUE(jsonio::compact(r.to_json()).ends_with(R"("detail":"D"}],"record":"Not kept.","unlogged":1})"));
}

// The answer written directly must be the general writer's, byte for byte,
// whatever the names hold: escapes, control characters, bytes that are not
// UTF-8 (replaced by that writer), other scripts, every kind of skip, and
// entries that share their folders or not.
TEST_F(AppCoreTest, RunReportWrittenAsTheTreeIs) {
  const std::vector<std::string> odd = {
      "",          "plain",        "quote \" in",  "back\\slash", "tab\there",   "line\nfeed", "cr\r\x01\x1f\x7f",
      "\b\f",      "caf\xc3\xa9",    "\xd9\x85\xd9\x84\xd9\x81", "\xf0\x9f\x93\x84 emoji", "bad \xff byte", "cut \xc3",
      "over\xc0\xaflong", "surrogate \xed\xa0\x80", std::string("nul\0inside", 11), "/slash/\u2028/sep"};
  auto entry = [&](size_t i) {
    UndoEntry e;
    e.id = i % 4 == 0 ? odd[i % odd.size()] : std::to_string(1700000000 + i) + "-" + std::to_string(i);
    e.ts = i % 3 == 0 ? -static_cast<int64_t>(i) : static_cast<int64_t>(i) * 1000003;
    e.rule = odd[(i + 1) % odd.size()];
    e.kind = i % 2 ? "moved" : "staged";
    // Folders shared by neighbours, and names of every kind in them.
    e.from = (i % 5 == 0 ? "/home/u/" + odd[(i + 2) % odd.size()] : "/home/u/Downloads") + "/" + odd[i % odd.size()];
    e.to = i % 7 == 0 ? odd[(i + 3) % odd.size()] : "/home/u/Sorted/" + odd[(i + 4) % odd.size()];
    e.undone = i % 2 == 1;
    e.redone = i % 3 == 1;
    e.purged = i % 5 == 1;
    e.run = i % 6 == 0 ? "" : odd[(i + 5) % odd.size()];
    e.why = i % 4 == 2 ? odd[(i + 6) % odd.size()] : "";
    return e;
  };
  std::vector<RunReport> cases;
  cases.push_back(RunReport{});
  {
    RunReport r;
    for (size_t i = 0; i < 3 * odd.size(); ++i) r.entries.push_back(entry(i));
    cases.push_back(std::move(r));
  }
  {
    RunReport r;
    r.missing = odd;
    cases.push_back(std::move(r));
  }
  {
    RunReport r;
    size_t i = 0;
    for (SkipReason reason : SkipReason::all()) {
      r.skipped.push_back(Skip{odd[i % odd.size()], odd[(i + 1) % odd.size()], reason, reason.sentence(),
                               odd[(i + 2) % odd.size()]});
      r.skipped.push_back(Skip::make("file " + std::to_string(i), "Rule", reason));
      ++i;
    }
    cases.push_back(std::move(r));
  }
  {
    RunReport r;
    r.entries.push_back(entry(1));
    r.missing = {"Downloads"};
    r.skipped.push_back(Skip::make("a.pdf", "PDFs", SkipReason::pdf_locked));
    cases.push_back(std::move(r));
  }
  {
    RunReport r;
    r.entries.push_back(entry(2));
    r.record = odd[3] + odd[8];
    r.unlogged = 1;
    cases.push_back(std::move(r));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].serialize(), jsonio::compact(cases[i].to_json()));
  }
}

TEST_F(AppCoreTest, ASaveNeverReplacesAnUnreadableFileItCouldNotSetAside) {
  write_file(data / "config.json", "{ precious");
  write_file(data / "config.json.unreadable", "older");
  for (int n = 1; n < 1000; ++n) write_file(data / ("config.json.unreadable." + std::to_string(n)), "");
  core = AppCore::create(folders, data);
  Status saved = core->save();
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("config.json"), std::string::npos);
  EXPECT_EQ(testing::read_file(data / "config.json"), "{ precious");
}

// -- the pill's timers ------------------------------------------------------------

TEST_F(AppCoreTest, TheLatestNoticeKeepsThePillUp) {
  CoreOptions options;
  options.pill_hide = 3000ms;
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")}, options);
  attach();
  // A round tells something only when the pill is looked at after the first
  // notice's time is up and before the second's is: a round the machine
  // stalled through until both were up proves nothing, and another is tried.
  std::string latest;
  bool judged = false;
  for (int round = 0; round < 5 && !judged; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    write_file(folders.downloads / ("first-" + n + ".pdf"), "x");
    core->run_enabled_armed();
    const auto first_due = std::chrono::steady_clock::now() + options.pill_hide;
    shell->drain();
    std::this_thread::sleep_for(options.pill_hide / 2);
    latest = "second-" + n + ".pdf";
    const auto second_due = std::chrono::steady_clock::now() + options.pill_hide;
    write_file(folders.downloads / latest, "x");
    core->run_enabled_armed();
    shell->drain();
    // The first notice's time is up, with room for its timer to wake.
    std::this_thread::sleep_until(first_due + 300ms);
    shell->drain();
    const bool visible = shell->pill_visible();
    if (std::chrono::steady_clock::now() < second_due) {
      EXPECT_TRUE(visible);
      judged = true;
    }
    ASSERT_TRUE(eventually([&] {
      shell->drain();
      return !shell->pill_visible();
    }));
  }
  ASSERT_TRUE(judged) << "every round came too late to look at the pill";
  EXPECT_EQ(core->current_pill()->title, "Drawlyne moved \u2068" + latest + "\u2069");  // kept after hiding
}

TEST_F(AppCoreTest, AnOlderHideWaitingForTheMainThreadSparesANewerNotice) {
  CoreOptions options;
  options.pill_hide = 50ms;
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")}, options);
  attach();
  write_file(folders.downloads / "1.pdf", "x");
  core->run_enabled_armed();
  shell->drain();
  // The first notice's hide is handed to the main thread, which is busy.
  ASSERT_TRUE(eventually([&] { return shell->queued() > 0; }));
  write_file(folders.downloads / "2.pdf", "x");
  core->run_enabled_armed();
  core->stop_threads();  // so the second notice's own hide cannot come
  shell->drain();
  EXPECT_TRUE(shell->pill_visible());
  EXPECT_EQ(std::count(shell->calls.begin(), shell->calls.end(), "hide pill"), 0);
}

TEST_F(AppCoreTest, NoHideTimerBeforeRegistration) {
  CoreOptions options;
  options.pill_hide = 10ms;
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")}, options);
  core->set_handle(shell);  // not registered
  write_file(folders.downloads / "1.pdf", "x");
  core->run_enabled_armed();
  shell->drain();
  std::this_thread::sleep_for(200ms);
  shell->drain();
  EXPECT_TRUE(shell->pill_visible());
}

// -- folders without access -----------------------------------------------------------

TEST_F(AppCoreTest, FoldersWithoutAccessAreToldOnceAndAgainAfterTheyCameBack) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
  // Downloads is granted, Desktop is not.
  core = AppCore::create(folders, data);
  attach();
  ASSERT_TRUE(core->grant_folder(folders.downloads).ok());
  core->with_config([&](Config& c) {
    c.settings.settle_seconds = 0;
    c.rules = {pdf_rule("a", "{downloads}", "{downloads}/PDFs"), pdf_rule("b", "{desktop}", "{downloads}/PDFs")};
  });
  EXPECT_TRUE(core->with_config([](Config& c) { return c.folder_grants.size(); }) == 1u);

  // A pass that moves files tells only of them.
  write_file(folders.downloads / "a.pdf", "x");
  RunReport first = core->run_enabled_armed();
  EXPECT_EQ(first.entries.size(), 1u);
  ASSERT_EQ(first.skipped.size(), 1u);
  EXPECT_EQ(first.skipped[0].reason, SkipReason::folder_not_granted);
  EXPECT_EQ(core->current_pill()->title, "Drawlyne moved \u2068a.pdf\u2069");

  // The next pass, moving nothing, tells of the folder; later ones do not.
  core->run_enabled_armed();
  EXPECT_EQ(core->pill_generation(), 2u);
  EXPECT_EQ(core->current_pill()->title, "Drawlyne cannot reach \u2066Desktop\u2069");
  core->run_enabled_armed();
  EXPECT_EQ(core->pill_generation(), 2u);

  // Once the rule no longer needs it, and then again, it is told anew.
  core->with_config([](Config& c) { c.rules[1].enabled = false; });
  core->run_enabled_armed();
  core->with_config([](Config& c) { c.rules[1].enabled = true; });
  core->run_enabled_armed();
  EXPECT_EQ(core->pill_generation(), 3u);

  // The rule still needs Desktop.
  auto ask = core->folders_to_grant("b");
  ASSERT_TRUE(ask.ok());
  ASSERT_EQ(ask->size(), 1u);
  EXPECT_EQ((*ask)[0], folders.desktop);
  EXPECT_EQ(core->folders_to_grant("nope").error(), "no such rule");
}

TEST_F(AppCoreTest, UnsandboxedGrantsStoreNothing) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  ASSERT_TRUE(core->grant_folder(folders.desktop).ok());
  EXPECT_TRUE(core->with_config([](Config& c) { return c.folder_grants.empty(); }));
  auto ask = core->folders_to_grant("nope");
  ASSERT_TRUE(ask.ok());
  EXPECT_TRUE(ask->empty());
}

// -- the re-run --------------------------------------------------------------------------

TEST(RerunAt, OneSecondAfterTheDueTimeOrFromNow) {
  const Clock::time_point now = Clock::time_point(std::chrono::seconds(1000));
  EXPECT_EQ(rerun_at(now + 2500ms, now) - now, 3500ms);
  EXPECT_EQ(rerun_at(now, now) - now, 1000ms);
  EXPECT_EQ(rerun_at(now - 5s, now) - now, 1000ms);
}

TEST_F(AppCoreTest, ASettlingFileIsPassedAgainWhenDue) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  core->with_config([](Config& c) { c.settings.settle_seconds = 1; });
  write_file(folders.downloads / "fresh.pdf", "x");
  RunReport report = core->run_enabled_armed();
  EXPECT_TRUE(report.entries.empty());
  EXPECT_TRUE(core->rerun_armed());
  ASSERT_TRUE(eventually([&] { return fs::exists(folders.documents / "PDFs/fresh.pdf"); }));
  ASSERT_TRUE(eventually([&] { return !core->rerun_armed(); }));
  EXPECT_EQ(log_lines(), 1u);
}

TEST_F(AppCoreTest, AFarDueTimeDoesNotHoldBackANearerOne) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  core->with_config([](Config& c) { c.settings.settle_seconds = 1; });
  // A file dated years ahead arms the re-run for then.
  write_file(folders.downloads / "future.pdf", "x");
  set_mtime(folders.downloads / "future.pdf", Clock::now() + std::chrono::hours(24 * 365 * 5));
  core->run_enabled_armed();
  ASSERT_TRUE(core->rerun_armed());
  // A file settling now is due in a second, and is moved then.
  write_file(folders.downloads / "now.pdf", "x");
  core->run_enabled_armed();
  ASSERT_TRUE(eventually([&] { return fs::exists(folders.documents / "PDFs/now.pdf"); }));
  EXPECT_TRUE(fs::exists(folders.downloads / "future.pdf"));
  EXPECT_TRUE(core->rerun_armed());  // still waiting for the far one
}

// -- the watcher -------------------------------------------------------------------------

TEST_F(AppCoreTest, TheWatcherDrivesPassesThroughTheCore) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  attach();
  write_file(folders.downloads / "early.pdf", "x");
  watcher::Timings fast;
  fast.debounce = 100ms;
  fast.cycle = 200ms;
  auto running = watcher::spawn(core->watcher_core(), fast);
  // The first pass runs before spawn returns, and is announced.
  EXPECT_TRUE(fs::exists(folders.documents / "PDFs/early.pdf"));
  EXPECT_EQ(core->pill_generation(), 1u);
  // A file dropped later is moved by the watcher's own pass.
  write_file(folders.downloads / "later.pdf", "x");
  EXPECT_TRUE(eventually([&] { return fs::exists(folders.documents / "PDFs/later.pdf"); }));
  running.reset();
  EXPECT_EQ(log_lines(), 2u);
  EXPECT_EQ(core->current_pill()->title, "Drawlyne moved \u2068later.pdf\u2069");
}

// -- passes in parallel, and quitting ------------------------------------------------------

TEST_F(AppCoreTest, PassesFromTwoThreadsNeverOverlapOrLoseALine) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  std::atomic<bool> done{false};
  std::thread watcher_like([&] {
    while (!done) core->run_enabled_armed();
  });
  for (int i = 0; i < 200; ++i) {
    write_file(folders.downloads / ("f" + std::to_string(i) + ".pdf"), "x");
    if (i % 20 == 0) core->run_enabled_armed();
  }
  core->run_enabled_armed();
  done = true;
  watcher_like.join();
  EXPECT_EQ(testing::folder_entries(folders.documents / "PDFs").size(), 200u);
  EXPECT_EQ(log_lines(), 200u);
}

// Quitting (from the tray, a window, or on a signal to end) stops the pass
// under way at its next file: it moves no further file and logs every one it
// moved before the process ends.
TEST_F(AppCoreTest, QuitStopsThePassAtItsNextFileWithEveryMoveLogged) {
  // Holds the pass at its 100th move until quitting has begun.
  struct HeldDisk : moves::RealDisk {
    std::atomic<int> moves{0};
    std::function<bool()> quitting;
    int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override {
      if (++moves == 100) {
        EXPECT_TRUE(eventually(quitting));
      }
      return RealDisk::renameat_noreplace(from_dir, from, to_dir, to);
    }
  } disk;
  CoreOptions options;
  options.disk = &disk;
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")}, options);
  disk.quitting = [&] { return core->ending(); };
  attach();
  for (int i = 0; i < 400; ++i) write_file(folders.downloads / ("f" + std::to_string(i) + ".pdf"), "x");
  std::thread pass([&] { core->run_enabled(); });
  ASSERT_TRUE(eventually([&] { return disk.moves >= 100; }));
  core->quit();
  ASSERT_EQ(shell->exit_status, 0);
  // At the moment of ending, every moved file had its line.
  const size_t moved = testing::folder_entries(folders.documents / "PDFs").size();
  const size_t logged = log_lines();
  pass.join();
  EXPECT_EQ(moved, 100u);
  EXPECT_EQ(logged, 100u);
  EXPECT_EQ(testing::folder_entries(folders.downloads).size(), 300u);
  struct stat journal;
  EXPECT_EQ(::stat(core->journal_path().c_str(), &journal), 0);
  EXPECT_EQ(journal.st_size, 0);
}

// A pass whose entries the logbook could not take (here something else
// stands at its name) keeps them in the journal: the next pass logs them,
// once, as soon as the logbook can be written.
TEST_F(AppCoreTest, EntriesTheLogbookCouldNotTakeAreLoggedByTheNextPass) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  fs::create_directories(core->log_path());
  write_file(folders.downloads / "a.pdf", "x");
  write_file(folders.downloads / "b.pdf", "y");
  const UndoEntries first = core->run_enabled().moves;
  ASSERT_EQ(first.size(), 2u);

  fs::remove(core->log_path());
  write_file(folders.downloads / "c.pdf", "z");
  ASSERT_EQ(core->run_enabled().moves.size(), 1u);
  const std::vector<UndoEntry> lines = undo::read_log(core->log_path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], first[0]);
  EXPECT_EQ(lines[1], first[1]);
  EXPECT_EQ(lines[2].from, (folders.downloads / "c.pdf").string());
}

TEST_F(AppCoreTest, WorkThatHoldsEverythingStillLetsPassesGoOnAfterwards) {
  start({pdf_rule("a", "{downloads}", "{documents}/PDFs")});
  bool ran = false;
  core->with_everything_still([&] { ran = true; });
  EXPECT_TRUE(ran);
  write_file(folders.downloads / "a.pdf", "x");
  EXPECT_EQ(core->run_enabled_armed().entries.size(), 1u);
}

}  // namespace
}  // namespace drawlyne
