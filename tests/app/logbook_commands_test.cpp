// The logbook, staging and pin commands through the real dispatcher over a
// real data folder.

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "app/src/presets.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "support/dispatch.h"
#include "support/log_window.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::write_file;

const std::string kNoSuchAction = "no such action";
const std::string kGone = "That file is no longer there.";

class LogbookCommandsTest : public testing::CommandTest {
 protected:
  UndoEntry entry(const std::string& id, const std::string& kind, const fs::path& from, const fs::path& to) {
    UndoEntry e;
    e.id = id;
    e.ts = 1700000000;
    e.rule = "Tidy";
    e.kind = kind;
    e.from = from.string();
    e.to = to.string();
    return e;
  }
  /// The entry in the logbook and its file where the entry put it.
  void logged(const UndoEntry& e) {
    write_file(e.undone ? e.from : e.to, "x");
    ASSERT_TRUE(undo::append(core->log_path(), {e}).ok());
  }
  static std::string with_id(std::string_view id) { return R"({"id":")" + std::string(id) + R"("})"; }
  static std::string with_path(const fs::path& p) {
    jsonio::Value args = jsonio::Value::object();
    args["path"] = p.string();
    return jsonio::compact(args);
  }
  std::vector<std::string> pinned() {
    return core->with_config([](const Config& c) { return c.pinned; });
  }
  Config stored() { return store::load_or_create(data / "config.json").config; }
  const UndoEntry& in_log(std::string_view id) {
    last_log_ = undo::read_log(core->log_path());
    const UndoEntry* e = undo::find_action(last_log_, id);
    EXPECT_NE(e, nullptr) << id;
    static const UndoEntry none;
    return e ? *e : none;
  }
  fs::path staging_day() { return data / "staging" / "2024-03-01"; }
  static int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  }

 private:
  std::vector<UndoEntry> last_log_;
};

TEST_F(LogbookCommandsTest, UndoThenRedoAnswersWhereTheFileWent) {
  struct Case {
    const char* kind;
    fs::path from;
    fs::path to;
    std::string undo_label;
    std::string redo_label;
  };
  const std::vector<Case> cases = {
      {"moved", folders.downloads / "a.pdf", folders.documents / "PDFs/a.pdf", "Downloads/a.pdf",
       "Documents/PDFs/a.pdf"},
      {"renamed", folders.desktop / "IMG 1.png", folders.desktop / "2024-03-01 IMG 1.png", "Desktop/IMG 1.png",
       "Desktop/2024-03-01 IMG 1.png"},
      {"staged", folders.downloads / "old.zip", staging_day() / "old.zip", "Downloads/old.zip",
       (staging_day() / "old.zip").string()},
      // Under none of the user's folders: the full path.
      {"moved", tmp / "elsewhere/b.txt", tmp / "elsewhere/Sorted/b.txt", (tmp / "elsewhere/b.txt").string(),
       (tmp / "elsewhere/Sorted/b.txt").string()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.undo_label);
    const std::string id = "1700000000-" + std::to_string(n++);
    logged(entry(id, c.kind, c.from, c.to));

    const int64_t before = seconds_now();
    EXPECT_EQ(ok("undo_action", with_id(id)), c.undo_label);
    EXPECT_TRUE(fs::exists(c.from));
    EXPECT_FALSE(fs::exists(c.to));
    EXPECT_TRUE(in_log(id).undone);
    EXPECT_EQ(pinned(), std::vector<std::string>{c.from.string()});
    const int64_t last_undo = stored().rating.last_undo;
    EXPECT_GE(last_undo, before);
    EXPECT_LE(last_undo, seconds_now());
    EXPECT_EQ(stored().pinned, pinned());

    EXPECT_EQ(ok("redo_action", with_id(id)), c.redo_label);
    EXPECT_FALSE(fs::exists(c.from));
    EXPECT_TRUE(fs::exists(c.to));
    EXPECT_TRUE(in_log(id).redone);
    EXPECT_TRUE(pinned().empty());
    EXPECT_TRUE(stored().pinned.empty());
    EXPECT_EQ(stored().rating.last_undo, last_undo);  // a redo leaves it
  }
}

TEST_F(LogbookCommandsTest, RefusalsOfUndoAndRedoChangeNothing) {
  const std::string config_before = testing::read_file(data / "config.json");
  EXPECT_EQ(refused("undo_action", with_id("nope")), kNoSuchAction);
  EXPECT_EQ(refused("redo_action", with_id("nope")), kNoSuchAction);

  logged(entry("1-1", "moved", folders.downloads / "a.pdf", folders.documents / "a.pdf"));
  EXPECT_EQ(refused("redo_action", with_id("1-1")), i18n::t("redo.not_undone"));
  write_file(folders.downloads / "a.pdf", "another");
  EXPECT_EQ(refused("undo_action", with_id("1-1")), "the original location is occupied; not overwriting");
  EXPECT_TRUE(pinned().empty());
  EXPECT_EQ(core->with_config([](const Config& c) { return c.rating.last_undo; }), 0);
  EXPECT_EQ(testing::read_file(data / "config.json"), config_before);
}

TEST_F(LogbookCommandsTest, TheRestoredPathIsPinnedOnceWhateverItsAsciiCase) {
  const fs::path from = folders.downloads / "Report.pdf";
  struct Case {
    std::string already;  // pinned before the undo
    size_t pins_after;
  };
  const std::string text = from.string();
  std::string upper = text;
  upper.replace(upper.find("Downloads"), 9, "DOWNLOADS");
  std::string lower = text;
  lower.replace(lower.find("Report"), 6, "report");
  const std::vector<Case> cases = {
      {upper, 1},
      {lower, 1},
      {text, 1},
      // Beyond A to Z, case makes a different pin.
      {(folders.downloads / "RÉport.pdf").string(), 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.already);
    core->with_config([&](Config& config) { config.pinned = {c.already}; });
    const std::string id = "1-" + std::to_string(n++);
    logged(entry(id, "moved", from, folders.documents / id / "Report.pdf"));
    ok("undo_action", with_id(id));
    EXPECT_EQ(pinned().size(), c.pins_after);
    EXPECT_EQ(pinned().front(), c.already);
    fs::remove(from);
  }
}

TEST_F(LogbookCommandsTest, RedoRemovesEveryPinnedFormOfTheOrigin) {
  const fs::path from = folders.downloads / "a.pdf";
  UndoEntry e = entry("1-1", "moved", from, folders.documents / "a.pdf");
  e.undone = true;
  logged(e);
  std::string upper = from.string();
  upper.replace(upper.find("a.pdf"), 5, "A.PDF");
  const std::string other = (folders.downloads / "b.pdf").string();
  core->with_config([&](Config& c) { c.pinned = {from.string(), other, upper, from.string()}; });
  EXPECT_EQ(ok("redo_action", with_id("1-1")), "Documents/a.pdf");
  EXPECT_EQ(pinned(), std::vector<std::string>{other});
}

// A rule that moves the PDFs of Downloads into Documents/PDFs at once.
class PassingTest : public LogbookCommandsTest {
 protected:
  void SetUp() override {
    LogbookCommandsTest::SetUp();
    core->with_config([](Config& c) {
      Conditions pdfs;
      pdfs.extensions = {"pdf"};
      Rule r = presets::rule("pdfs", "PDFs", {"{downloads}"}, pdfs, RuleAction::MoveTo{"{documents}/PDFs"});
      r.enabled = true;
      r.mode = Mode::Watch;
      c.rules = {r};
      c.settings.settle_seconds = 0;
    });
  }
  /// Puts a PDF into Downloads and has a pass move it; answers its entry's id.
  std::string moved_by_a_pass(const std::string& name) {
    write_file(folders.downloads / name, "x");
    PassResult r = core->run_enabled();
    EXPECT_EQ(r.moves.size(), 1u);
    return r.moves.empty() ? "" : r.moves.front().id;
  }
};

TEST_F(PassingTest, APassAfterTheUndoLeavesThePinnedFileAlone) {
  const std::string id = moved_by_a_pass("a.pdf");
  EXPECT_EQ(ok("undo_action", with_id(id)), "Downloads/a.pdf");
  EXPECT_TRUE(core->run_enabled().moves.empty());
  EXPECT_TRUE(fs::exists(folders.downloads / "a.pdf"));

  // Unpinned, the next pass takes it again.
  EXPECT_TRUE(ok("unpin", with_path(folders.downloads / "a.pdf")).is_null());
  EXPECT_EQ(core->run_enabled().moves.size(), 1u);
  EXPECT_FALSE(fs::exists(folders.downloads / "a.pdf"));
}

TEST_F(PassingTest, AnUndoRacingPassesIsNeverMovedAgain) {
  for (int round = 0; round < 20; ++round) {
    const std::string name = "r" + std::to_string(round) + ".pdf";
    const std::string id = moved_by_a_pass(name);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread hammer([&] {
      while (!stop) {
        core->run_enabled();
        ++passes;
      }
    });
    EXPECT_EQ(ok("undo_action", with_id(id)), "Downloads/" + name);
    // Two more passes end after the answer, so one ran whole after the undo.
    const int seen = passes.load();
    while (passes.load() < seen + 2) std::this_thread::yield();
    stop = true;
    hammer.join();
    EXPECT_TRUE(fs::exists(folders.downloads / name)) << name;
    EXPECT_FALSE(fs::exists(folders.documents / "PDFs" / name)) << name;
  }
  // One move per file, each undone: nothing moved any file again.
  std::vector<UndoEntry> log = undo::read_log(core->log_path());
  EXPECT_EQ(log.size(), 20u);
  for (const UndoEntry& e : log) EXPECT_TRUE(e.undone) << e.from;
}

// -- the worker ------------------------------------------------------------------------

/// Polls the condition, turning the main thread meanwhile, for up to 30 s.
template <class Cond>
bool turning_until(testing::FakeShell& shell, Cond cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (shell.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// The answers a page got, in the order they came, and the threads they came on.
struct Received {
  std::vector<std::string> names;
  std::vector<commands::Answer> answers;
  std::vector<std::thread::id> threads;
};

void send(const commands::Env& env, Received& got, const std::string& name, const std::string& args = "{}") {
  ASSERT_TRUE(commands::dispatch_command(name, args, env, [&got, name](commands::Answer a) {
    got.names.push_back(name);
    got.answers.push_back(std::move(a));
    got.threads.push_back(std::this_thread::get_id());
  }));
}

size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// A pass held up on the worker (it cannot write its logbook lines while the
// test holds the logbook) leaves the main thread turning, and the commands
// sent after it wait their turn: the rule is switched off after the pass, and
// the logbook and rules read afterwards show both.
TEST_F(PassingTest, WorkerCommandsKeepTheirOrderAndLeaveTheMainThreadFree) {
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) write_file(folders.downloads / name, "x");
  Received got;
  {
    const undo::LogLock held = undo::lock_log();
    send(env, got, "run_now");
    send(env, got, "set_rule_enabled", R"({"id":"pdfs","enabled":false})");
    send(env, got, "get_undo_log");
    send(env, got, "get_config");
    ASSERT_TRUE(turning_until(*shell, [&] {
      return fs::exists(folders.documents / "PDFs/a.pdf") && fs::exists(folders.documents / "PDFs/b.pdf") &&
             fs::exists(folders.documents / "PDFs/c.pdf");
    }));
    // The pass is in flight; the main thread answers its own commands and runs its queued work.
    EXPECT_TRUE(ok("get_facts").is_object());
    bool ran = false;
    shell->run_on_main([&] { ran = true; });
    EXPECT_EQ(shell->drain(), 1);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(got.names.empty());
  }
  ASSERT_TRUE(turning_until(*shell, [&] { return got.names.size() == 4; }));
  EXPECT_EQ(got.names, (std::vector<std::string>{"run_now", "set_rule_enabled", "get_undo_log", "get_config"}));
  for (const std::thread::id& t : got.threads) EXPECT_EQ(t, std::this_thread::get_id());
  for (const commands::Answer& a : got.answers) ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(jsonio::parse(got.answers[0].text).value()["entries"].size(), 3u);
  EXPECT_EQ(got.answers[1].text, R"({"entries":[],"missing":[],"skipped":[]})");
  EXPECT_EQ(jsonio::parse(got.answers[2].text).value().size(), 3u);
  EXPECT_EQ(jsonio::parse(got.answers[3].text).value()["rules"][0]["enabled"], false);
}

// Quitting on the main thread while the worker's pass is in flight waits for
// the pass's logbook lines, and nothing deadlocks although the pass then
// hands its answer to the main thread that is waiting in `quit`.
TEST_F(PassingTest, QuitOnTheMainThreadWaitsForTheWorkersPass) {
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) write_file(folders.downloads / name, "x");
  size_t lines_at_exit = 0;
  shell->on_exit = [&] { lines_at_exit = lines_in(core->log_path()); };
  std::promise<void> locked, release;
  std::thread holder([&] {
    const undo::LogLock held = undo::lock_log();
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  Received got;
  send(env, got, "run_now");
  send(env, got, "get_staging");
  ASSERT_TRUE(turning_until(*shell, [&] { return fs::exists(folders.documents / "PDFs/c.pdf"); }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  core->quit();
  releaser.join();
  holder.join();
  EXPECT_EQ(shell->exit_status, 0);
  EXPECT_EQ(lines_at_exit, 3u);
  // Here `exit` returned, so the answers still come, in order, on this thread.
  ASSERT_TRUE(turning_until(*shell, [&] { return got.names.size() == 2; }));
  EXPECT_EQ(got.names, (std::vector<std::string>{"run_now", "get_staging"}));
  EXPECT_EQ(jsonio::parse(got.answers[0].text).value()["entries"].size(), 3u);
}

/// Files may not grow beyond a few bytes while this lives (a write past that
/// fails with EFBIG instead of ending the process).
class SmallFiles {
 public:
  SmallFiles() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFiles() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  struct rlimit old_ {};
  sighandler_t old_signal_;
};

TEST_F(LogbookCommandsTest, AFailedLogbookWriteLeavesFileAndPinsAsTheLogbookSays) {
  const fs::path from = folders.downloads / "a.pdf";
  const fs::path to = folders.documents / "a.pdf";
  logged(entry("1-1", "moved", from, to));
  UndoEntry undone = entry("1-2", "moved", folders.downloads / "b.pdf", folders.documents / "b.pdf");
  undone.undone = true;
  logged(undone);
  // From here on no file can grow past a few bytes, so no rewrite of the
  // logbook can succeed, while reading it still works.
  SmallFiles small;
  EXPECT_FALSE(refused("undo_action", with_id("1-1")).empty());
  EXPECT_TRUE(fs::exists(to));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(in_log("1-1").undone);
  EXPECT_TRUE(pinned().empty());
  EXPECT_EQ(core->with_config([](const Config& c) { return c.rating.last_undo; }), 0);

  core->with_config([&](Config& c) { c.pinned = {undone.from}; });
  EXPECT_FALSE(refused("redo_action", with_id("1-2")).empty());
  EXPECT_TRUE(fs::exists(undone.from));
  EXPECT_FALSE(fs::exists(undone.to));
  EXPECT_TRUE(in_log("1-2").undone);
  EXPECT_EQ(pinned(), std::vector<std::string>{undone.from});
}

TEST_F(LogbookCommandsTest, AFailedSaveAfterAnUndoAnswersTheStoresTextAndKeepsThePin) {
  // The logbook stays reachable; "config.json" cannot be written.
  const fs::path from = folders.downloads / "a.pdf";
  logged(entry("1-1", "moved", from, folders.documents / "a.pdf"));
  fs::remove(data / "config.json");
  fs::create_directories(data / "config.json");
  EXPECT_FALSE(refused("undo_action", with_id("1-1")).empty());
  EXPECT_TRUE(fs::exists(from));
  EXPECT_TRUE(in_log("1-1").undone);
  EXPECT_EQ(pinned(), std::vector<std::string>{from.string()});
}

TEST_F(LogbookCommandsTest, SandboxedTheFoldersMustBeGranted) {
  core->stop_threads();
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
  core = AppCore::create(folders, data);
  core->set_handle(shell);
  ASSERT_TRUE(core->grants().sandboxed());

  // Neither folder is granted: only the data folder is open.
  logged(entry("1-1", "moved", folders.downloads / "a.pdf", folders.documents / "a.pdf"));
  EXPECT_EQ(refused("undo_action", with_id("1-1")), SkipReason(SkipReason::folder_not_granted).sentence());
  // The folder to go back into is gone.
  logged(entry("1-2", "moved", tmp / "gone/b.pdf", folders.documents / "b.pdf"));
  EXPECT_EQ(refused("undo_action", with_id("1-2")), i18n::t("refuse.folder_gone"));
  EXPECT_TRUE(fs::exists(folders.documents / "a.pdf"));
  EXPECT_TRUE(pinned().empty());

  // Inside the data folder access needs no grant.
  logged(entry("1-3", "staged", data / "inbox/c.zip", staging_day() / "c.zip"));
  EXPECT_EQ(ok("undo_action", with_id("1-3")), (data / "inbox/c.zip").string());
  EXPECT_TRUE(fs::exists(data / "inbox/c.zip"));
}

TEST_F(LogbookCommandsTest, TheLogShowsTheNewestTwentyThousandFirst) {
  EXPECT_EQ(jsonio::compact(ok("get_undo_log")), "[]");  // no logbook yet
  std::vector<UndoEntry> entries;
  for (int i = 0; i < 25000; ++i) {
    entries.push_back(entry("1-" + std::to_string(i), "moved", folders.downloads / "f.pdf",
                            folders.documents / ("f" + std::to_string(i) + ".pdf")));
  }
  entries[24999].why = "invoice";
  ASSERT_TRUE(undo::append(core->log_path(), entries).ok());
  jsonio::Value log = ok("get_undo_log");
  ASSERT_EQ(log.size(), 20000u);
  EXPECT_EQ(log[0], entries[24999].to_json());
  EXPECT_EQ(log[1]["id"], "1-24998");
  EXPECT_EQ(log[19999]["id"], "1-5000");

  fs::resize_file(core->log_path(), 0);
  EXPECT_EQ(jsonio::compact(ok("get_undo_log")), "[]");
}

// A logbook too large to read whole still fills the Logbook with its newest
// entries, and they can be undone and shown, while passes go on appending.
TEST_F(LogbookCommandsTest, ALogbookTooLargeToReadWholeShowsAndUndoesItsNewest) {
  const std::string head = testing::older_lines(2000);
  write_file(core->log_path(), head);
  const fs::path from = folders.downloads / "a.pdf", to = folders.documents / "a.pdf";
  logged(entry("9-1", "moved", folders.downloads / "b.pdf", folders.documents / "b.pdf"));
  logged(entry("9-2", "moved", from, to));
  // The window begins with the first newest line.
  const testing::LoweredLogLimits lowered(
      {.whole = head.size(), .window = fs::file_size(core->log_path()) - head.size()});

  const jsonio::Value log = ok("get_undo_log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["id"], "9-2");
  EXPECT_EQ(log[1]["id"], "9-1");
  EXPECT_EQ(ok("undo_action", with_id("9-2")), "Downloads/a.pdf");
  EXPECT_TRUE(fs::exists(from));
  EXPECT_EQ(testing::read_file(core->log_path()).substr(0, head.size()), head);
  ok("reveal_entry", with_path(from));
  // The older lines' actions are out of sight.
  EXPECT_EQ(refused("undo_action", with_id("0-0")), kNoSuchAction);
  EXPECT_EQ(refused("reveal_entry", with_path("/h/a0")), kNoSuchAction);

  logged(entry("9-3", "moved", folders.downloads / "c.pdf", folders.documents / "c.pdf"));
  EXPECT_EQ(ok("get_undo_log")[0]["id"], "9-3");
  EXPECT_EQ(ok("redo_action", with_id("9-2")), "Documents/a.pdf");
  EXPECT_EQ(testing::read_file(core->log_path()).substr(0, head.size()), head);
}

TEST_F(LogbookCommandsTest, RevealShowsOnlyWhatTheLogbookNames) {
  const fs::path from = folders.downloads / "a.pdf";
  const fs::path to = folders.documents / "a.pdf";
  logged(entry("1-1", "moved", from, to));
  write_file(folders.documents / "other.pdf", "x");

  EXPECT_EQ(refused("reveal_entry", with_path(folders.documents / "other.pdf")), kNoSuchAction);
  EXPECT_EQ(refused("reveal_entry", with_path(folders.documents / "A.pdf")), kNoSuchAction);
  EXPECT_EQ(refused("reveal_entry", with_path(from)), kGone);
  EXPECT_TRUE(ok("reveal_entry", with_path(to)).is_null());
  EXPECT_EQ(shell->revealed, std::vector<fs::path>{to});

  shell->reveal_answer = fail("no file manager");
  EXPECT_EQ(refused("reveal_entry", with_path(to)), "no file manager");
  EXPECT_EQ(shell->revealed.size(), 2u);
}

TEST_F(LogbookCommandsTest, StagingListsAndPurgesTheHeldFiles) {
  UndoEntry held = entry("1-1", "staged", folders.downloads / "a.zip", staging_day() / "a.zip");
  UndoEntry gone = entry("1-2", "staged", folders.downloads / "b.zip", staging_day() / "b.zip");
  UndoEntry purged = entry("1-3", "staged", folders.downloads / "c.zip", staging_day() / "c.zip");
  purged.purged = true;
  UndoEntry moved = entry("1-4", "moved", folders.downloads / "d.pdf", folders.documents / "d.pdf");
  UndoEntry later = entry("1-5", "staged", folders.downloads / "e.zip", staging_day() / "e.zip");
  for (const UndoEntry& e : {held, gone, purged, moved, later}) logged(e);
  fs::remove(gone.to);

  jsonio::Value staged = ok("get_staging");
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(staged[0], held.to_json());
  EXPECT_EQ(staged[1]["id"], "1-5");

  EXPECT_EQ(ok("purge_staging", R"({"ids":["1-1","1-4","nope"]})"), 1);
  EXPECT_FALSE(fs::exists(held.to));
  EXPECT_TRUE(fs::exists(moved.to));
  EXPECT_EQ(ok("get_staging").size(), 1u);
  EXPECT_EQ(ok("purge_staging", R"({"ids":[]})"), 0);
}

TEST_F(LogbookCommandsTest, PinnedItemsAndUnpin) {
  const fs::path here = folders.downloads / "Invoices/a.pdf";
  const fs::path gone = tmp / "elsewhere/b.pdf";
  write_file(here, "x");
  std::string here_upper = here.string();
  here_upper.replace(here_upper.find("Invoices"), 8, "INVOICES");
  core->with_config([&](Config& c) { c.pinned = {here.string(), gone.string(), here_upper}; });

  jsonio::Value items = ok("get_pinned");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(jsonio::compact(items[0]),
            R"({"path":")" + here.string() + R"(","label":"Downloads/Invoices/a.pdf","exists":true})");
  EXPECT_EQ(items[1]["label"], gone.string());
  EXPECT_EQ(items[1]["exists"], false);
  EXPECT_EQ(items[2]["label"], "Downloads/INVOICES/a.pdf");

  // Every form of the path goes; the others keep their order.
  EXPECT_TRUE(ok("unpin", with_path(here_upper)).is_null());
  EXPECT_EQ(pinned(), std::vector<std::string>{gone.string()});
  EXPECT_EQ(stored().pinned, pinned());

  // Not pinned: still answered null, and the configuration still written.
  fs::remove(data / "config.json");
  EXPECT_TRUE(ok("unpin", with_path(here)).is_null());
  EXPECT_TRUE(fs::exists(data / "config.json"));
}

}  // namespace
}  // namespace drawlyne
