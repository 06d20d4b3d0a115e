/*
 * Tests of the rule engine. The EngineTest fixture builds a temporary home and watch folder and a
 * PassContext whose time is whole seconds. Each test writes files with chosen modification times,
 * runs a rule through engine::run_rule, and checks the PassResult's moves, skips, unreachable
 * labels and wake time, and also what is left on disk. pass() gives each run a copy of the context
 * with empty listings, while tests of shared listings call run_rule on one context directly. Some
 * tests set ctx.disk to a subclass of moves::RealDisk, either to return a chosen errno or to act
 * between two renames.
 */
#include "app/src/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "app/src/grants.h"
#include "app/src/i18n.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"

// Conditions and records are written with only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::TempDir;

// Sets a file's modification time to `when`, to the second.
void set_mtime(const fs::path& p, Clock::time_point when) {
  // duration_cast drops the fraction, so both the access and the modification time land on an
  // exact second with zero nanoseconds.
  const auto s = std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
  const struct timespec times[2] = {{s, 0}, {s, 0}};
  // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target. ASSERT may be used here
  // because the function returns void.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Floors to the second, for example 12.7 s to 12 s. Because ctx.now is whole, a file set to
// ctx.now - age by set_mtime has an age of exactly `age`.
Clock::time_point whole_seconds(Clock::time_point t) { return std::chrono::floor<seconds>(t); }

// Returns the entry names sorted, so tests can compare them with a literal vector whatever order
// the directory gives.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The fixed name "My rule" is what skips report as their rule (see ListingFailureIsOneSkip).
Rule make_rule(std::vector<std::string> watches, RuleAction action, Conditions conditions = {}) {
  Rule r;
  r.id = "r1";
  r.name = "My rule";
  r.enabled = true;
  r.watches = std::move(watches);
  r.action = std::move(action);
  r.conditions = std::move(conditions);
  return r;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // English is chosen so that category folders come out as "Images" and "Documents", as the
    // tests expect.
    i18n::set_choice("en");
    // Only the watch folder is created. Folders under home exist only when a test makes them,
    // which lets {downloads}/Gone count as unreachable.
    fs::create_directories(watch);
    ctx.now = whole_seconds(Clock::now());
    // The order is home, Desktop, Downloads, Documents, Pictures, the same order as kFolders in
    // the destination tests.
    ctx.folders = Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"};
    // The staging root is not created here; StagingAndItsPreview relies on a preview never
    // creating it.
    ctx.staging_root = tmp / "data" / "staging";
  }

  // A file `age` seconds old.
  fs::path file(const std::string& name, seconds age = seconds(3600), const fs::path& dir = {}) {
    // With no dir given, the file goes into the watch folder.
    const fs::path p = (dir.empty() ? watch : dir) / name;
    // Each file holds its own name as content, so later reads show which source ended up under
    // which name.
    testing::write_file(p, name);
    // A negative age puts the time in the future.
    set_mtime(p, ctx.now - age);
    return p;
  }

  Rule mover(std::string dest, Conditions c = {}) {
    return make_rule({watch.string()}, RuleAction::MoveTo{std::move(dest)}, std::move(c));
  }

  // A fresh context for each pass, as the caller builds one per pass.
  PassResult pass(const Rule& r) {
    // Listings are emptied so that no folder listing kept by an earlier run serves this one.
    PassContext fresh = ctx;
    fresh.listings = {};
    return engine::run_rule(r, fresh);
  }

  // tmp is declared first so that home and watch can be built from it during member
  // initialisation.
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path watch = tmp / "watch";
  // Tests change fields such as now, preview, settle_seconds, ignore and disk before calling
  // pass().
  PassContext ctx;
};

// ---- ids and merging ----------------------------------------------------------

TEST(EngineIds, RunSecondsAndConsecutiveSequence) {
  // A time before the epoch gives 0.
  EXPECT_EQ(engine::run_seconds(Clock::time_point(seconds(-5))), 0u);
  // The milliseconds are dropped: 1700000000.999 s gives 1700000000.
  EXPECT_EQ(engine::run_seconds(Clock::time_point(seconds(1700000000)) + std::chrono::milliseconds(999)), 1700000000u);
  // Two ids made in a row for the same seconds share the "42-" prefix, and their numbers follow
  // one another.
  const std::string a = engine::new_id(42), b = engine::new_id(42);
  ASSERT_TRUE(a.starts_with("42-") && b.starts_with("42-"));
  // substr(3) skips the three characters of "42-".
  EXPECT_EQ(std::stoull(b.substr(3)), std::stoull(a.substr(3)) + 1);
}

// absorb appends moves and skips, and merges unreachable labels in first-seen order without
// duplicates. It keeps the earlier of the two wakes.
TEST(EngineAbsorb, AppendsMergesLabelsAndKeepsEarlierWake) {
  const Clock::time_point t(seconds(100));
  PassResult r;
  r.moves.push_back(UndoEntry{.id = "1"});
  r.unreachable = {"Downloads"};
  r.wake = t;
  PassResult o;
  o.moves.push_back(UndoEntry{.id = "2"});
  o.skips.push_back(Skip::make("x", "rule", SkipReason::cloud_only));
  o.unreachable = {"Desktop", "Downloads", "Desktop"};
  o.wake = t;  // a tie keeps the result's own
  r.absorb(o);
  ASSERT_EQ(r.moves.size(), 2u);
  EXPECT_EQ(r.moves[1].id, "2");
  EXPECT_EQ(r.skips.size(), 1u);
  // ["Downloads"] merged with ["Desktop", "Downloads", "Desktop"] gives ["Downloads", "Desktop"].
  EXPECT_EQ(r.unreachable, (std::vector<std::string>{"Downloads", "Desktop"}));
  EXPECT_EQ(r.wake, t);

  // A later wake leaves the earlier one in place; an earlier wake replaces it.
  PassResult later;
  later.wake = t + seconds(1);
  r.absorb(later);
  EXPECT_EQ(r.wake, t);
  PassResult earlier;
  earlier.wake = t - seconds(1);
  r.absorb(earlier);
  EXPECT_EQ(r.wake, t - seconds(1));
  // Two results with no wake still have no wake once merged.
  PassResult none;
  none.wake = std::nullopt;
  PassResult empty;
  empty.absorb(none);
  EXPECT_FALSE(empty.wake);
}

// ---- name helpers -------------------------------------------------------------

TEST(EngineNames, MatchByNameExtensionAndRename) {
  // Extensions are compared without regard to case, so a.PDF matches the extension "pdf".
  Rule pdfs = make_rule({"/w"}, RuleAction::MoveTo{"/d"}, Conditions{.extensions = {"pdf"}});
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(engine::match_by_name(pdfs, "/w/a.PDF", now, now), NameMatch::Yes);
  EXPECT_EQ(engine::match_by_name(pdfs, "/w/a.txt", now, now), NameMatch::No);
  EXPECT_EQ(engine::match_by_name(pdfs, "/w/\xff.pdf", now, now), NameMatch::No);  // not UTF-8: the empty name

  // With older_than_days = 1, an age of exactly 86400 s matches and 86399 s does not. The oldest
  // possible time also matches.
  Rule old = make_rule({"/w"}, RuleAction::MoveTo{"/d"}, Conditions{.older_than_days = 1});
  EXPECT_EQ(engine::match_by_name(old, "/w/a", now - seconds(86400), now), NameMatch::Yes);
  EXPECT_EQ(engine::match_by_name(old, "/w/a", now - seconds(86399), now), NameMatch::No);
  EXPECT_EQ(engine::match_by_name(old, "/w/a", now + seconds(86400 * 400), now), NameMatch::No);  // future: age 0
  EXPECT_EQ(engine::match_by_name(old, "/w/a", Clock::time_point::min(), now), NameMatch::Yes);

  // The words condition needs text only from PDFs, whatever the case of the extension. A file that
  // is not a PDF matches on name alone.
  Rule words = make_rule({"/w"}, RuleAction::MoveTo{"/d"}, Conditions{.pdf_text = true, .pdf_words = {"invoice"}});
  EXPECT_EQ(engine::match_by_name(words, "/w/scan.Pdf", now, now), NameMatch::NeedsText);
  EXPECT_EQ(engine::match_by_name(words, "/w/\xff.pdf", now, now), NameMatch::NeedsText);  // the empty name, a PDF
  EXPECT_EQ(engine::match_by_name(words, "/w/scan.txt", now, now), NameMatch::Yes);

  // extension_of lowers the case, and gives "" for a name that is not UTF-8 and for the root.
  EXPECT_EQ(engine::extension_of("/w/Report.PDF"), "pdf");
  EXPECT_EQ(engine::extension_of("/w/\xff.PDF"), "");
  EXPECT_EQ(engine::extension_of("/"), "");
  // resolve_rename writes {ext} in lower case. A name that is not UTF-8 fills {name} with nothing.
  EXPECT_EQ(engine::resolve_rename("{name}.{ext}", "/w/Report.PDF"), "Report.pdf");
  EXPECT_EQ(engine::resolve_rename("x-{name}", "/w/\xff"), "x-");
}

// is_rename_output tells whether a name could have come from applying the pattern to some earlier
// name. Rename passes use it so they do not rename their own output again.
TEST(EngineNames, RenameOutputIsRecognised) {
  struct Case {
    const char* pattern;
    const char* name;
    bool output;
  } cases[] = {
      {"{date} {name}", "2024-03-05 Report.pdf", true},
      {"{date} {name}", "2024-03-05 2024-03-05 Report.pdf", true},
      {"{date} {name}", "12345-03-05 Report.pdf", true},  // five-digit years are written too
      {"{date} {name}", "Report.pdf", false},
      {"{date} {name}", "2024-3-5 Report.pdf", false},
      {"{date} {name}", "2024-03-05 .pdf", true},         // from the hidden file ".pdf"
      {"{date} {name}", "2024-03-05 Report.PDF", false},  // the rename writes the extension in lower case
      {"{date} {name}", "2024-03-05 notes", true},
      {"{name}-old", "README-old", true},
      {"{name}-old", "notes-old.txt", true},
      {"{name}-old", "notes.txt", false},
      {"{name}.bak", "README.bak", true},
      {"{name}", "Report.PDF", false},  // only "Report.PDF." could give it; it becomes Report.pdf once
      {"{name}", "Report.pdf", true},
      {"{name}.{ext}", "Report.PDF", false},
      {"{name}.{ext}", "Report.pdf", true},
      {"{date} {name}.{ext}", "2024-03-05 a.b.pdf", true},
      {"{name} {name}", "a a.txt", true},
      {"{name} {name}", "a b.txt", false},
      {"Invoice", "Invoice.pdf", true},
      {"Invoice", "Invoice (1).pdf", false},
      {"Invoice", "Bill.pdf", false},
      {"{ext}", "pdf", true},
  };
  // The pattern and the name are streamed on failure so the failing case can be found.
  for (const Case& c : cases)
    EXPECT_EQ(engine::is_rename_output(c.pattern, c.name), c.output) << c.pattern << " / " << c.name;
}

// A numbered variant puts " (n)" before the last extension, with n from 1 to 999 and no leading
// zero. The rest must match exactly, including the case of the extension.
TEST(EngineNames, NumberedVariants) {
  struct Case {
    const char* name;
    const char* target;
    bool variant;
  } cases[] = {
      {"Invoice (1).pdf", "Invoice.pdf", true},
      {"Invoice (999).pdf", "Invoice.pdf", true},
      {"Invoice (1000).pdf", "Invoice.pdf", false},
      {"Invoice (0).pdf", "Invoice.pdf", false},
      {"Invoice (01).pdf", "Invoice.pdf", false},
      {"Invoice.pdf", "Invoice.pdf", false},
      {"Invoice (1).PDF", "Invoice.pdf", false},
      {"notes (2)", "notes", true},
      {".env (1)", ".env", true},
      {"archive.tar (3).gz", "archive.tar.gz", true},
      {"Invoice (x).pdf", "Invoice.pdf", false},
  };
  // Each case prints both names when it fails.
  for (const Case& c : cases)
    EXPECT_EQ(engine::is_numbered_variant(c.name, c.target), c.variant) << c.name << " / " << c.target;
}

// due_time adds the settle seconds to the file's time, capped at now plus the settle seconds. It
// gives no value when the sum cannot be held. For example, a file 29 s old with a settle time of
// 30 s is due at now + 1 s.
TEST(EngineTimes, DueTimeIsBounded) {
  const Clock::time_point now(seconds(1'700'000'000));
  EXPECT_EQ(engine::due_time(now - seconds(29), now, 30), now + seconds(1));
  // A clock in the future cannot push the due time out beyond now plus the settle time.
  EXPECT_EQ(engine::due_time(now + seconds(86400LL * 365 * 20), now, 30), now + seconds(30));
  EXPECT_EQ(engine::due_time(Clock::time_point::max(), now, 30), now + seconds(30));
  // A settle time of the largest uint64_t gives no due time rather than wrapping around.
  EXPECT_FALSE(engine::due_time(now, now, std::numeric_limits<uint64_t>::max()));
  EXPECT_FALSE(engine::due_time(now, now, uint64_t{1} << 40));  // beyond what the clock holds from now
}

// ---- which folders a pass reads -------------------------------------------------

TEST_F(EngineTest, UnconfiguredRulesDoNothing) {
  // The file is there to show that neither rule moves anything.
  file("a.txt");
  // Watch entries that are empty or only spaces are dropped and are not even reported as
  // unreachable.
  EXPECT_TRUE(pass(make_rule({"  ", ""}, RuleAction::MoveTo{"/tmp/x"})).unreachable.empty());
  // A destination made only of spaces makes the rule do nothing, and it leaves no skip.
  const PassResult blank_dest = pass(mover(" "));
  EXPECT_TRUE(blank_dest.moves.empty() && blank_dest.skips.empty() && blank_dest.unreachable.empty());
  EXPECT_TRUE(fs::exists(watch / "a.txt"));
}

// Watch entries are used exactly as written, trailing space included. Missing paths, plain files,
// placeholder folders that do not exist and relative paths are all reported as unreachable.
TEST_F(EngineTest, WatchEntriesResolveAsWrittenAndReportWhatIsNoFolder) {
  const fs::path spaced = tmp / "spaced ";
  fs::create_directories(spaced);
  file("a.txt", seconds(3600), spaced);
  testing::write_file(tmp / "plain-file", "x");
  fs::create_directories(home / "Downloads");
  // "{downloads}/Gone" is reported by the label "Downloads/Gone", not by its full path.
  Rule r = make_rule({(tmp / "spaced ").string(), "   ", (tmp / "missing").string(), (tmp / "plain-file").string(),
                      "{downloads}/Gone", "relative-folder"},
                     RuleAction::MoveTo{"{watch}/Sorted"});
  // Even with this folder in the working directory, the relative entry is reported as unreachable.
  fs::create_directories(fs::current_path() / "relative-folder");  // never read from the working folder
  const PassResult out = pass(r);
  fs::remove(fs::current_path() / "relative-folder");
  ASSERT_EQ(out.moves.size(), 1u);
  EXPECT_EQ(out.moves[0].to, (spaced / "Sorted" / "a.txt").string());
  EXPECT_EQ(out.unreachable, (std::vector<std::string>{(tmp / "missing").string(), (tmp / "plain-file").string(),
                                                       "Downloads/Gone", "relative-folder"}));
}

// A folder that cannot be listed gives exactly one skip, which names the folder and carries the
// os_error text for the errno.
TEST_F(EngineTest, ListingFailureIsOneSkip) {
  PassResult out;
  engine::run_one_folder(mover("/tmp/x"), ctx, tmp / "gone", 7, out);
  ASSERT_EQ(out.skips.size(), 1u);
  EXPECT_EQ(out.skips[0].what, (tmp / "gone").string());
  EXPECT_EQ(out.skips[0].rule, "My rule");
  EXPECT_EQ(out.skips[0].reason, SkipReason::folder_unreadable);
  EXPECT_EQ(out.skips[0].detail, moves::os_error(ENOENT));
}

// Listings, file status and moves all go through the pass's disk, so a
// refusal of the system can be put in their way.
TEST_F(EngineTest, ListingsStatusAndMovesGoThroughThePassDisk) {
  // Each override returns the injected errno while it is nonzero, and otherwise calls through to
  // RealDisk.
  struct Disk : moves::RealDisk {
    int list_error = 0, lstat_error = 0, rename_error = 0;
    int list(const char* dir, const std::function<void(std::string_view, const struct stat&)>& each) override {
      return list_error ? list_error : RealDisk::list(dir, each);
    }
    int list_names(const char* dir, const std::function<void(std::string_view, unsigned char)>& each) override {
      return list_error ? list_error : RealDisk::list_names(dir, each);
    }
    int lstat(const char* path, struct stat* st) override { return lstat_error ? lstat_error : RealDisk::lstat(path, st); }
    int fstatat(int dir, const char* name, struct stat* st, int flags) override {
      // Only no-follow lookups fail, so this matches lstat_error.
      return lstat_error && (flags & AT_SYMLINK_NOFOLLOW) ? lstat_error : RealDisk::fstatat(dir, name, st, flags);
    }
    int rename_noreplace(const char* from, const char* to) override {
      return rename_error ? rename_error : RealDisk::rename_noreplace(from, to);
    }
    int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override {
      return rename_error ? rename_error : RealDisk::renameat_noreplace(from_dir, from, to_dir, to);
    }
  } disk;
  ctx.disk = &disk;
  file("a.txt");
  const Rule r = mover((tmp / "dest").string());
  const struct {
    int err;
    SkipReason reason;
  } refusals[] = {{EPERM, SkipReason::folder_privacy_refused}, {EIO, SkipReason::folder_unreadable}};
  for (const auto& c : refusals) {
    disk.list_error = c.err;
    const PassResult out = pass(r);
    EXPECT_TRUE(out.moves.empty());
    ASSERT_EQ(out.skips.size(), 1u);
    EXPECT_EQ(out.skips[0].what, watch.string());
    EXPECT_EQ(out.skips[0].reason, c.reason);
    EXPECT_EQ(out.skips[0].detail, moves::os_error(c.err));
  }
  disk.list_error = 0;
  disk.lstat_error = EIO;  // the file is looked at again before it is acted on
  // When the second look at the file fails, the file is passed over quietly, with no move and no
  // skip.
  EXPECT_TRUE(pass(r).moves.empty() && pass(r).skips.empty());
  disk.lstat_error = 0;
  // EACCES from the rename is reported as source_locked, and the file stays where it was.
  disk.rename_error = EACCES;
  const PassResult locked = pass(r);
  ASSERT_EQ(locked.skips.size(), 1u);
  EXPECT_EQ(locked.skips[0].reason, SkipReason::source_locked);
  EXPECT_TRUE(fs::exists(watch / "a.txt"));
  disk.rename_error = 0;
  // Once every error is cleared, the same rule moves the file.
  EXPECT_EQ(pass(r).moves.size(), 1u);
  EXPECT_TRUE(fs::exists(tmp / "dest" / "a.txt"));
}

// Files move through the folders as the pass opened them. Someone who moves
// the destination or the watch folder while the pass runs takes the files
// already moved along, and the later ones follow: every entry names where its
// file is now, and each file is there.
TEST_F(EngineTest, EntriesFollowAFolderMovedDuringThePass) {
  // Counts renames and runs the hook just before the second one, so one file has already moved and
  // two are still to go.
  struct Disk : moves::RealDisk {
    std::function<void()> before_second_move;
    int moves = 0;
    int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override {
      if (++moves == 2 && before_second_move) before_second_move();
      return RealDisk::renameat_noreplace(from_dir, from, to_dir, to);
    }
  } disk;
  ctx.disk = &disk;
  const fs::path dest = tmp / "dest", dest_now = tmp / "dest moved", watch_now = tmp / "watch moved";
  const struct {
    const char* what;
    fs::path from, to;
  } cases[] = {{"the destination", dest, dest_now}, {"the watch folder", watch, watch_now}};
  for (const auto& c : cases) {
    disk.moves = 0;
    fs::remove_all(dest);
    fs::remove_all(dest_now);
    fs::remove_all(watch_now);
    fs::create_directories(watch);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) file(n);
    // The folder is renamed between the first and second file moves.
    disk.before_second_move = [&] { fs::rename(c.from, c.to); };
    const PassResult out = pass(mover(dest.string()));
    ASSERT_EQ(out.moves.size(), 3u) << c.what;
    // Only the folder that was renamed changes in the expected paths; the other keeps its name.
    const fs::path from_folder = c.from == watch ? watch_now : watch, to_folder = c.from == dest ? dest_now : dest;
    for (const UndoEntry& e : out.moves) {
      EXPECT_EQ(fs::path(e.from).parent_path(), from_folder) << c.what;
      EXPECT_EQ(fs::path(e.to).parent_path(), to_folder) << c.what;
      EXPECT_TRUE(fs::exists(e.to)) << c.what << ": " << e.to;
    }
    // The watch folder gets its usual name back so the fixture's path stays valid.
    if (c.from == watch) fs::rename(watch_now, watch);
  }
}

// One clock for a pass: the staging day folder and the dates of destinations
// are those of the pass's own time, the one its entries carry, never a second
// look at the system clock (which may already be past midnight).
TEST_F(EngineTest, DatesComeFromThePassTime) {
  // TZ is set to UTC so that the epoch second below falls on the stated calendar day whatever the
  // host's zone is.
  testing::EnvVar tz("TZ", "UTC0");
  ctx.now = Clock::time_point(seconds(1'583'020'799));  // 2020-02-29 23:59:59
  file("old.dmg");
  file("bill.pdf");
  // Only old.dmg matches. StageDelete moves it into a folder under staging_root named after the
  // pass's day.
  const PassResult staged = pass(make_rule({watch.string()}, RuleAction::StageDelete{}, {.extensions = {"dmg"}}));
  ASSERT_EQ(staged.moves.size(), 1u);
  EXPECT_EQ(staged.moves[0].to, (ctx.staging_root / "2020-02-29" / "old.dmg").string());
  // The entry's ts is the pass time in seconds.
  EXPECT_EQ(staged.moves[0].ts, 1'583'020'799);
  EXPECT_TRUE(fs::exists(ctx.staging_root / "2020-02-29" / "old.dmg"));

  // bill.pdf is still in the watch folder. Its {year} and {month} come from the pass time as well,
  // giving 2020/02.
  const PassResult moved = pass(mover((tmp / "sorted/{year}/{month}").string()));
  ASSERT_EQ(moved.moves.size(), 1u);
  EXPECT_EQ(moved.moves[0].to, (tmp / "sorted/2020/02/bill.pdf").string());
}

// ---- which files a pass takes ---------------------------------------------------

// A pass turns young files down before it looks at their names, by their
// times alone; that must agree with the age in whole seconds to the
// nanosecond.
TEST_F(EngineTest, AgeInDaysDecidesToTheNanosecond) {
  // Sets the time with nanosecond precision by splitting it into floored seconds and the
  // nanosecond remainder. For example, 86400 s - 1 ns before now leaves an age of 86399.999999999
  // s, which is less than a day.
  const auto at = [&](const std::string& name, std::chrono::nanoseconds before_now) {
    const fs::path p = watch / name;
    testing::write_file(p, name);
    const auto when = ctx.now.time_since_epoch() - before_now;
    const auto s = std::chrono::floor<seconds>(when);
    const struct timespec times[2] = {{s.count(), (when - s).count()}, {s.count(), (when - s).count()}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  using std::chrono::nanoseconds;
  at("exactly-one-day", seconds(86400));
  at("one-ns-short", seconds(86400) - nanoseconds(1));
  at("a-second-short", seconds(86399));
  at("long-ago", seconds(86400 * 4000));
  at("in-the-future", -seconds(86400 * 400));
  at("now", nanoseconds(0));
  // Of the six files, only exactly-one-day and long-ago are at least 86400 s old. The four others
  // stay.
  const PassResult one_day = pass(mover((tmp / "old").string(), {.older_than_days = 1}));
  EXPECT_EQ(names_in(tmp / "old"), (std::vector<std::string>{"exactly-one-day", "long-ago"}));
  EXPECT_EQ(one_day.moves.size(), 2u);
  // UINT64_MAX days never matches, even for the oldest file.
  EXPECT_TRUE(pass(mover((tmp / "never").string(), {.older_than_days = UINT64_MAX})).moves.empty());
  // With zero days, all four files that are left move, including the one from the future and the
  // one stamped now.
  EXPECT_EQ(pass(mover((tmp / "any").string(), {.older_than_days = 0})).moves.size(), 4u);
}

// Directories, symlinks, names that are not UTF-8, hidden files, .crdownload downloads and ignored
// paths are all passed over without a skip.
TEST_F(EngineTest, PassesOverWhatIsNotAPlainVisibleFile) {
  fs::create_directories(watch / "sub");
  file("target.txt", seconds(3600), tmp.path());
  fs::create_symlink(tmp / "target.txt", watch / "link.txt");
  file("bad\xff.txt");
  file(".hidden.txt");
  file("download.crdownload");
  file("Pinned.TXT");
  // The ignore set holds full paths in lower case, so Pinned.TXT is found by lowering its path.
  ctx.ignore = {unicode::to_lower((watch / "pinned.txt").string())};
  const PassResult out = pass(mover("{watch}/Sorted"));
  EXPECT_TRUE(out.moves.empty());
  EXPECT_TRUE(out.skips.empty());
  EXPECT_EQ(names_in(watch), (std::vector<std::string>{".hidden.txt", "Pinned.TXT", "bad\xff.txt",
                                                       "download.crdownload", "link.txt", "sub"}));
}

// young.txt (29 s old) is due at now + 1 s and future.txt at now + 30 s. The wake is the earliest
// due time among the files the rule claims.
TEST_F(EngineTest, SettlingFilesWaitAndSetTheWake) {
  ctx.settle_seconds = 30;
  const Conditions txt{.extensions = {"txt"}};
  file("young.txt", seconds(29));
  file("young.dat", seconds(1));  // not claimed: leaves the wake alone
  file("future.txt", -seconds(86400LL * 365 * 5));
  file("old.txt", seconds(31));
  const PassResult out = pass(mover("{watch}/Sorted", txt));
  ASSERT_EQ(out.moves.size(), 1u);
  EXPECT_EQ(out.moves[0].from, (watch / "old.txt").string());
  ASSERT_TRUE(out.wake);
  // now - 29 s + 30 s = now + 1 s.
  EXPECT_EQ(*out.wake, ctx.now - seconds(29) + seconds(30));
  EXPECT_TRUE(fs::exists(watch / "young.txt") && fs::exists(watch / "future.txt"));

  // The file from the future is due no later than the settle time from now.
  fs::remove(watch / "young.txt");
  // With only the future file left, the wake is its capped due time, now + 30 s.
  EXPECT_EQ(pass(mover("{watch}/Sorted", txt)).wake, ctx.now + seconds(30));

  // A settle time too large to add leaves the file for later without a due time.
  ctx.settle_seconds = std::numeric_limits<uint64_t>::max();
  // The file stays, and no wake is set, because no due time can be computed.
  const PassResult huge = pass(mover("{watch}/Sorted", txt));
  EXPECT_TRUE(huge.moves.empty());
  EXPECT_FALSE(huge.wake);
}

// Ignored, hidden, .crdownload and wrongly typed files set no wake in either mode. This holds even
// though "crdownload" is a listed extension.
TEST_F(EngineTest, FilesLeftAloneNeverTouchTheWake) {
  ctx.settle_seconds = 30;
  file("Pinned.txt", seconds(5));
  file(".hidden.txt", seconds(5));
  file("get.crdownload", seconds(5));
  file("young.dat", seconds(5));  // the rule wants txt and pdf only
  ctx.ignore = {unicode::to_lower((watch / "Pinned.txt").string())};
  const Conditions c{.extensions = {"txt", "pdf", "crdownload"}, .pdf_text = true, .pdf_words = {"Invoice"}};
  for (bool preview : {false, true}) {
    ctx.preview = preview;
    const PassResult quiet = pass(mover("{watch}/Sorted", c));
    EXPECT_TRUE(quiet.moves.empty() && quiet.skips.empty() && !quiet.wake);
  }
  // A young PDF whose words would decide waits like any other claimed file,
  // unread: even an unreadable one gives no skip until it is due.
  testing::write_file(watch / "broken.pdf", "%PDF-1.4 not really");
  set_mtime(watch / "broken.pdf", ctx.now - seconds(5));
  ctx.preview = true;
  const PassResult waiting = pass(mover("{watch}/Sorted", c));
  EXPECT_TRUE(waiting.moves.empty() && waiting.skips.empty());
  // A file 5 s old with a settle time of 30 s is due at now + 25 s.
  EXPECT_EQ(waiting.wake, ctx.now + seconds(25));
}

// ---- moving -----------------------------------------------------------------------

TEST_F(EngineTest, MoveFillsTheRecordAndNeverReplaces) {
  // Report.pdf goes to Documents and photo.JPG to Images. An existing Report.pdf there forces the
  // name "Report (1).pdf".
  file("Report.pdf");
  file("photo.JPG");
  testing::write_file(watch / "Sorted" / "Documents" / "Report.pdf", "older");
  const PassResult out = pass(mover("{watch}/Sorted/{category}"));
  ASSERT_EQ(out.moves.size(), 2u);
  ASSERT_TRUE(out.skips.empty());
  std::map<std::string, UndoEntry> by_from;
  for (const UndoEntry& u : out.moves) by_from[fs::path(u.from).filename().string()] = u;
  const UndoEntry& report = by_from["Report.pdf"];
  EXPECT_EQ(report.to, (watch / "Sorted" / "Documents" / "Report (1).pdf").string());
  EXPECT_EQ(report.kind, "moved");
  EXPECT_EQ(report.rule, "My rule");
  // ts is run_seconds of the pass time, and the id starts with that number followed by a dash.
  EXPECT_EQ(report.ts, static_cast<int64_t>(engine::run_seconds(ctx.now)));
  EXPECT_TRUE(report.id.starts_with(std::to_string(report.ts) + "-"));
  // A plain move leaves run and why empty and all three flags false.
  EXPECT_TRUE(report.run.empty() && report.why.empty() && !report.undone && !report.redone && !report.purged);
  EXPECT_EQ(by_from["photo.JPG"].to, (watch / "Sorted" / "Images" / "photo.JPG").string());
  EXPECT_EQ(testing::read_file(watch / "Sorted" / "Documents" / "Report.pdf"), "older");
  EXPECT_EQ(testing::read_file(watch / "Sorted" / "Documents" / "Report (1).pdf"), "Report.pdf");
  // Two files of one pass: same run seconds, consecutive numbers.
  const auto seq = [](const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); };
  EXPECT_EQ(seq(out.moves[1].id), seq(out.moves[0].id) + 1);
}

// Every spelling that leads back to the watch folder, including through a symlink, makes the rule
// do nothing, without a skip.
TEST_F(EngineTest, DestinationThatIsTheWatchFolderDoesNothing) {
  fs::create_directories(watch / "sub");
  fs::create_symlink(watch, tmp / "link-to-watch");
  const std::string cases[] = {
      "{watch}",
      watch.string() + "/",
      watch.string() + "/.",
      watch.string() + "/sub/..",
      (tmp / "link-to-watch").string(),
  };
  file("a.txt");
  for (const std::string& dest : cases) {
    const PassResult out = pass(mover(dest));
    EXPECT_TRUE(out.moves.empty() && out.skips.empty()) << dest;
    EXPECT_TRUE(fs::exists(watch / "a.txt")) << dest;
  }
  EXPECT_EQ(names_in(watch), (std::vector<std::string>{"a.txt", "sub"}));
}

// A relative destination is refused in both modes. The skip names the file by its bare name.
TEST_F(EngineTest, RelativeDestinationIsRefused) {
  file("a.txt");
  for (bool preview : {false, true}) {
    ctx.preview = preview;
    const PassResult out = pass(mover("Sorted/{category}"));
    ASSERT_EQ(out.skips.size(), 1u);
    EXPECT_EQ(out.skips[0].reason, SkipReason::destination_unwritable);
    EXPECT_EQ(out.skips[0].what, "a.txt");
    EXPECT_TRUE(out.moves.empty());
  }
  // Nothing is created under the working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "Sorted"));
  EXPECT_TRUE(fs::exists(watch / "a.txt"));
}

// A plain file in the middle of the destination path gives ENOTDIR as a destination_unwritable
// skip.
TEST_F(EngineTest, FailedMoveBecomesASkip) {
  file("a.txt");
  testing::write_file(tmp / "blocker", "a file where a folder should be");
  const PassResult out = pass(mover((tmp / "blocker" / "sub").string()));
  ASSERT_EQ(out.skips.size(), 1u);
  EXPECT_EQ(out.skips[0].reason, SkipReason::destination_unwritable);
  EXPECT_EQ(out.skips[0].detail, moves::os_error(ENOTDIR));
  EXPECT_TRUE(out.moves.empty());
  EXPECT_TRUE(fs::exists(watch / "a.txt"));
}

// A 250-character folder name makes the full target too long. The skip's detail holds the full
// target path, and the source stays.
TEST_F(EngineTest, DoMoveChecksLengthAndFreeNames) {
  const fs::path src = file("a.txt");
  const fs::path deep = tmp / std::string(250, 'd');
  MoveTarget too_long = engine::do_move(src, deep, "a.txt");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().reason, SkipReason::path_too_long);
  EXPECT_EQ(too_long.error().detail, (deep / "a.txt").string());
  EXPECT_TRUE(fs::exists(src));

  const fs::path full = tmp / "full";
  testing::write_file(full / "a.txt", "taken");
  // With a.txt and a (1).txt through a (999).txt all taken, collision_safe_dest finds no free
  // name. do_move then fails with move_failed and replaces nothing.
  for (int n = 1; n <= 999; ++n) testing::write_file(full / ("a (" + std::to_string(n) + ").txt"), "taken");
  EXPECT_FALSE(engine::collision_safe_dest(full, "a.txt"));
  MoveTarget none = engine::do_move(src, full, "a.txt");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().reason, SkipReason::move_failed);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(testing::read_file(full / "a.txt"), "taken");

  // A relative folder is refused before any move is tried.
  MoveTarget relative = engine::do_move(src, "Sorted", "a.txt");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().reason, SkipReason::destination_unwritable);

  // Missing folders on the way are created, and the target is returned.
  MoveTarget ok = engine::do_move(src, tmp / "new" / "deeper", "a.txt");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.target(), tmp / "new" / "deeper" / "a.txt");
  EXPECT_FALSE(fs::exists(src));
}

// A pass renames a file under its own name first and looks for a free name
// only when that one is taken: on the same file system and on another (where
// the copy must go straight to the free name), and a dangling link under the
// name is never replaced.
TEST_F(EngineTest, AMoveTakesTheFreeNameOnlyWhenItsOwnIsTaken) {
  // /dev/shm is used as a second file system only when its device differs from tmp's. Otherwise it
  // is removed, and only the same-file-system case runs.
  std::string shm_tmpl = "/dev/shm/drawlyne-test-XXXXXX";
  std::optional<fs::path> other_fs;
  struct stat a, b;
  if (::mkdtemp(shm_tmpl.data()) != nullptr) {
    if (::stat(shm_tmpl.c_str(), &a) == 0 && ::stat(tmp.path().c_str(), &b) == 0 && a.st_dev != b.st_dev)
      other_fs = shm_tmpl;
    else
      fs::remove_all(shm_tmpl);
  }
  std::vector<fs::path> dests = {tmp / "same"};
  if (other_fs) dests.push_back(*other_fs / "other");
  for (const fs::path& dest : dests) {
    // a.txt is taken in the destination before each pass. file() then puts a.txt and b.txt back
    // into the watch folder for each case.
    testing::write_file(dest / "a.txt", "taken");
    file("a.txt");
    file("b.txt");
    const PassResult out = pass(mover(dest.string()));
    ASSERT_EQ(out.moves.size(), 2u) << dest;
    EXPECT_TRUE(out.skips.empty()) << dest;
    std::map<std::string, std::string> to_of;
    for (const UndoEntry& e : out.moves) to_of[fs::path(e.from).filename().string()] = e.to;
    EXPECT_EQ(to_of["a.txt"], (dest / "a (1).txt").string());
    EXPECT_EQ(to_of["b.txt"], (dest / "b.txt").string());
    EXPECT_EQ(testing::read_file(dest / "a.txt"), "taken");
    EXPECT_EQ(testing::read_file(dest / "a (1).txt"), "a.txt");
    // The exact listing also shows that no temporary names are left behind.
    EXPECT_EQ(names_in(dest), (std::vector<std::string>{"a (1).txt", "a.txt", "b.txt"}));
  }
  if (other_fs) fs::remove_all(*other_fs);

  // A dangling link already named c.txt makes the move fail, and both the link and the source
  // stay.
  const fs::path dangling = tmp / "dangling";
  fs::create_directories(dangling);
  fs::create_symlink(tmp / "nowhere", dangling / "c.txt");
  file("c.txt");
  const PassResult refused = pass(mover(dangling.string()));
  EXPECT_TRUE(refused.moves.empty());
  ASSERT_EQ(refused.skips.size(), 1u);
  EXPECT_EQ(refused.skips[0].reason, SkipReason::move_failed);
  EXPECT_TRUE(fs::exists(watch / "c.txt"));
  EXPECT_TRUE(fs::is_symlink(dangling / "c.txt"));
}

// A symlink to an existing file takes its name, so the next free name is "a (1).txt".
TEST_F(EngineTest, CollisionSafeDestFollowsLinks) {
  testing::write_file(tmp / "d" / "real.txt", "x");
  fs::create_symlink(tmp / "d" / "real.txt", tmp / "d" / "a.txt");
  EXPECT_EQ(engine::collision_safe_dest(tmp / "d", "a.txt"), tmp / "d" / "a (1).txt");
  EXPECT_EQ(engine::collision_safe_dest(tmp / "d", "b.txt"), tmp / "d" / "b.txt");
}

// ---- renaming ---------------------------------------------------------------------

TEST_F(EngineTest, RenameAndItsPreview) {
  // same.txt is excluded. The preview gives would_rename and touches nothing.
  file("README");
  file("same.txt");
  const Rule old = make_rule({watch.string()}, RuleAction::Rename{"{name}-old"}, {.exclude_patterns = {"same*"}});
  ctx.preview = true;
  PassResult seen = pass(old);
  ASSERT_EQ(seen.moves.size(), 1u);
  EXPECT_EQ(seen.moves[0].kind, "would_rename");
  EXPECT_EQ(seen.moves[0].to, (watch / "README-old").string());
  EXPECT_TRUE(fs::exists(watch / "README"));

  ctx.preview = false;
  PassResult done = pass(old);
  ASSERT_EQ(done.moves.size(), 1u);
  EXPECT_EQ(done.moves[0].kind, "renamed");
  EXPECT_TRUE(fs::exists(watch / "README-old"));

  // A pattern that gives the current name makes no entry.
  EXPECT_TRUE(pass(make_rule({watch.string()}, RuleAction::Rename{"{name}"})).moves.empty());
}

// Each case runs one pass and then three more, which must find nothing to do, with the same number
// of names as at the start.
TEST_F(EngineTest, RenamePassesComeToRest) {
  struct Case {
    const char* pattern;
    std::vector<std::string> files;
    size_t first_pass;
  } cases[] = {
      {"{date} {name}", {"Report.pdf", "notes"}, 2},
      {"{date} {name}", {"2020-01-01 Report.pdf"}, 0},  // dated on an earlier day: not dated again
      {"Invoice", {"a.pdf", "b.pdf", "c.pdf"}, 3},      // one fixed name: numbered once, never swapped
      {"Invoice", {"Invoice.pdf", "Invoice (1).pdf", "Invoice (2).pdf"}, 0},
      {"{name}.bak", {"README"}, 1},
      {"{name}", {"Report.PDF"}, 1},  // the extension is lowered once
  };
  for (const Case& c : cases) {
    fs::remove_all(watch);
    fs::create_directories(watch);
    for (const std::string& f : c.files) file(f);
    const Rule r = make_rule({watch.string()}, RuleAction::Rename{c.pattern});
    EXPECT_EQ(pass(r).moves.size(), c.first_pass) << c.pattern;
    const std::vector<std::string> after_first = names_in(watch);
    for (int i = 0; i < 3; ++i) {
      const PassResult again = pass(r);
      EXPECT_TRUE(again.moves.empty() && again.skips.empty()) << c.pattern << " pass " << i + 2;
    }
    EXPECT_EQ(names_in(watch), after_first) << c.pattern;
    EXPECT_EQ(after_first.size(), c.files.size());
  }
}

TEST_F(EngineTest, RenameOntoATakenNameIsNumbered) {
  file("scan.pdf");
  file("Invoice.pdf");
  testing::write_file(watch / "Invoice (1).pdf", "keep");
  fs::create_directories(watch / "Invoice (2).pdf");  // a folder takes the name too
  const Rule r = make_rule({watch.string()}, RuleAction::Rename{"Invoice"}, {.name_patterns = {"scan*"}});
  const PassResult out = pass(r);
  ASSERT_EQ(out.moves.size(), 1u);
  EXPECT_EQ(out.moves[0].to, (watch / "Invoice (3).pdf").string());
  EXPECT_EQ(testing::read_file(watch / "Invoice (1).pdf"), "keep");
}

TEST_F(EngineTest, AnotherLinkToTheFileStillTakesItsName) {
  // Only where letter case is ignored is another spelling the file itself;
  // a second link under that spelling is a name of its own.
  file("Report.PDF");
  // On a case-sensitive file system, Report.pdf is a second hard link with its own name, so
  // renaming Report.PDF to Report.pdf must take "Report (1).pdf".
  fs::create_hard_link(watch / "Report.PDF", watch / "Report.pdf");
  const Rule r = make_rule({watch.string()}, RuleAction::Rename{"{name}"}, {.name_patterns = {"*.PDF"}});
  const PassResult out = pass(r);
  EXPECT_TRUE(out.skips.empty());
  ASSERT_EQ(out.moves.size(), 1u);
  EXPECT_EQ(out.moves[0].to, (watch / "Report (1).pdf").string());
  EXPECT_EQ(names_in(watch), (std::vector<std::string>{"Report (1).pdf", "Report.pdf"}));
}

// ---- staging ----------------------------------------------------------------------

TEST_F(EngineTest, StagingAndItsPreview) {
  // The preview gives would_stage without creating staging_root. The real run gives staged, in the
  // folder named by today().iso().
  file("old.dmg");
  const Rule r = make_rule({watch.string()}, RuleAction::StageDelete{});
  const fs::path day = ctx.staging_root / engine::today().iso();
  ctx.preview = true;
  const PassResult seen = pass(r);
  ASSERT_EQ(seen.moves.size(), 1u);
  EXPECT_EQ(seen.moves[0].kind, "would_stage");
  EXPECT_EQ(seen.moves[0].to, (day / "old.dmg").string());
  EXPECT_FALSE(fs::exists(ctx.staging_root));

  ctx.preview = false;
  const PassResult done = pass(r);
  ASSERT_EQ(done.moves.size(), 1u);
  EXPECT_EQ(done.moves[0].kind, "staged");
  EXPECT_TRUE(fs::exists(day / "old.dmg"));
}

// ---- several rules in one pass ----------------------------------------------------

TEST_F(EngineTest, RulesOfOnePassSeeEachOthersWork) {
  file("a.txt");
  file("b.txt");
  fs::create_symlink(watch, tmp / "alias");
  const Rule first = mover((tmp / "out1").string(), {.name_patterns = {"a*"}});
  Rule second = mover((tmp / "out2").string());
  second.watches = {(tmp / "alias").string()};  // the same folder by another name
  // run_rule is called directly so that both rules see the same listings.
  PassResult all = engine::run_rule(first, ctx);
  all.absorb(engine::run_rule(second, ctx));
  EXPECT_TRUE(all.skips.empty());
  ASSERT_EQ(all.moves.size(), 2u);
  EXPECT_EQ(all.moves[1].from, (tmp / "alias" / "b.txt").string());
  EXPECT_TRUE(fs::exists(tmp / "out1" / "a.txt") && fs::exists(tmp / "out2" / "b.txt"));
}

// A preview moves nothing, so each count shows which files the listing held at that moment.
TEST_F(EngineTest, AListingIsNotUsedOnceItsFolderHasChanged) {
  ctx.preview = true;
  const Rule r = mover((tmp / "out").string());
  file("a.txt");
  EXPECT_EQ(engine::run_rule(r, ctx).moves.size(), 1u);
  file("b.txt");  // a context used again: the folder has changed since
  EXPECT_EQ(engine::run_rule(r, ctx).moves.size(), 2u);
  fs::remove(watch / "a.txt");
  ctx.now += seconds(1);
  // After a.txt is removed and the pass time moves on by a second, only b.txt is listed.
  EXPECT_EQ(engine::run_rule(r, ctx).moves.size(), 1u);
}

TEST(EngineListings, AFolderChangedJustBeforeItsListingIsNotKept) {
  // Its times could change again within the same tick of the file system's
  // clock and show nothing: the next rule reads it afresh.
  const int64_t s = 1'700'000'000;
  const Clock::time_point at = Clock::time_point(seconds(s)) + std::chrono::milliseconds(500);
  engine::Listings kept;
  const auto listing = std::make_shared<const engine::Listing>();
  struct Case {
    struct timespec changed;
    bool kept;
  } cases[] = {
      // Stamps in whole seconds may be up to two seconds behind the change.
      {{s, 0}, false},
      {{s - 1, 0}, false},
      {{s - 2, 0}, true},
      {{s - 60, 0}, true},
      // Stamps with fractions lag the change by one tick at most.
      {{s, 450'000'000}, false},
      {{s, 1}, true},
      {{s - 1, 999'999'999}, true},
  };
  ino_t ino = 10;
  for (const Case& c : cases) {
    // The fields are set in order as 1, the inode, mtime, ctime and pass 7. Each case gets a new
    // inode so it stands for a different folder.
    const engine::Listings::Stamp stamp{1, ++ino, c.changed, c.changed, 7};
    kept.keep(stamp, listing, at);
    EXPECT_EQ(kept.find(stamp) != nullptr, c.kept) << c.changed.tv_sec - s << "s " << c.changed.tv_nsec << "ns";
  }
  // A recent status change alone (a chmod, a link count) is as good as a change.
  const engine::Listings::Stamp chmodded{1, 99, {s - 60, 0}, {s, 450'000'000}, 7};
  kept.keep(chmodded, listing, at);
  EXPECT_EQ(kept.find(chmodded), nullptr);

  // A kept listing serves only its own pass and the folder as it stood.
  engine::Listings::Stamp old_enough{1, 5, {s - 60, 0}, {s - 60, 0}, 7};
  kept.keep(old_enough, listing, at);
  ASSERT_EQ(kept.find(old_enough), listing);
  for (auto change : {&engine::Listings::Stamp::mtime, &engine::Listings::Stamp::ctime}) {
    engine::Listings::Stamp changed = old_enough;
    (changed.*change).tv_nsec = 1;
    EXPECT_EQ(kept.find(changed), nullptr);
  }
  engine::Listings::Stamp next_pass = old_enough;
  next_pass.pass = 8;
  EXPECT_EQ(kept.find(next_pass), nullptr);
}

TEST_F(EngineTest, AFileChangedSinceTheSharedListingIsSeenAsItIsNow) {
  ctx.settle_seconds = 30;
  file("a.txt");
  // Let the folder's own times grow old enough for its listing to be shared.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ctx.now = whole_seconds(Clock::now());
  set_mtime(watch / "a.txt", ctx.now - seconds(3600));
  PassContext shared = ctx;
  // The rule matches no name, but it lists the folder and leaves the listing in the shared
  // context.
  const PassResult first = engine::run_rule(mover((tmp / "out1").string(), {.name_patterns = {"zzz*"}}), shared);
  EXPECT_TRUE(first.moves.empty());
  // Written again in place: the folder's times stay as they were.
  testing::write_file(watch / "a.txt", "new content");
  set_mtime(watch / "a.txt", ctx.now - seconds(5));
  // The second rule uses the kept listing but looks at the file again. It finds the file 5 s old,
  // so it waits, and the wake is now + 25 s.
  const PassResult second = engine::run_rule(mover((tmp / "out2").string()), shared);
  EXPECT_TRUE(second.moves.empty());
  EXPECT_EQ(second.wake, ctx.now + seconds(25));
  EXPECT_TRUE(fs::exists(watch / "a.txt"));
}

// ---- PDF words ---------------------------------------------------------------------

TEST_F(EngineTest, PdfWordsDecideAndFailuresShowOnlyInPreviews) {
  // The words are compared without regard to case, and why holds the rule's own word "Invoice".
  // The broken PDF is a skip only in the preview; the real pass leaves it without a skip.
  testing::write_file(watch / "scan.pdf", testpdf::make_pdf({{{"INVOICE No. 17", "Total 12.50 EUR"}}}));
  testing::write_file(watch / "broken.pdf", "%PDF-1.4 not really");
  testing::write_file(watch / "other.pdf", testpdf::make_pdf({{{"Holiday plans"}}}));
  for (const char* n : {"scan.pdf", "broken.pdf", "other.pdf"}) set_mtime(watch / n, ctx.now - seconds(60));
  const Rule r = mover((tmp / "money").string(), {.pdf_text = true, .pdf_words = {"receipt", "Invoice"}});

  ctx.preview = true;
  const PassResult seen = pass(r);
  ASSERT_EQ(seen.moves.size(), 1u);
  EXPECT_EQ(seen.moves[0].why, "Invoice");
  ASSERT_EQ(seen.skips.size(), 1u);
  EXPECT_EQ(seen.skips[0].what, "broken.pdf");
  EXPECT_EQ(seen.skips[0].reason, SkipReason::pdf_unreadable);

  ctx.preview = false;
  const PassResult done = pass(r);
  ASSERT_EQ(done.moves.size(), 1u);
  EXPECT_EQ(done.moves[0].why, "Invoice");
  EXPECT_TRUE(done.skips.empty());
  EXPECT_EQ(names_in(watch), (std::vector<std::string>{"broken.pdf", "other.pdf"}));
}

// ---- folder grants -----------------------------------------------------------------

TEST_F(EngineTest, UngrantedFoldersAreOneSkipEach) {
  // When a rule's destination is not covered, the rule gives one folder_not_granted skip naming
  // the destination. Nothing is moved, and the destination is not created.
  for (const char* d : {"w1", "w2", "w3"}) file("a.txt", seconds(60), tmp / d);
  const fs::path dest = tmp / "locked-dest";
  Rule r = make_rule({(tmp / "w1").string(), " ", (tmp / "w2").string(), (tmp / "w3").string()},
                     RuleAction::MoveTo{dest.string()});
  // The second list of the Coverage holds the folders it covers. The first list is left empty.
  const Coverage only_watches({}, {tmp / "w1", tmp / "w2", tmp / "w3"});
  const PassResult out = grants::run_rule_granted(r, ctx, only_watches);
  EXPECT_TRUE(out.moves.empty());
  ASSERT_EQ(out.skips.size(), 1u);
  EXPECT_EQ(out.skips[0].reason, SkipReason::folder_not_granted);
  EXPECT_EQ(out.skips[0].what, dest.string());
  EXPECT_FALSE(fs::exists(dest));

  // Entries whose folders are all covered still run, and their skips come first.
  const Coverage some({}, {tmp / "w1", dest});
  r.watches.push_back((tmp / "gone").string());
  const PassResult part = grants::run_rule_granted(r, ctx, some);
  ASSERT_EQ(part.moves.size(), 1u);
  EXPECT_EQ(part.moves[0].from, (tmp / "w1" / "a.txt").string());
  ASSERT_EQ(part.skips.size(), 3u);
  EXPECT_EQ(part.skips[0].what, (tmp / "w2").string());
  EXPECT_EQ(part.skips[1].what, (tmp / "w3").string());
  EXPECT_EQ(part.skips[2].what, (tmp / "gone").string());

  // A rule with a blank destination gives nothing, granted or not.
  const PassResult unconfigured = grants::run_rule_granted(mover(""), ctx, only_watches);
  EXPECT_TRUE(unconfigured.skips.empty() && unconfigured.moves.empty());
}

// ---- what moves cut short left behind ------------------------------------------

// A pass over a folder puts back a source that a killed move had hidden there,
// and one that moves into a folder clears the copies that killed moves left in
// it; a preview touches neither.
TEST_F(EngineTest, APassClearsWhatKilledMovesLeftInItsFolders) {
  // The child exits at once and is waited for, so its pid belongs to a process that has ended.
  // Leftover names that carry it come from a mover that is gone.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);  // a process that has ended
  const std::string dead = std::to_string(pid);
  const fs::path dest = tmp / "dest";
  // A hidden source is named "." + name + ".drawlyne-moving-" + pid + "-" + n, and a partial copy
  // uses "drawlyne-part" in the same way.
  const std::string hidden_source = ".film.mkv.drawlyne-moving-" + dead + "-1";
  const std::string stale_copy = ".old.pdf.drawlyne-part-" + dead + "-2";
  testing::write_file(watch / hidden_source, "the film");
  testing::write_file(dest / stale_copy, "half a copy");
  file("a.pdf");
  const Rule r = mover(dest.string(), Conditions{.extensions = {"pdf"}});

  // A preview leaves the hidden source and the partial copy in place.
  ctx.preview = true;
  (void)pass(r);
  EXPECT_EQ(names_in(watch), (std::vector<std::string>{hidden_source, "a.pdf"}));
  EXPECT_EQ(names_in(dest), std::vector<std::string>{stale_copy});

  ctx.preview = false;
  // The real pass gives film.mkv its name back even though the rule wants only PDFs. It removes
  // the partial copy and moves a.pdf.
  const PassResult done = pass(r);
  ASSERT_EQ(done.moves.size(), 1u);
  EXPECT_EQ(names_in(watch), std::vector<std::string>{"film.mkv"});
  EXPECT_EQ(testing::read_file(watch / "film.mkv"), "the film");
  EXPECT_EQ(names_in(dest), std::vector<std::string>{"a.pdf"});
}

}  // namespace
}  // namespace drawlyne
