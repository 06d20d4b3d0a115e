#include "app/src/journal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/appcore.h"
#include "app/src/i18n.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "app/src/files.h"
#include "support/dying_disk.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

// Entries are written with only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::DyingDisk;
using testing::ShmDir;
using testing::TempDir;
using testing::write_file;

// Every file of a case holds "file " and its name, so it is found wherever
// it went.
constexpr std::string_view kMark = "file ";

void make_old(const fs::path& p) {
  const struct timespec when[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), when, 0), 0);
}

Rule rule_of(const fs::path& watch, RuleAction action) {
  Rule r;
  r.id = "r";
  r.name = "Tidy";
  r.enabled = true;
  r.mode = Mode::Watch;
  r.watches = {watch.string()};
  r.conditions.extensions = {"txt"};
  r.action = std::move(action);
  return r;
}

// Work cut short at every step: each case a kind of work, some across two
// file systems (skipped where there is no second one here).
template <class Param>
class CutShort : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    i18n::set_choice("en");
    if (this->GetParam().across && !shm_.apart_from(tmp_.path())) GTEST_SKIP() << "no second file system here";
  }

  // Runs `work` in a process of its own, which the disk it uses may kill;
  // true when it was let finish.
  static bool finished_in_child(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      work();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
    return WIFEXITED(status);
  }

  TempDir tmp_;
  ShmDir shm_;
};

// One kind of action, taken by a real pass over a folder of three files.
struct Kind {
  const char* what;
  enum { move, rename, stage } action;
  bool across = false;      // the destination (or the data folder) on another file system
  bool name_taken = false;  // the destination already holds a file of the first one's name
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.what; }

class CutPasses : public CutShort<Kind> {
 protected:
  const Kind& kind() const { return GetParam(); }
  fs::path watch() const { return tmp_ / "watch"; }
  fs::path data() const { return (kind().across && kind().action == Kind::stage ? shm_.path() : tmp_.path()) / "data"; }
  fs::path dest() const { return (kind().across ? shm_.path() : tmp_.path()) / "dest"; }
  fs::path log() const { return data() / undo::kLogFileName; }
  const std::vector<std::string>& names() const { return names_; }

  void fresh() {
    for (const fs::path& p : {watch(), data(), dest()}) fs::remove_all(p);
    fs::create_directories(watch());
    for (const std::string& n : names_) {
      write_file(watch() / n, std::string(kMark) + n);
      make_old(watch() / n);
    }
    if (kind().name_taken) write_file(dest() / names_[0], "someone else's");
  }

  std::shared_ptr<AppCore> core(moves::Disk& disk) {
    CoreOptions options;
    options.disk = &disk;
    const fs::path home = tmp_ / "home";
    auto c = AppCore::create(Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"},
                             data(), std::move(options));
    RuleAction action = RuleAction::StageDelete{};
    if (kind().action == Kind::move) action = RuleAction::MoveTo{dest().string()};
    if (kind().action == Kind::rename) action = RuleAction::Rename{"kept {name}"};
    c->with_config([&](Config& config) {
      config.rules = {rule_of(watch(), action)};
      config.settings.settle_seconds = 0;
    });
    return c;
  }

  // A pass in a process of its own, killed right before its `step`th call to
  // the disk; true when it was let finish.
  bool pass_cut_at(int step) {
    return finished_in_child([&] {
      // A process of its own counts actions from a number of its own.
      engine::sequence::SEQ() += 1'000'000'000;
      DyingDisk disk(step);
      (void)core(disk)->run_enabled();
    });
  }

  // Where each file of the case is now, by its bytes.
  std::map<std::string, fs::path> whereabouts() const {
    std::map<std::string, fs::path> at;
    for (const fs::path& root : {watch(), dest(), data()}) {
      if (!fs::exists(root)) continue;
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.file_size() > 100) continue;
        const std::string bytes = testing::read_file(e.path());
        if (!bytes.starts_with(kMark)) continue;
        EXPECT_FALSE(at.contains(bytes)) << "two copies of " << bytes << ": " << at[bytes] << " and " << e.path();
        at[bytes] = e.path();
      }
    }
    return at;
  }

  // The logbook says, exactly once, where each file that left its place went,
  // and nothing of a file that stayed. Gives how many left.
  size_t expect_logbook_true() const {
    const std::map<std::string, fs::path> at = whereabouts();
    const std::vector<UndoEntry> lines = undo::read_log(log());
    std::set<std::string> ids, froms;
    for (const UndoEntry& e : lines) {
      EXPECT_TRUE(ids.insert(e.id).second) << "id twice: " << e.id;
      EXPECT_TRUE(froms.insert(e.from).second) << "logged twice: " << e.from;
    }
    size_t left = 0;
    for (const std::string& n : names_) {
      const std::string from = (watch() / n).string();
      auto it = at.find(std::string(kMark) + n);
      if (it == at.end()) {
        ADD_FAILURE() << n << " is lost";
        continue;
      }
      const bool moved = it->second != watch() / n;
      left += moved;
      auto line = std::find_if(lines.begin(), lines.end(), [&](const UndoEntry& e) { return e.from == from; });
      if (!moved) {
        EXPECT_EQ(line, lines.end()) << n << " stayed, yet the logbook says it went to " << line->to;
        continue;
      }
      if (line == lines.end()) {
        ADD_FAILURE() << n << " went to " << it->second << " with no line";
        continue;
      }
      EXPECT_EQ(line->to, it->second.string());
      EXPECT_FALSE(line->run.empty());
    }
    EXPECT_EQ(lines.size(), left);
    if (kind().name_taken) {
      EXPECT_EQ(testing::read_file(dest() / names_[0]), "someone else's");
    }
    return left;
  }

  std::vector<std::string> names_ = {"a.txt", "b.txt", "c.txt"};
};

// A pass is cut short before its first call to the disk, then before its
// second, and so on until it is let finish: at every step there may be
// actions done whose lines were still to be written. What the next start does
// before its first pass puts the logbook right; the pass after it moves the
// rest, and every file that left its place has exactly one line.
TEST_P(CutPasses, EveryActionThatHappenedHasOneLineAfterAnEndAtAnyStep) {
  bool some_unlogged = false;  // an end came between actions and their lines
  for (int step = 1;; ++step) {
    SCOPED_TRACE("cut before disk call " + std::to_string(step));
    ASSERT_LT(step, 2000) << "the pass never finished";
    fresh();
    const bool finished = pass_cut_at(step);
    if (!finished) {
      const size_t gone = std::count_if(names().begin(), names().end(),
                                        [&](const std::string& n) { return !fs::exists(watch() / n); });
      some_unlogged |= undo::read_log(log()).size() < gone;
    }

    std::shared_ptr<AppCore> next = core(moves::real_disk());
    {
      auto hold = next->lock_config();
      next->recover_locked();
    }
    expect_logbook_true();
    struct stat journal;
    EXPECT_TRUE(::stat(next->journal_path().c_str(), &journal) != 0 || journal.st_size == 0);

    EXPECT_TRUE(next->run_enabled().skips.empty());
    EXPECT_EQ(expect_logbook_true(), names().size());
    if (HasFailure() || finished) break;
  }
  EXPECT_TRUE(some_unlogged) << "no step ended the pass with moves not yet logged";
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutPasses,
                         ::testing::Values(Kind{"move_on_one_file_system", Kind::move},
                                           Kind{"move_to_a_taken_name", Kind::move, false, true},
                                           Kind{"move_across_file_systems", Kind::move, true},
                                           Kind{"move_across_to_a_taken_name", Kind::move, true, true},
                                           Kind{"rename", Kind::rename},
                                           Kind{"staging", Kind::stage},
                                           Kind{"staging_on_another_file_system", Kind::stage, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// An undo or redo of a logged move, cut short right after each of its calls
// to the disk in a process of its own. What the next start does before its
// first pass leaves the entry marked undone exactly when the file is back at
// its `from`, and the file pinned there exactly then; the step can then be
// taken (again) in full.
struct StepKind {
  const char* what;
  bool undo;
  bool across = false;  // the entry's `to` on another file system
};

void PrintTo(const StepKind& kind, std::ostream* out) { *out << kind.what; }

class CutSteps : public CutShort<StepKind> {
 protected:
  bool undo() const { return GetParam().undo; }
  fs::path from() const { return home() / "Downloads" / "a.txt"; }
  fs::path to() const { return (GetParam().across ? shm_.path() : tmp_.path()) / "dest" / "a.txt"; }
  fs::path home() const { return tmp_ / "home"; }
  fs::path data() const { return tmp_ / "data"; }

  std::shared_ptr<AppCore> core(moves::Disk& disk) {
    CoreOptions options;
    options.disk = &disk;
    return AppCore::create(Folders{home(), home() / "Desktop", home() / "Downloads", home() / "Documents",
                                   home() / "Pictures"},
                           data(), std::move(options));
  }

  // The move logged, and for a redo undone as an undo leaves it: the file
  // back at `from`, pinned there.
  void fresh() {
    for (const fs::path& p : {home(), data(), to().parent_path()}) fs::remove_all(p);
    for (const fs::path& p : {from().parent_path(), to().parent_path(), data()}) fs::create_directories(p);
    UndoEntry e{"1-1", 1, "Tidy", "moved", from().string(), to().string()};
    e.run = e.id;
    e.undone = !undo();
    write_file(e.undone ? from() : to(), "file a.txt");
    ASSERT_TRUE(undo::append(data() / undo::kLogFileName, std::vector<UndoEntry>{e}).ok());
    if (e.undone) {
      std::shared_ptr<AppCore> c = core(moves::real_disk());
      c->with_config([&](Config& config) { config.pinned = {from().string()}; });
      ASSERT_TRUE(c->save().ok());
    }
  }

  // The step in a process of its own, killed as its `n`th call to the disk
  // returns; true when it was let finish.
  bool step_cut_after(int n) {
    return finished_in_child([&] {
      DyingDisk disk(n, true);
      (void)core(disk)->take_back("1-1", undo());
    });
  }

  bool at_from() const {
    const bool here = fs::exists(from()), there = fs::exists(to());
    EXPECT_NE(here, there) << "the file must be in exactly one place";
    EXPECT_EQ(testing::read_file(here ? from() : to()), "file a.txt");
    return here;
  }

  std::optional<UndoEntry> logged() const {
    const std::vector<UndoEntry> lines = undo::read_log(data() / undo::kLogFileName);
    EXPECT_EQ(lines.size(), 1u);
    if (lines.size() != 1) return std::nullopt;
    return lines[0];
  }

  // The logbook and the pins say where the file is.
  void expect_true_to(AppCore& c) {
    const bool back = at_from();
    const std::optional<UndoEntry> e = logged();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->undone, back);
    EXPECT_EQ(e->redone, !undo() && !back);
    const std::vector<std::string> pins = c.with_config([](const Config& config) { return config.pinned; });
    EXPECT_EQ(std::count(pins.begin(), pins.end(), from().string()), back ? 1 : 0);
    EXPECT_EQ(store::load_or_create(data() / "config.json").config.pinned, pins) << "the pins are saved";
  }
};

TEST_P(CutSteps, EveryStepThatHappenedIsMarkedAfterAnEndAtAnyStep) {
  bool some_unmarked = false;  // an end came between the move and its mark
  for (int n = 1;; ++n) {
    SCOPED_TRACE("cut after disk call " + std::to_string(n));
    ASSERT_LT(n, 500) << "the step never finished";
    fresh();
    const bool finished = step_cut_after(n);
    if (!finished && fs::exists(undo() ? from() : to()) && !fs::exists(undo() ? to() : from())) {
      some_unmarked |= logged()->undone != undo();
    }

    std::shared_ptr<AppCore> next = core(moves::real_disk());
    {
      auto hold = next->lock_config();
      next->recover_locked();
    }
    expect_true_to(*next);
    struct stat journal;
    EXPECT_TRUE(::stat(next->journal_path().c_str(), &journal) != 0 || journal.st_size == 0);
    if (at_from() != undo()) {
      Result<fs::path> placed = next->take_back("1-1", undo());
      ASSERT_TRUE(placed.ok()) << placed.error();
      EXPECT_EQ(*placed, undo() ? from() : to());
      expect_true_to(*next);
    }
    if (HasFailure() || finished) break;
  }
  EXPECT_TRUE(some_unmarked) << "no step ended with the file moved and its mark not yet written";
}

// The end came after the step's mark reached the logbook and before its pin
// was saved: its line, still in the journal, brings the pin.
TEST_P(CutSteps, AStepMarkedWhosePinWasNotSavedGetsItsPin) {
  fresh();
  std::vector<UndoEntry> lines = undo::read_log(data() / undo::kLogFileName);
  ASSERT_EQ(lines.size(), 1u);
  UndoEntry& e = lines[0];
  e.undone = undo();
  e.redone = !undo();
  const fs::path source = undo() ? to() : from(), target = undo() ? from() : to();
  struct stat st;
  ASSERT_EQ(::lstat(source.c_str(), &st), 0);
  ASSERT_TRUE(journal::Writer(core(moves::real_disk())->journal_path()).before(UndoEntryView(e), st, true));
  ASSERT_EQ(moves::move_file(source, target, moves::real_disk(), data() / moves::kInFlightDirName).ok(), true);
  ASSERT_TRUE(undo::rewrite(data() / undo::kLogFileName, lines).ok());

  std::shared_ptr<AppCore> next = core(moves::real_disk());
  {
    auto hold = next->lock_config();
    next->recover_locked();
  }
  expect_true_to(*next);
  EXPECT_EQ(fs::file_size(next->journal_path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutSteps,
                         ::testing::Values(StepKind{"undo_on_one_file_system", true},
                                           StepKind{"undo_across_file_systems", true, true},
                                           StepKind{"redo_on_one_file_system", false},
                                           StepKind{"redo_across_file_systems", false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// The journal read on its own: actions written to it as a pass writes them.
class JournalRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(here);
    fs::create_directories(there);
  }

  // Tells the journal that `name` is about to go from `here` to `there`, as
  // the action `id`; moves it when `done`.
  UndoEntry act(const std::string& id, const std::string& name, bool done) {
    write_file(here / name, "file " + name);
    UndoEntry e{id, 1, "Tidy", "moved", (here / name).string(), (there / name).string()};
    e.run = id;
    struct stat st;
    EXPECT_EQ(::lstat(e.from.c_str(), &st), 0);
    EXPECT_TRUE(journal::Writer(journal).before(UndoEntryView(e), st));
    if (done) fs::rename(e.from, e.to);
    return e;
  }

  std::vector<std::string> logged_ids() const {
    std::vector<std::string> ids;
    for (const UndoEntry& e : undo::read_log(log)) ids.push_back(e.id);
    return ids;
  }

  TempDir tmp;
  fs::path here = tmp / "here", there = tmp / "there";
  fs::path journal = tmp / "data" / journal::kFileName, log = tmp / "data" / undo::kLogFileName;
};

TEST_F(JournalRecovery, LogsOnlyWhatHappenedAndIsNotLoggedYetAndPassesOverACutLine) {
  fs::create_directories(journal.parent_path());
  const UndoEntry logged = act("1-1", "a.txt", true);
  ASSERT_TRUE(undo::append(log, std::vector<UndoEntry>{logged}).ok());  // the end came before the journal forgot it
  act("1-2", "b.txt", true);
  act("1-3", "c.txt", false);  // ended before the move
  act("1-4", "d.txt", true);
  {
    // The last line was cut short as it was written: the action after it never began.
    files::Fd fd(::open(journal.c_str(), O_WRONLY | O_APPEND));
    ASSERT_EQ(::write(fd.get(), "{\"id\":\"1-5\",\"ts\":1", 17), 17);
  }
  Result<journal::Recovered> done = journal::recover(journal, log);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->logged, 2u);
  EXPECT_EQ(done->dropped, 2u);
  EXPECT_EQ(logged_ids(), (std::vector<std::string>{"1-1", "1-2", "1-4"}));
  EXPECT_EQ(undo::read_log(log)[1].run, "1-2");
  EXPECT_EQ(fs::file_size(journal), 0u);

  // Nothing is logged twice by a second look.
  ASSERT_TRUE(journal::recover(journal, log).ok());
  EXPECT_EQ(logged_ids().size(), 3u);
}

// A writer that ended with its process leaves its window's zero bytes after
// its lines, or a line cut short; a later one (the logbook could not be
// written in between) adds after them, and both writers' lines are read.
TEST_F(JournalRecovery, LinesAfterTheWindowOfAWriterThatEndedAreRead) {
  fs::create_directories(journal.parent_path());
  const pid_t pid = ::fork();
  if (pid == 0) {
    write_file(here / "a.txt", "file a.txt");
    struct stat st;
    ::lstat((here / "a.txt").c_str(), &st);
    UndoEntry e{"1-1", 1, "Tidy", "moved", (here / "a.txt").string(), (there / "a.txt").string()};
    journal::Writer w(journal);
    if (!w.before(UndoEntryView(e), st)) ::_exit(1);
    ::rename(e.from.c_str(), e.to.c_str());
    ::_exit(0);  // the writer never cuts its window off
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_GT(fs::file_size(journal), 4096u);
  act("1-2", "b.txt", true);
  {
    files::Fd fd(::open(journal.c_str(), O_WRONLY | O_APPEND));
    ASSERT_EQ(::write(fd.get(), "{\"id\":\"1-3\",\"ts\":1", 17), 17);
  }
  act("1-4", "d.txt", true);
  Result<journal::Recovered> done = journal::recover(journal, log);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(logged_ids(), (std::vector<std::string>{"1-1", "1-2", "1-4"}));
}

TEST_F(JournalRecovery, AnActionWhoseFolderIsAwayWaitsForItsFolder) {
  fs::create_directories(journal.parent_path());
  const UndoEntry e = act("1-1", "a.txt", true);
  // The folder it went to is on a drive that is not connected now.
  fs::rename(there, tmp / "unplugged");
  Result<journal::Recovered> done = journal::recover(journal, log);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->waiting, 1u);
  EXPECT_TRUE(logged_ids().empty());

  fs::rename(tmp / "unplugged", there);
  done = journal::recover(journal, log);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->logged, 1u);
  EXPECT_EQ(logged_ids(), std::vector<std::string>{"1-1"});
  EXPECT_EQ(fs::file_size(journal), 0u);
}

// An undo is marked only on the entry it took back as that entry stood: one
// purged since, or changed by hand, is left as it is.
TEST_F(JournalRecovery, AStepIsMarkedOnlyOnTheEntryAsItTookItBack) {
  fs::create_directories(journal.parent_path());
  std::vector<UndoEntry> entries;
  for (const char* id : {"1-1", "1-2", "1-3"}) {
    entries.push_back(act(id, std::string(id) + ".txt", true));
  }
  entries[1].purged = true;
  std::vector<UndoEntry> in_log = entries;
  in_log[2].to = (there / "elsewhere.txt").string();
  ASSERT_TRUE(undo::append(log, in_log).ok());
  fs::resize_file(journal, 0);  // the pass was logged
  for (UndoEntry e : entries) {
    e.undone = true;
    struct stat st;
    ASSERT_EQ(::lstat(e.to.c_str(), &st), 0);
    ASSERT_TRUE(journal::Writer(journal).before(UndoEntryView(e), st, true));
    fs::rename(e.to, e.from);
  }
  std::vector<std::string> stepped;
  Result<journal::Recovered> done =
      journal::recover(journal, log, moves::real_disk(), nullptr, [&](const std::vector<UndoEntry>& steps) {
        for (const UndoEntry& e : steps) stepped.push_back(e.id);
        EXPECT_GT(fs::file_size(journal), 0u) << "told before the journal forgets them";
      });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->restated, 1u);
  EXPECT_EQ(done->dropped, 2u);
  EXPECT_EQ(stepped, std::vector<std::string>{"1-1"});
  const std::vector<UndoEntry> now = undo::read_log(log);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_TRUE(now[0].undone);
  EXPECT_FALSE(now[1].undone);
  EXPECT_FALSE(now[2].undone);
  EXPECT_EQ(now[2].to, in_log[2].to);
}

// A file system that ignores letter case finds the file by either name.
struct CaseBlindDisk : moves::RealDisk {
  CaseBlindDisk(fs::path a, fs::path b) : a(std::move(a)), b(std::move(b)) {}
  fs::path a, b;
  int lstat(const char* p, struct stat* st) override {
    if (RealDisk::lstat(p, st) == 0) return 0;
    if (p == a) return RealDisk::lstat(b.c_str(), st);
    if (p == b) return RealDisk::lstat(a.c_str(), st);
    return -1;
  }
};

// A rename that changes the letter case alone, on such a file system: the
// name the folder lists tells whether it took place.
TEST_F(JournalRecovery, ARenameOfTheLetterCaseAloneIsToldByTheNameListed) {
  fs::create_directories(journal.parent_path());
  for (const bool done : {false, true}) {
    SCOPED_TRACE(done ? "renamed" : "cut before the rename");
    fs::remove(log);
    const fs::path from = here / "a.txt", to = here / "A.txt";
    fs::remove(from);
    fs::remove(to);
    write_file(from, "file a.txt");
    UndoEntry e{"1-1", 1, "Tidy", "renamed", from.string(), to.string()};
    struct stat st;
    ASSERT_EQ(::lstat(from.c_str(), &st), 0);
    ASSERT_TRUE(journal::Writer(journal).before(UndoEntryView(e), st));
    if (done) fs::rename(from, to);
    CaseBlindDisk disk(from, to);
    Result<journal::Recovered> recovered = journal::recover(journal, log, disk);
    ASSERT_TRUE(recovered.ok()) << recovered.error();
    EXPECT_EQ(logged_ids(), done ? std::vector<std::string>{"1-1"} : std::vector<std::string>{});
  }
}

TEST_F(JournalRecovery, SomethingElseAtTheJournalsNameIsNeitherReadNorEmptied) {
  fs::create_directories(journal.parent_path());
  write_file(tmp / "notes.txt", "a user's notes");
  fs::create_symlink(tmp / "notes.txt", journal);
  EXPECT_FALSE(journal::Writer(journal).before(UndoEntryView(UndoEntry{"1-1", 1, "r", "moved", "/a", "/b"}), {}));
  EXPECT_FALSE(journal::recover(journal, log).ok());
  EXPECT_EQ(testing::read_file(tmp / "notes.txt"), "a user's notes");
  EXPECT_FALSE(fs::exists(log));
}

// -- a record that cannot be kept ----------------------------------------------

// A disk whose room runs out for the journal: it is refused room a window
// ahead, so it asks for each line's room alone, and gets it `left` more
// times. Where `ahead` is false the file system takes no room ahead at all,
// and `left` more lines can be written.
struct FillingDisk : moves::RealDisk {
  int left = 1'000'000;
  bool ahead = true;
  std::string refused;  // a file this process may not open, as another user's of mode 0600
  int open(const char* path, int flags, mode_t mode, int* fd) override {
    if (path == refused) return EACCES;
    return RealDisk::open(path, flags, mode, fd);
  }
  int reserve(int fd, off_t at, off_t len) override {
    if (!ahead) return EOPNOTSUPP;
    if (len > (256 << 10) || left-- <= 0) return ENOSPC;
    return RealDisk::reserve(fd, at, len);
  }
  int write_at(int fd, std::string_view data, off_t at) override {
    if (!ahead && left-- <= 0) return ENOSPC;
    return RealDisk::write_at(fd, data, at);
  }
};

// The logbook's disk, which fills up after `lines` more whole lines and part
// of the next.
struct FillingLog : files::Io {
  size_t lines = 1'000'000;
  bool full = false;
  ssize_t write(int fd, const void* data, size_t size) override {
    if (full) return errno = ENOSPC, -1;
    const std::string_view text(static_cast<const char*>(data), size);
    size_t end = 0;
    for (; lines > 0 && end < text.size(); --lines) end = text.find('\n', end) + 1;
    if (end >= text.size()) return files::Io::write(fd, data, size);
    full = true;
    return files::Io::write(fd, data, end + 10);
  }
};

class RecordNotKept : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_choice("en");
    fs::create_directories(watch);
  }
  void TearDown() override {
    if (core) core->stop_threads();
  }

  void start() {
    CoreOptions options;
    options.disk = &disk;
    options.log_io = &log_io;
    core = AppCore::create(Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"},
                           data, std::move(options));
    core->with_config([&](Config& config) {
      config.rules = {rule_of(watch, RuleAction::MoveTo{dest.string()})};
      config.settings.settle_seconds = 0;
    });
    ASSERT_TRUE(core->save().ok());
  }
  void attach() {
    core->set_handle(shell);
    core->mark_registered();
  }
  void add_files(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      write_file(watch / n, std::string(kMark) + n);
      make_old(watch / n);
    }
  }
  std::vector<std::string> in(const fs::path& folder) const {
    return fs::exists(folder) ? testing::folder_entries(folder) : std::vector<std::string>{};
  }
  // Every file that left the folder has exactly one line, naming where it is;
  // gives how many lines there are.
  size_t expect_logbook_true() const {
    const std::vector<UndoEntry> lines = undo::read_log(data / undo::kLogFileName);
    std::set<std::string> froms;
    for (const UndoEntry& e : lines) {
      EXPECT_TRUE(froms.insert(e.from).second) << "logged twice: " << e.from;
      EXPECT_TRUE(fs::exists(e.to)) << e.to;
      EXPECT_FALSE(fs::exists(e.from)) << e.from;
    }
    EXPECT_EQ(lines.size(), in(dest).size());
    return lines.size();
  }
  size_t journal_size() const {
    struct stat st;
    return ::lstat((data / journal::kFileName).c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }

  TempDir tmp;
  fs::path home = tmp / "home", watch = tmp / "watch", dest = tmp / "dest", data = tmp / "data";
  FillingDisk disk;
  FillingLog log_io;
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<AppCore> core;
};

// The journal finds no room before the third action: the pass stops there,
// the files not reached stay, and the notice says where and why, once while
// the cause stays; the window's report says it at every run. Once room comes
// back the next pass goes on, and a cause that comes again is told again. The
// same where the file system takes no room ahead and the third line's write
// fails.
TEST_F(RecordNotKept, APassStopsBeforeTheActionWhoseLineCannotBeWritten) {
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "room taken ahead" : "no room taken ahead");
    fs::remove_all(data);
    fs::remove_all(dest);
    add_files({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
    disk.ahead = ahead;
    disk.left = 2;
    start();
    attach();
    RunReport report = core->run_enabled_armed();
    EXPECT_EQ(report.entries.size(), 2u);
    EXPECT_EQ(in(dest).size(), 2u);
    EXPECT_EQ(in(watch).size(), 3u);
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_EQ(expect_logbook_true(), 2u);
    EXPECT_EQ(journal_size(), 0u);
    ASSERT_TRUE(core->current_pill());
    EXPECT_EQ(core->current_pill()->title, "Drawlyne stopped moving files");
    EXPECT_NE(core->current_pill()->body.find(data.string()), std::string::npos) << core->current_pill()->body;
    EXPECT_NE(core->current_pill()->body.find("No space left on device"), std::string::npos);
    const uint64_t told = core->pill_generation();

    // Told once while the cause stays; the window is told at every run.
    disk.left = 0;
    EXPECT_TRUE(core->run_enabled_armed().entries.empty());
    EXPECT_EQ(core->pill_generation(), told);
    Result<RunReport> one = core->run_one("r");
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_TRUE(one->entries.empty());
    EXPECT_NE(one->record.find(data.string()), std::string::npos) << one->record;
    EXPECT_NE(one->record.find("No space left on device"), std::string::npos) << one->record;
    EXPECT_EQ(in(watch).size(), 3u);

    // The room comes back: the rest move, each with its line.
    disk.left = 1'000'000;
    EXPECT_EQ(core->run_enabled_armed().entries.size(), 3u);
    EXPECT_EQ(expect_logbook_true(), 5u);
    EXPECT_TRUE(in(watch).empty());
    // Gone once and back, the cause is told again.
    add_files({"f.txt"});
    disk.left = 0;
    const uint64_t before = core->pill_generation();
    core->run_enabled_armed();
    EXPECT_EQ(core->pill_generation(), before + 1);
    EXPECT_EQ(core->current_pill()->title, "Drawlyne stopped moving files");
    core->stop_threads();
    core.reset();
    fs::remove(watch / "f.txt");
  }
}

// The logbook takes two of five entries: the report and the notice count the
// three it did not take, and never offer them for undoing; they wait in the
// journal, and the next pass logs them, each once, where the file is.
TEST_F(RecordNotKept, EntriesTheLogbookCannotTakeAreCountedTrulyAndLoggedOnceItCan) {
  add_files({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
  start();
  attach();
  log_io.lines = 2;
  RunReport report = core->run_enabled_armed();
  EXPECT_EQ(report.entries.size(), 5u);
  EXPECT_EQ(report.unlogged, 3u);
  EXPECT_NE(report.record.find("\u20683\u2069 file actions are not in the Logbook yet"), std::string::npos) << report.record;
  EXPECT_NE(report.record.find(data.string()), std::string::npos) << report.record;
  EXPECT_EQ(undo::read_log(data / undo::kLogFileName).size(), 2u);
  ASSERT_TRUE(core->current_pill());
  EXPECT_EQ(core->current_pill()->title, "\u20683\u2069 files are not in the Logbook yet");
  EXPECT_NE(core->current_pill()->body.find(data.string()), std::string::npos);
  EXPECT_EQ(core->current_pill()->body.find("Open Drawlyne to undo"), std::string::npos);

  // A rule run from the window, its entry refused by the logbook again (the
  // journal's lines were put right before it), says so in its report.
  add_files({"f.txt"});
  log_io.full = false;
  log_io.lines = 0;
  Result<RunReport> one = core->run_one("r");
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->entries.size(), 1u);
  EXPECT_EQ(one->unlogged, 1u);
  EXPECT_NE(one->record.find("\u20681\u2069 file action is not in the Logbook yet"), std::string::npos) << one->record;

  log_io.full = false;
  log_io.lines = 1'000'000;
  EXPECT_TRUE(core->run_enabled_armed().entries.empty());
  EXPECT_EQ(expect_logbook_true(), 6u);
  EXPECT_TRUE(in(watch).empty());
  EXPECT_EQ(journal_size(), 0u);
}

// Something at the journal's name that is not the program's own file is
// left byte for byte, never followed, read, written or emptied: no pass
// moves a file and no undo takes one back, and the window says which file
// is in the way.
TEST_F(RecordNotKept, AJournalThatIsNotTheProgramsOwnIsLeftAsItIsAndNothingMoves) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& journal, const fs::path& notes)> make;
  };
  const std::vector<Case> cases = {
      {"a file this user may not open",
       [&](const fs::path& j, const fs::path&) {
         write_file(j, "someone else's lines\n");
         disk.refused = j.string();
       }},
      {"a symbolic link to a user's file", [](const fs::path& j, const fs::path& n) { fs::create_symlink(n, j); }},
      {"a hard link to a user's file", [](const fs::path& j, const fs::path& n) { fs::create_hard_link(n, j); }},
      {"another user's file",
       [](const fs::path& j, const fs::path&) {
         write_file(j, "someone else's lines\n");
         ASSERT_EQ(::chown(j.c_str(), 65534, 65534), 0);
       }},
      {"a named pipe", [](const fs::path& j, const fs::path&) { ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& j, const fs::path&) { fs::create_directories(j / "inside"); }},
  };
  const fs::path notes = tmp / "notes.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "another user's file" && ::geteuid() != 0) continue;  // needs chown
    for (const fs::path& p : {data, dest, watch}) fs::remove_all(p);
    fs::create_directories(data);
    write_file(notes, "a user's notes\n");
    const fs::path journal = data / journal::kFileName;
    c.make(journal, notes);
    struct stat was;
    ASSERT_EQ(::lstat(journal.c_str(), &was), 0);
    add_files({"a.txt"});
    // A logged move to take back.
    write_file(dest / "old.txt", "moved before");
    UndoEntry e{"1-1", 1, "Tidy", "moved", (watch / "old.txt").string(), (dest / "old.txt").string()};
    ASSERT_TRUE(undo::append(data / undo::kLogFileName, std::vector<UndoEntry>{e}).ok());
    start();

    Result<RunReport> report = core->run_one("r");
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_TRUE(report->entries.empty());
    EXPECT_NE(report->record.find("undo-log.journal"), std::string::npos) << report->record;
    EXPECT_TRUE(fs::exists(watch / "a.txt"));
    Result<fs::path> back = core->take_back("1-1", true);
    ASSERT_FALSE(back.ok());
    EXPECT_NE(back.error().find("undo-log.journal"), std::string::npos) << back.error();
    EXPECT_TRUE(fs::exists(dest / "old.txt"));
    EXPECT_FALSE(undo::read_log(data / undo::kLogFileName)[0].undone);

    struct stat now;
    ASSERT_EQ(::lstat(journal.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_size, was.st_size);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(testing::read_file(notes), "a user's notes\n");
    if (S_ISREG(was.st_mode) && was.st_nlink == 1) {
      EXPECT_EQ(testing::read_file(journal), "someone else's lines\n");
    }
    core->stop_threads();
    core.reset();
    fs::remove_all(journal);
    disk.refused.clear();
  }
}

// What a rewrite of the journal cut short left beside it goes at the next
// start: only the program's own names of processes that ended, only regular
// files, never through a link.
TEST_F(RecordNotKept, LeftoversOfTheJournalsRewriteGoAtTheNextStart) {
  fs::create_directories(data);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string prefix = ".undo-log.journal.rewrite-";
  const fs::path left = data / (prefix + std::to_string(ended) + "-42");
  const fs::path link = data / (prefix + std::to_string(ended) + "-43");
  const fs::path other = data / (prefix + "x-44");
  write_file(left, std::string(1 << 20, 'x'));
  write_file(tmp / "notes.txt", "a user's notes");
  fs::create_symlink(tmp / "notes.txt", link);
  write_file(other, "not ours");
  start();
  (void)core->run_enabled();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(tmp / "notes.txt"), "a user's notes");
  EXPECT_TRUE(fs::exists(other));
}

// The data folder on a small file system of its own that fills up (a tmpfs
// in a mount namespace of this test's child), the folders of the files on
// another with room, as a full home partition or a small data partition
// leaves them: the first pass stops where the room ends, with a line in the
// logbook for every file that moved; once the room is back, the next start
// moves the rest, and every file that moved has exactly one line.
TEST(FullDataFolder, APassStopsWhereTheRoomEndsAndTheNextStartLogsEveryFileThatMoved) {
  TempDir tmp;
  const fs::path home = tmp / "home", watch = tmp / "watch", dest = tmp / "dest", data = tmp / "data";
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = watch / ("file-" + std::to_string(i) + ".txt");
    write_file(p, "x");
    make_old(p);
  }
  fs::create_directories(data);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Skipped (77) where no mount namespace can be had.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", data.c_str(), "tmpfs", 0, "size=256k") != 0) {
      ::_exit(77);
    }
    i18n::set_choice("en");
    const auto core = [&] {
      auto c = AppCore::create(Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"},
                               data);
      c->with_config([&](Config& config) {
        config.rules = {rule_of(watch, RuleAction::MoveTo{dest.string()})};
        config.settings.settle_seconds = 0;
      });
      EXPECT_TRUE(c->save().ok());
      return c;
    };
    const auto logbook_true = [&] {
      const std::vector<UndoEntry> lines = undo::read_log(data / undo::kLogFileName);
      std::set<std::string> froms;
      for (const UndoEntry& e : lines) {
        EXPECT_TRUE(froms.insert(e.from).second) << "logged twice: " << e.from;
        EXPECT_TRUE(fs::exists(e.to)) << e.to;
      }
      const size_t moved = testing::folder_entries(dest).size();
      EXPECT_EQ(lines.size(), moved);
      return moved;
    };
    {
      const PassResult first = core()->run_enabled();
      EXPECT_FALSE(first.record.held.empty()) << "the data folder never filled";
      EXPECT_EQ(first.record.unlogged, 0u) << first.record.unlogged_cause;
      const size_t moved = logbook_true();
      EXPECT_GT(moved, 0u);
      EXPECT_LT(moved, static_cast<size_t>(kFiles));
      EXPECT_EQ(first.moves.size(), moved);
    }
    // The room comes back; the program starts again.
    EXPECT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT, "size=64m"), 0);
    const PassResult next = core()->run_enabled();
    EXPECT_FALSE(next.record);
    EXPECT_EQ(logbook_true(), static_cast<size_t>(kFiles));
    EXPECT_TRUE(testing::folder_entries(watch).empty());
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures above";
}

}  // namespace
}  // namespace drawlyne
