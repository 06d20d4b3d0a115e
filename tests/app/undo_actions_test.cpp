// Undo, redo, purge and the staging list, on real folders.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "app/src/undo.h"
#include "support/log_window.h"
#include "support/temp_dir.h"

namespace drawlyne::undo {
namespace {

namespace fs = std::filesystem;
using moves::RealDisk;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A disk whose renames and removals can be replaced; the rest stay real.
struct FaultyDisk : RealDisk {
  std::function<int(const char*, const char*)> on_rename;
  std::function<int(const char*)> on_unlink;

  int rename_noreplace(const char* from, const char* to) override {
    return on_rename ? on_rename(from, to) : RealDisk::rename_noreplace(from, to);
  }
  int unlink(const char* path) override { return on_unlink ? on_unlink(path) : RealDisk::unlink(path); }
  int copy(int in, int out, uint64_t most, uint64_t* copied) override {
    if (on_copy) on_copy();
    return RealDisk::copy(in, out, most, copied);
  }
  std::function<void()> on_copy;

  // A rename from one folder to another reports another file system, so the
  // file travels by copy; renames inside a folder stay real.
  void force_across() {
    on_rename = [this](const char* from, const char* to) {
      if (fs::path(from).parent_path() == fs::path(to).parent_path()) return RealDisk::rename_noreplace(from, to);
      return EXDEV;
    };
  }
};

// One data folder with its logbook and staging folder, and a home folder.
class Scene {
 public:
  Scene() { i18n::set_choice("en"); }

  TempDir tmp;  // first: the paths below are made from it
  const fs::path data = tmp / "data";
  const fs::path log = data / "undo-log.jsonl";
  const fs::path day = data / "staging" / "2026-12-12";
  const fs::path home = tmp / "home";

  // A staged action: the file went from Downloads into today's staging folder.
  UndoEntry staged(const std::string& id, const std::string& name) const {
    return make(id, "staged", home / "Downloads" / name, day / name);
  }
  UndoEntry moved(const std::string& id, const std::string& name) const {
    return make(id, "moved", home / "Downloads" / name, home / "Documents" / name);
  }

  void write_log(const std::vector<UndoEntry>& entries) const { ASSERT_TRUE(append(log, entries).ok()); }

  // A logged move of "a.txt" into Documents, the file there with these bytes.
  UndoEntry logged_move(const std::string& bytes) const {
    const UndoEntry e = moved("1-1", "a.txt");
    write_file(e.to, bytes);
    write_log({e});
    return e;
  }

  UndoEntry entry(const std::string& id) const {
    const std::vector<UndoEntry> all = read_log(log);
    const UndoEntry* e = find_action(all, id);
    EXPECT_NE(e, nullptr) << id;
    return e ? *e : UndoEntry{};
  }

  // Every file, folder and link below the scene, with its bytes: what a
  // refusal must leave exactly as it was.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      const std::string rel = e.path().lexically_relative(tmp.path()).string();
      if (e.is_symlink())
        out[rel] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_directory())
        out[rel] = "<folder>";
      else
        out[rel] = read_file(e.path());
    }
    return out;
  }

 private:
  static UndoEntry make(const std::string& id, const std::string& kind, const fs::path& from, const fs::path& to) {
    UndoEntry e;
    e.id = id;
    e.ts = 1'765'500'000;
    e.rule = "Tidy";
    e.kind = kind;
    e.from = from.string();
    e.to = to.string();
    return e;
  }
};

std::string answer_of(const Result<std::string>& r) { return r.ok() ? "ok " + r.value() : r.error(); }

// ---- the state table -------------------------------------------------------------

TEST(UndoStates, EveryStateAgainstEveryOperation) {
  enum class Op { undo, redo, purge };
  enum class At { from, to, nowhere };
  struct Flags {
    bool undone, redone, purged;
  };
  const std::string not_undone = "that action has not been undone, so there is nothing to redo";
  const struct {
    const char* state;
    Flags before;
    At file_before;
    Op op;
    std::string answer;  // "from"/"to" for a path answer, a count for purge, else the refusal
    Flags after;
    At file_after;
  } cases[] = {
      {"done", {0, 0, 0}, At::to, Op::undo, "from", {1, 0, 0}, At::from},
      {"done", {0, 0, 0}, At::to, Op::redo, not_undone, {0, 0, 0}, At::to},
      {"done", {0, 0, 0}, At::to, Op::purge, "1", {0, 0, 1}, At::nowhere},
      {"undone", {1, 0, 0}, At::from, Op::undo, "already undone", {1, 0, 0}, At::from},
      {"undone", {1, 0, 0}, At::from, Op::redo, "to", {0, 1, 0}, At::to},
      {"undone", {1, 0, 0}, At::from, Op::purge, "0", {1, 0, 0}, At::from},
      {"redone", {0, 1, 0}, At::to, Op::undo, "from", {1, 1, 0}, At::from},
      {"redone", {0, 1, 0}, At::to, Op::redo, not_undone, {0, 1, 0}, At::to},
      {"redone", {0, 1, 0}, At::to, Op::purge, "1", {0, 1, 1}, At::nowhere},
      {"purged",
       {0, 0, 1},
       At::nowhere,
       Op::undo,
       "permanently deleted from staging; nothing to restore",
       {0, 0, 1},
       At::nowhere},
      {"purged", {0, 0, 1}, At::nowhere, Op::redo, not_undone, {0, 0, 1}, At::nowhere},
      {"purged", {0, 0, 1}, At::nowhere, Op::purge, "0", {0, 0, 1}, At::nowhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " / op " + std::to_string(static_cast<int>(c.op)));
    Scene s;
    UndoEntry e = s.staged("1-1", "old.zip");
    e.undone = c.before.undone;
    e.redone = c.before.redone;
    e.purged = c.before.purged;
    s.write_log({e});
    fs::create_directories(s.day);
    if (c.file_before != At::nowhere) write_file(c.file_before == At::from ? e.from : e.to, "zip bytes");
    const std::string log_before = read_file(s.log);

    std::string answer;
    if (c.op == Op::purge) {
      const Result<uint64_t> n = purge(s.log, {"1-1"});
      answer = n.ok() ? std::to_string(n.value()) : n.error();
    } else {
      const Result<std::string> r = c.op == Op::undo ? undo_entry(s.log, "1-1") : redo_entry(s.log, "1-1");
      answer = answer_of(r);
    }
    const std::string expected = c.answer == "from" ? "ok " + e.from : c.answer == "to" ? "ok " + e.to : c.answer;
    EXPECT_EQ(answer, expected);

    const UndoEntry after = s.entry("1-1");
    EXPECT_EQ(after.undone, c.after.undone);
    EXPECT_EQ(after.redone, c.after.redone);
    EXPECT_EQ(after.purged, c.after.purged);
    EXPECT_EQ(fs::exists(e.from), c.file_after == At::from);
    EXPECT_EQ(fs::exists(e.to), c.file_after == At::to);
    if (c.file_after != At::nowhere) {
      EXPECT_EQ(read_file(c.file_after == At::from ? e.from : e.to), "zip bytes");
    }
    EXPECT_TRUE(fs::is_directory(s.day));  // day folders are never removed
    const bool changed =
        c.after.undone != c.before.undone || c.after.redone != c.before.redone || c.after.purged != c.before.purged;
    if (!changed) {
      EXPECT_EQ(read_file(s.log), log_before);
    }
  }
}

// ---- refusals change nothing ---------------------------------------------------------

TEST(UndoRefusals, AnswerTheirTextAndTouchNothing) {
  const struct {
    const char* name;
    bool redo;
    std::function<void(Scene&, UndoEntry&)> arrange;  // the entry is logged after this
    std::string answer;
  } cases[] = {
      {"undo of an unknown id", false, [](Scene&, UndoEntry& e) { e.id = "1-10"; }, "no such action"},
      {"redo of an unknown id", true, [](Scene&, UndoEntry& e) { e.id = "1-10"; }, "no such action"},
      {"undo when the file has gone", false, [](Scene&, UndoEntry& e) { fs::remove(e.to); },
       "the file is no longer where this action put it"},
      {"undo onto an occupied place", false, [](Scene&, UndoEntry& e) { write_file(e.from, "someone else's"); },
       "the original location is occupied; not overwriting"},
      {"undo onto a dangling link", false,
       [](Scene&, UndoEntry& e) {
         fs::create_directories(fs::path(e.from).parent_path());
         fs::create_symlink("nowhere", e.from);
       },
       "the original location is occupied; not overwriting"},
      {"undo when the file is a dangling link", false,
       [](Scene&, UndoEntry& e) {
         fs::remove(e.to);
         fs::create_symlink("nowhere", e.to);
       },
       "the file is no longer where this action put it"},
      {"redo when the file has gone", true,
       [](Scene&, UndoEntry& e) {
         e.undone = true;
         fs::remove(e.to);
       },
       "the file is no longer where you put it back"},
      {"redo onto an occupied place", true,
       [](Scene&, UndoEntry& e) {
         e.undone = true;
         write_file(e.from, fs::exists(e.to) ? read_file(e.to) : "");
         fs::remove(e.to);
         write_file(e.to, "a newer file");
       },
       "something else is now in that place; not overwriting"},
      {"redo of an undone and purged entry", true,
       [](Scene&, UndoEntry& e) {
         e.undone = e.purged = true;
         fs::rename(e.to, e.from);
       },
       "permanently deleted from staging; nothing to redo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    UndoEntry e = s.staged("1-1", "a.pdf");
    write_file(e.to, "the staged file");
    fs::create_directories(fs::path(e.from).parent_path());
    c.arrange(s, e);
    s.write_log({s.moved("1-0", "b.pdf"), e});
    const auto tree = s.tree();

    const Result<std::string> r = c.redo ? redo_entry(s.log, "1-1") : undo_entry(s.log, "1-1");
    EXPECT_EQ(answer_of(r), c.answer);
    EXPECT_EQ(s.tree(), tree);  // every file's bytes and the logbook's
  }
}

TEST(UndoRefusals, LookupIsByExactIdAndTakesTheFirst) {
  Scene s;
  UndoEntry first = s.moved("7-1", "a.txt");
  UndoEntry second = s.moved("7-1", "b.txt");
  write_file(first.to, "a");
  write_file(second.to, "b");
  s.write_log({first, second});

  EXPECT_EQ(answer_of(undo_entry(s.log, "7-1 ")), "no such action");
  EXPECT_EQ(answer_of(undo_entry(s.log, "7-1")), "ok " + first.from);
  EXPECT_EQ(read_file(first.from), "a");
  EXPECT_TRUE(fs::exists(second.to));
}

TEST(UndoRefusals, AMovedFileIsNeverPutOverOneThatAppearsMeanwhile) {
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "across file systems" : "one file system");
    Scene s;
    const UndoEntry e = s.logged_move("mine");
    const std::string log_before = read_file(s.log);

    // Someone saves a file at the old place after the checks, just before the move.
    FaultyDisk disk;
    disk.on_rename = [&](const char* from, const char* to) {
      if (!fs::exists(e.from)) write_file(e.from, "theirs");
      if (across && fs::path(from).parent_path() != fs::path(to).parent_path()) return EXDEV;
      return disk.RealDisk::rename_noreplace(from, to);
    };
    const Result<std::string> r = undo_entry(s.log, "1-1", {.disk = &disk});
    EXPECT_EQ(answer_of(r), SkipReason(SkipReason::move_failed).sentence());
    EXPECT_EQ(read_file(e.from), "theirs");
    EXPECT_EQ(read_file(e.to), "mine");
    EXPECT_EQ(read_file(s.log), log_before);
    auto tree = s.tree();
    // A move across file systems keeps its record in the data folder while under way.
    EXPECT_EQ(tree.erase("data/moves-in-flight"), across ? 1u : 0u);
    EXPECT_EQ(tree.size(), 7u) << "data, the log, home, Downloads, a.txt, Documents, a.txt";
  }
}

// A logbook read once for an undo or redo is written back with only that
// entry changed, whatever form its lines have: every line exactly as the
// writer writes it (kept byte for byte), or lines the writer would write
// otherwise, blank or unreadable ones (read entry by entry, as every rewrite
// does: written anew, the unreadable passed over).
TEST(UndoWalks, TheRewriteChangesOnlyTheEntryWhateverTheLinesForm) {
  Scene s;
  const UndoEntry target = s.moved("1-2", "a.txt");
  std::vector<std::string> before_lines;
  for (const UndoEntry& e : {s.moved("1-1", "x.txt"), target, s.moved("1-3", "y.txt")}) {
    before_lines.push_back(e.serialize());
  }
  UndoEntry odd = s.moved("1-4", "q\"uote\\d.txt");
  odd.run = "1-1";
  odd.why = "invoice";
  const std::string written = before_lines[0] + "\n" + before_lines[1] + "\n" + before_lines[2] + "\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"as written", written},
      {"run and why", written + odd.serialize() + "\n"},
      {"the same id twice", written + before_lines[1] + "\n"},
      {"keys in another order", R"({"ts":1,"id":"0-9","rule":"R","kind":"moved","from":"/f","to":"/t"})" "\n" + written},
      {"an empty run written out", before_lines[0].substr(0, before_lines[0].size() - 1) + R"(,"run":""})" "\n" +
                                      before_lines[1] + "\n"},
      {"blank and unreadable lines", "\n" + before_lines[0] + "\n{not json\n\n" + before_lines[1] + "\n"},
      {"carriage returns", before_lines[0] + "\r\n" + before_lines[1] + "\r\n"},
      {"white space after a line", before_lines[0] + " \t\n" + before_lines[1] + "\n"},
      {"no last line feed", before_lines[0] + "\n" + before_lines[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(s.home);
    write_file(target.to, "a");
    write_file(s.log, c.text);
    for (const bool undo : {true, false}) {
      std::vector<UndoEntry> expected = read_log(s.log);
      for (UndoEntry& e : expected) {
        if (e.id != "1-2") continue;
        e.undone = undo;
        e.redone = !undo;
        break;
      }
      std::string lines;
      for (const UndoEntry& e : expected) lines += e.serialize() + "\n";
      const Result<std::string> r = undo ? undo_entry(s.log, "1-2") : redo_entry(s.log, "1-2");
      ASSERT_EQ(answer_of(r), "ok " + (undo ? target.from : target.to));
      EXPECT_EQ(read_file(s.log), lines);
    }
  }
}

// A logbook changed by hand while the file moved (in place with its size
// kept, or replaced) is not overwritten: the file goes back and the answer
// says the action is gone.
TEST(UndoWalks, ALogbookEditedDuringTheMoveIsNotOverwritten) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "in place");
    Scene s;
    const UndoEntry e = s.logged_move("mine");
    std::string edited = read_file(s.log);
    const size_t at = edited.find("\"Tidy\"");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, 6, "\"Tidz\"");
    FaultyDisk disk;
    disk.on_rename = [&](const char* from, const char* to) {
      if (replaced) {
        write_file(s.tmp / "edited", edited);
        fs::rename(s.tmp / "edited", s.log);
      } else {
        std::FILE* f = std::fopen(s.log.c_str(), "r+");
        std::fwrite(edited.data(), 1, edited.size(), f);
        std::fclose(f);
      }
      return disk.RealDisk::rename_noreplace(from, to);
    };
    EXPECT_EQ(answer_of(undo_entry(s.log, "1-1", {.disk = &disk})), "no such action");
    EXPECT_EQ(read_file(e.to), "mine");
    EXPECT_FALSE(fs::exists(e.from));
    EXPECT_EQ(read_file(s.log), edited);
  }
}

// ---- moving back and forth -------------------------------------------------------------

TEST(UndoWalks, UndoRedoUndoAndRedoAgain) {
  Scene s;
  const UndoEntry e = s.logged_move("a");

  ASSERT_EQ(answer_of(undo_entry(s.log, "1-1")), "ok " + e.from);
  ASSERT_EQ(answer_of(redo_entry(s.log, "1-1")), "ok " + e.to);
  ASSERT_EQ(answer_of(undo_entry(s.log, "1-1")), "ok " + e.from);
  EXPECT_TRUE(s.entry("1-1").undone);
  EXPECT_TRUE(s.entry("1-1").redone);
  ASSERT_EQ(answer_of(redo_entry(s.log, "1-1")), "ok " + e.to);
  EXPECT_EQ(read_file(e.to), "a");
  EXPECT_FALSE(fs::exists(e.from));
}

// An undo between file systems killed after the file's name was taken away
// left it hidden beside its name, and a half copy where it was going: the next
// undo puts the file back under its name, clears the copy, and goes through.
TEST(UndoWalks, AnUndoCutShortByAKillIsTakenUpAgain) {
  Scene s;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);  // a process that has ended
  const std::string dead = std::to_string(pid);
  const UndoEntry e = s.moved("1-1", "a.txt");
  s.write_log({e});
  const fs::path docs = fs::path(e.to).parent_path(), downloads = fs::path(e.from).parent_path();
  write_file(docs / (".a.txt.drawlyne-moving-" + dead + "-1"), "the only copy");
  write_file(downloads / (".a.txt.drawlyne-part-" + dead + "-2"), "the only");

  ASSERT_EQ(answer_of(undo_entry(s.log, "1-1")), "ok " + e.from);
  EXPECT_EQ(read_file(e.from), "the only copy");
  EXPECT_TRUE(fs::is_empty(docs));
  EXPECT_EQ(testing::folder_entries(downloads), std::vector<std::string>{"a.txt"});
}

TEST(UndoWalks, UndoMakesAMissingFolderAgainAndCrossesFileSystems) {
  Scene s;
  UndoEntry e = s.staged("1-1", "a.txt");
  UndoEntry other = s.staged("1-2", "b.txt");
  write_file(e.to, std::string(100'000, 'x'));
  write_file(other.to, "b");
  s.write_log({e, other});
  ASSERT_EQ(list_staging(s.log).size(), 2u);

  // Every rename between folders claims another file system, so the file travels by copy.
  FaultyDisk disk;
  disk.force_across();
  ASSERT_FALSE(fs::exists(fs::path(e.from).parent_path()));
  EXPECT_EQ(answer_of(undo_entry(s.log, "1-1", {.disk = &disk})), "ok " + e.from);
  EXPECT_EQ(read_file(e.from), std::string(100'000, 'x'));
  EXPECT_FALSE(fs::exists(e.to));
  for (const auto& [path, bytes] : s.tree()) EXPECT_EQ(path.find(".drawlyne-"), std::string::npos) << path;
  EXPECT_TRUE(fs::is_directory(s.day));
  ASSERT_EQ(list_staging(s.log).size(), 1u);
  EXPECT_EQ(list_staging(s.log)[0].id, "1-2");

  // A redo brings it back into staging.
  EXPECT_EQ(answer_of(redo_entry(s.log, "1-1", {.disk = &disk})), "ok " + e.to);
  EXPECT_EQ(list_staging(s.log).size(), 2u);
}

// A name up to the limit of 255 bytes travels back and forth between file
// systems; the hidden names of the move are cut to fit beside it.
TEST(UndoWalks, LongNamesCrossFileSystems) {
  std::string arabic;
  for (int i = 0; i < 125; ++i) arabic += "\xD8\xB9";
  for (const std::string& name : {std::string(255, 'n'), arabic + ".pdf"}) {
    SCOPED_TRACE(name.size());
    Scene s;
    const UndoEntry e = s.moved("1-1", name);
    write_file(e.to, "long");
    s.write_log({e});
    FaultyDisk disk;
    disk.force_across();
    EXPECT_EQ(answer_of(undo_entry(s.log, "1-1", {.disk = &disk})), "ok " + e.from);
    EXPECT_EQ(read_file(e.from), "long");
    EXPECT_EQ(answer_of(redo_entry(s.log, "1-1", {.disk = &disk})), "ok " + e.to);
    EXPECT_EQ(read_file(e.to), "long");
    EXPECT_FALSE(fs::exists(e.from));
  }
}

TEST(UndoWalks, AFailedMoveAnswersItsSentenceOnly) {
  const struct {
    const char* name;
    std::function<void(const UndoEntry&, FaultyDisk&)> arrange;
    SkipReason reason;
  } cases[] = {
      {"the file is held",
       [](const UndoEntry& e, FaultyDisk& d) {
         fs::create_directories(fs::path(e.from).parent_path());
         d.on_rename = [](const char*, const char*) { return EACCES; };
       },
       SkipReason::source_locked},
      {"the folder cannot be made",
       [](const UndoEntry& e, FaultyDisk&) { write_file(fs::path(e.from).parent_path(), "a file, not a folder"); },
       SkipReason::destination_unwritable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const UndoEntry e = s.logged_move("a");
    FaultyDisk disk;
    c.arrange(e, disk);
    const auto tree = s.tree();

    EXPECT_EQ(answer_of(undo_entry(s.log, "1-1", {.disk = &disk})), SkipReason(c.reason).sentence());
    EXPECT_EQ(s.tree(), tree);
  }
}

// A rewrite that fails, through the seam; the file on disk is real.
Status failed_rewrite(const LogLock&, const fs::path&, uint64_t, const std::vector<UndoEntry>&) {
  return fail("No space left on device (os error 28)");
}

TEST(UndoWalks, AFailedRewritePutsTheFileBackSoTheLogbookStaysTrue) {
  for (bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "redo" : "undo");
    Scene s;
    UndoEntry e = s.moved("1-1", "a.txt");
    e.undone = redo;
    write_file(redo ? e.from : e.to, "a");
    s.write_log({e});
    const auto tree = s.tree();

    const Result<std::string> r = redo ? redo_entry(s.log, "1-1", {.rewrite = failed_rewrite})
                                       : undo_entry(s.log, "1-1", {.rewrite = failed_rewrite});
    EXPECT_EQ(answer_of(r), "No space left on device (os error 28)");
    // The target's folder made for the move may stay; the file and the log are as before.
    auto after = s.tree();
    after.erase(redo ? "home/Documents" : "home/Downloads");
    auto expected = tree;
    expected.erase(redo ? "home/Documents" : "home/Downloads");
    EXPECT_EQ(after, expected);
  }
}

TEST(UndoWalks, WhenTheFileCannotGoBackEitherTheAnswerSaysWhereItIs) {
  Scene s;
  const UndoEntry e = s.logged_move("a");
  const std::string log_before = read_file(s.log);

  FaultyDisk disk;
  int renames = 0;
  disk.on_rename = [&](const char* from, const char* to) {
    return ++renames == 1 ? disk.RealDisk::rename_noreplace(from, to) : EACCES;
  };
  const Result<std::string> r = undo_entry(s.log, "1-1", {.disk = &disk, .rewrite = failed_rewrite});
  EXPECT_EQ(answer_of(r), e.from + ": No space left on device (os error 28)");
  EXPECT_EQ(read_file(e.from), "a");
  EXPECT_EQ(read_file(s.log), log_before);
}

TEST(UndoWalks, WhenTheFileCannotGoBackTheLogbookIsTriedOnceMore) {
  Scene s;
  const UndoEntry e = s.logged_move("a");

  FaultyDisk disk;
  int renames = 0;
  disk.on_rename = [&](const char* from, const char* to) {
    return ++renames == 1 ? disk.RealDisk::rename_noreplace(from, to) : EACCES;
  };
  int writes = 0;
  const Effects fx{.disk = &disk,
                   .rewrite = [&](const LogLock& held, const fs::path& log, uint64_t kept,
                                  const std::vector<UndoEntry>& es) {
                     return ++writes == 1 ? failed_rewrite(held, log, kept, es) : rewrite_after(held, log, kept, es);
                   }};
  EXPECT_EQ(answer_of(undo_entry(s.log, "1-1", fx)), "ok " + e.from);
  EXPECT_EQ(read_file(e.from), "a");
  EXPECT_FALSE(fs::exists(e.to));
  EXPECT_TRUE(s.entry("1-1").undone);
}

// ---- a logbook too large to read whole ---------------------------------------------

std::vector<std::string> ids_of(const std::vector<UndoEntry>& entries) {
  std::vector<std::string> out;
  for (const UndoEntry& e : entries) out.push_back(e.id);
  return out;
}

// Undo and redo work on the newest entries and keep the older lines before
// them byte for byte, whichever way the logbook is written back: one line
// changed in a window all in the writer's form, every entry written again when
// a line in it is not, or the logbook read afresh because a pass appended
// while the file moved.
TEST(LogWindow, UndoAndRedoOfTheNewestEntriesKeepTheOlderLines) {
  enum class Way { one_line, every_entry, appended_meanwhile };
  for (Way way : {Way::one_line, Way::every_entry, Way::appended_meanwhile}) {
    SCOPED_TRACE(static_cast<int>(way));
    Scene s;
    const std::string head = testing::older_lines(700);
    write_file(s.log, head);
    const std::vector<UndoEntry> newest = {s.moved("9-1", "one.txt"), s.moved("9-2", "two.txt"),
                                           s.moved("9-3", "three.txt")};
    for (const UndoEntry& e : newest) write_file(e.to, e.id);
    s.write_log(newest);
    if (way == Way::every_entry) {
      write_file(s.log, read_file(s.log) + R"({"id":"9-4","ts":1,"rule":"R","kind":"moved","from":"/f","to":"/t",)"
                                           R"("note":"a key of a newer version"})" "\n");
    }
    const UndoEntry& two = newest[1];
    undo::Check check = nullptr;
    if (way == Way::appended_meanwhile) {
      check = [&](const UndoEntry&) {
        EXPECT_TRUE(append(s.log, {s.moved("9-5", "five.txt")}).ok());
        return std::optional<std::string>();
      };
    }
    {
      // The window begins inside the last older line.
      const uint64_t window = fs::file_size(s.log) - head.size() + 10;
      const testing::LoweredLogLimits lowered({.whole = head.size(), .window = window});
      std::vector<std::string> shown = {"9-1", "9-2", "9-3"};
      if (way == Way::every_entry) shown.push_back("9-4");
      EXPECT_EQ(ids_of(read_log(s.log)), shown);
      EXPECT_EQ(answer_of(undo_entry(s.log, "0-0")), "no such action");  // an older line's action is not seen

      EXPECT_EQ(answer_of(undo_entry(s.log, "9-2", {}, check)), "ok " + two.from);
      EXPECT_EQ(read_file(two.from), "9-2");
      EXPECT_EQ(read_file(s.log).substr(0, head.size()), head);
      EXPECT_TRUE(s.entry("9-2").undone);

      EXPECT_EQ(answer_of(redo_entry(s.log, "9-2")), "ok " + two.to);
      EXPECT_EQ(read_file(two.to), "9-2");
      EXPECT_EQ(read_file(s.log).substr(0, head.size()), head);
    }
    // Read whole again, the logbook holds every line it held, the one action changed.
    const std::vector<UndoEntry> all = read_log(s.log);
    EXPECT_EQ(all.size(), 500u + (way == Way::one_line ? 3 : 4));
    for (const UndoEntry& e : all) {
      EXPECT_EQ(e.redone, e.id == "9-2") << e.id;
      EXPECT_FALSE(e.undone) << e.id;
    }
    if (way == Way::appended_meanwhile) {
      EXPECT_EQ(all.back().id, "9-5");
    }
  }
}

// Purge and the staging list see the newest entries alone: a staged file
// whose line is among the older ones stays, and so does its line.
TEST(LogWindow, PurgeAndTheStagingListSeeOnlyTheNewestEntries) {
  Scene s;
  const UndoEntry old = s.staged("0-s", "old.txt"), fresh = s.staged("9-1", "new.txt");
  write_file(old.to, "x");
  write_file(fresh.to, "x");
  s.write_log({old});
  write_file(s.log, read_file(s.log) + testing::older_lines(300));
  const std::string head = read_file(s.log);
  s.write_log({fresh});
  const testing::LoweredLogLimits lowered({.whole = head.size(), .window = fs::file_size(s.log) - head.size()});

  EXPECT_EQ(ids_of(list_staging(s.log)), std::vector<std::string>{"9-1"});
  const Result<uint64_t> n = purge(s.log, {"0-s", "9-1"});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.value(), 1u);
  EXPECT_TRUE(fs::exists(old.to));
  EXPECT_FALSE(fs::exists(fresh.to));
  EXPECT_EQ(read_file(s.log).substr(0, head.size()), head);
  EXPECT_TRUE(s.entry("9-1").purged);
  EXPECT_TRUE(list_staging(s.log).empty());
}

// ---- purge ----------------------------------------------------------------------------

TEST(Purge, AnEmptyListTouchesNothing) {
  Scene s;
  EXPECT_EQ(purge(s.log, {}).value(), 0u);
  EXPECT_FALSE(fs::exists(s.data));
}

TEST(Purge, DeletesOnlyQualifyingStagedFiles) {
  Scene s;
  UndoEntry renamed = s.moved("1-1", "r.txt");
  renamed.kind = "renamed";
  UndoEntry undone = s.staged("1-2", "u.txt");
  undone.undone = true;
  UndoEntry held = s.staged("1-3", "h.txt");
  const UndoEntry gone = s.staged("1-4", "g.txt");  // the user removed it already
  UndoEntry kept = s.staged("1-5", "k.txt");        // not asked for
  for (const UndoEntry* e : {&renamed, &held, &kept}) write_file(e->to, "x");
  write_file(undone.from, "x");
  s.write_log({renamed, undone, held, gone, kept});
  fs::create_directories(s.data / "staging" / "2026-12-13");

  const Result<uint64_t> n = purge(s.log, {"1-4", "1-3", "1-1", "1-2", "9-9", "1-3"});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.value(), 2u);
  EXPECT_FALSE(fs::exists(held.to));
  EXPECT_TRUE(fs::exists(renamed.to));
  EXPECT_TRUE(fs::exists(undone.from));
  EXPECT_TRUE(fs::exists(kept.to));
  EXPECT_TRUE(fs::is_directory(s.day));
  EXPECT_TRUE(fs::is_directory(s.data / "staging" / "2026-12-13"));
  const std::vector<UndoEntry> after = read_log(s.log);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ((std::vector<bool>{after[0].purged, after[1].purged, after[2].purged, after[3].purged, after[4].purged}),
            (std::vector<bool>{false, false, true, true, false}));
  ASSERT_EQ(list_staging(s.log).size(), 1u);
  EXPECT_EQ(list_staging(s.log)[0].id, "1-5");
}

TEST(Purge, TheFirstFailedRemovalStopsWithoutWritingTheLog) {
  Scene s;
  const UndoEntry a = s.staged("1-1", "a.txt"), b = s.staged("1-2", "b.txt"), c = s.staged("1-3", "c.txt");
  for (const UndoEntry* e : {&a, &b, &c}) write_file(e->to, "x");
  s.write_log({a, b, c});
  const std::string log_before = read_file(s.log);

  FaultyDisk disk;
  disk.on_unlink = [&](const char* p) {
    return std::string_view(p).ends_with("b.txt") ? EBUSY : ::unlink(p) ? errno : 0;
  };
  const Result<uint64_t> n = purge(s.log, {"1-1", "1-2", "1-3"}, {.disk = &disk});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Device or resource busy (os error 16)");
  EXPECT_FALSE(fs::exists(a.to));
  EXPECT_TRUE(fs::exists(b.to));
  EXPECT_TRUE(fs::exists(c.to));
  EXPECT_EQ(read_file(s.log), log_before);

  // The one already deleted left the list; a later purge marks and counts it.
  EXPECT_EQ(list_staging(s.log).size(), 2u);
  EXPECT_EQ(purge(s.log, {"1-1"}).value(), 1u);
  EXPECT_TRUE(s.entry("1-1").purged);
}

TEST(Purge, ALogbookThatCannotBeReadIsLeftAlone) {
  const struct {
    const char* name;
    std::function<void(Scene&)> spoil;
  } cases[] = {
      {"not UTF-8", [](Scene& s) { write_file(s.log, read_file(s.log) + "{\"id\":\"\xff\"}\n"); }},
      {"a folder in its place",
       [](Scene& s) {
         fs::remove(s.log);
         fs::create_directories(s.log);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const UndoEntry e = s.staged("1-1", "a.txt");
    write_file(e.to, "x");
    s.write_log({e});
    c.spoil(s);
    const auto tree = s.tree();
    int rewrites = 0;
    const Effects counting{
        .rewrite = [&](const LogLock& held, const fs::path& log, uint64_t kept, const std::vector<UndoEntry>& es) {
          ++rewrites;
          return rewrite_after(held, log, kept, es);
        }};

    const Result<uint64_t> n = purge(s.log, {"1-1"}, counting);
    EXPECT_FALSE(n.ok());
    EXPECT_EQ(rewrites, 0);
    EXPECT_EQ(s.tree(), tree);
    // To undo and redo such a logbook holds no action at all.
    EXPECT_EQ(answer_of(undo_entry(s.log, "1-1", counting)), "no such action");
    EXPECT_EQ(answer_of(redo_entry(s.log, "1-1", counting)), "no such action");
    EXPECT_EQ(rewrites, 0);
    EXPECT_EQ(s.tree(), tree);
  }
}

TEST(Purge, NothingToMarkWritesNothing) {
  Scene s;
  const UndoEntry e = s.moved("1-1", "a.txt");
  s.write_log({e});
  write_file(s.log, read_file(s.log) + "a line from a newer version\n");
  const std::string before = read_file(s.log);

  EXPECT_EQ(purge(s.log, {"1-1", "2-2"}).value(), 0u);
  EXPECT_EQ(read_file(s.log), before);
}

TEST(Purge, NeverDeletesAnythingOutsideStaging) {
  Scene s;
  const fs::path staging = s.data / "staging";
  write_file(s.home / "keep.txt", "precious");
  write_file(s.home / "sub" / "keep.txt", "precious too");
  fs::create_directories(staging);
  fs::create_directory_symlink(s.home, staging / "2026-01-01");  // a day folder that is really a link out
  fs::create_directory_symlink(staging, s.home / "into-staging");
  write_file(s.day / "real.txt", "staged");
  write_file(s.day / "via-link.txt", "staged");

  std::vector<UndoEntry> lines;
  auto add = [&](const std::string& id, const fs::path& to) {
    UndoEntry e = s.staged(id, "x");
    e.to = to.string();
    lines.push_back(e);
  };
  add("1-1", s.home / "keep.txt");                                      // hand-edited: plainly elsewhere
  add("1-2", staging / ".." / ".." / "home" / "keep.txt");              // climbs out by name
  add("1-3", staging / "2026-01-01" / "sub" / "keep.txt");              // out through a link
  add("1-4", "home/keep.txt");                                          // relative
  add("1-5", s.day);                                                    // a day folder itself
  add("1-6", staging);                                                  // the staging folder
  add("1-7", s.day / "real.txt");                                       // a real staged file
  add("1-8", s.home / "into-staging" / "2026-12-12" / "via-link.txt");  // in staging through a link
  s.write_log(lines);

  std::vector<std::string> listed;
  for (const UndoEntry& e : list_staging(s.log)) listed.push_back(e.id);
  EXPECT_EQ(listed, (std::vector<std::string>{"1-7", "1-8"}));

  const Result<uint64_t> n = purge(s.log, {"1-1", "1-2", "1-3", "1-4", "1-5", "1-6", "1-7", "1-8"});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.value(), 2u);
  EXPECT_EQ(read_file(s.home / "keep.txt"), "precious");
  EXPECT_EQ(read_file(s.home / "sub" / "keep.txt"), "precious too");
  EXPECT_TRUE(fs::is_directory(s.day));
  EXPECT_FALSE(fs::exists(s.day / "real.txt"));
  EXPECT_FALSE(fs::exists(s.day / "via-link.txt"));
  for (const UndoEntry& e : read_log(s.log)) EXPECT_EQ(e.purged, e.id == "1-7" || e.id == "1-8") << e.id;
}

TEST(Purge, RemovesOnlyWhatTheLineNamesInADayFolder) {
  Scene s;
  const fs::path staging = s.data / "staging";
  write_file(s.home / "keep.txt", "precious");
  write_file(staging / "loose.txt", "not in a day folder");
  write_file(s.day / "other.txt", "another staged file");
  fs::create_symlink(s.home / "keep.txt", s.day / "link.txt");  // a staged link: the link goes, not its target

  std::vector<UndoEntry> lines;
  auto add = [&](const std::string& id, const fs::path& to) {
    UndoEntry e = s.staged(id, "x");
    e.to = to.string();
    lines.push_back(e);
  };
  add("1-1", staging / "loose.txt");                  // beside the day folders
  add("1-2", s.day / "gone" / ".." / "other.txt");    // no such path: nothing to remove
  add("1-3", s.day / "link.txt");
  s.write_log(lines);

  std::vector<std::string> listed;
  for (const UndoEntry& e : list_staging(s.log)) listed.push_back(e.id);
  EXPECT_EQ(listed, (std::vector<std::string>{"1-3"}));

  const Result<uint64_t> n = purge(s.log, {"1-1", "1-2", "1-3"});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.value(), 2u);
  EXPECT_EQ(read_file(staging / "loose.txt"), "not in a day folder");
  EXPECT_EQ(read_file(s.day / "other.txt"), "another staged file");
  EXPECT_FALSE(fs::is_symlink(s.day / "link.txt"));
  EXPECT_EQ(read_file(s.home / "keep.txt"), "precious");
  for (const UndoEntry& e : read_log(s.log)) EXPECT_EQ(e.purged, e.id != "1-1") << e.id;
}

// A staging folder that is a link leads out of the data folder: nothing is
// listed and nothing deleted there, whatever the lines say. A data folder
// reached through a link is the user's choice and works as any other.
TEST(Purge, AStagingFolderThatIsALinkIsRefused) {
  Scene s;
  const fs::path elsewhere = s.tmp / "big-disk" / "staging";
  write_file(elsewhere / "2026-12-12" / "a.txt", "precious");
  write_file(s.tmp / "big-disk" / "keep.txt", "precious too");
  fs::create_directories(s.data);
  fs::create_directory_symlink(elsewhere, s.data / "staging");

  UndoEntry staged = s.staged("1-1", "a.txt");
  UndoEntry beside = s.staged("1-2", "keep.txt");
  beside.to = (s.data / "staging" / ".." / ".." / "big-disk" / "keep.txt").string();
  UndoEntry target = s.staged("1-3", "a.txt");
  target.to = (elsewhere / "2026-12-12" / "a.txt").string();
  s.write_log({staged, beside, target});
  const std::string log_before = read_file(s.log);

  EXPECT_TRUE(list_staging(s.log).empty());
  const Result<uint64_t> n = purge(s.log, {"1-1", "1-2", "1-3"});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(elsewhere / "2026-12-12" / "a.txt"), "precious");
  EXPECT_EQ(read_file(s.tmp / "big-disk" / "keep.txt"), "precious too");
  EXPECT_EQ(read_file(s.log), log_before);

  // Reached through a linked data folder, the real staging folder is purged.
  fs::remove(s.data / "staging");
  write_file(s.day / "b.txt", "staged");
  fs::create_directory_symlink(s.data, s.tmp / "data-link");
  UndoEntry through = s.staged("1-4", "b.txt");
  through.to = (s.tmp / "data-link" / "staging" / "2026-12-12" / "b.txt").string();
  s.write_log({through});
  const fs::path linked_log = s.tmp / "data-link" / "undo-log.jsonl";
  ASSERT_EQ(list_staging(linked_log).size(), 1u);
  EXPECT_EQ(purge(linked_log, {"1-4"}).value(), 1u);
  EXPECT_FALSE(fs::exists(s.day / "b.txt"));
}

TEST(Purge, ADayFolderSwappedForALinkAfterTheCheckLeadsNowhere) {
  Scene s;
  const UndoEntry e = s.staged("1-1", "keep.txt");
  write_file(e.to, "staged");
  write_file(s.home / "keep.txt", "precious");
  s.write_log({e});

  // Just before the removal the day folder becomes a link to the home folder.
  FaultyDisk disk;
  disk.on_unlink = [&](const char* p) {
    fs::rename(s.day, s.day.string() + ".old");
    fs::create_directory_symlink(s.home, s.day);
    return disk.RealDisk::unlink(p);
  };
  const Result<uint64_t> n = purge(s.log, {"1-1"}, {.disk = &disk});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.value(), 1u);
  EXPECT_EQ(read_file(s.home / "keep.txt"), "precious");
  EXPECT_FALSE(fs::exists(s.day.string() + ".old/keep.txt"));  // the staged file itself went
}

TEST(Purge, AFolderNamedByALineIsNeverRemovedAndStopsThePurge) {
  Scene s;
  UndoEntry folder = s.staged("1-1", "sub");
  const UndoEntry after = s.staged("1-2", "b.txt");
  write_file(s.day / "sub" / "inner.txt", "inside");
  write_file(after.to, "b");
  s.write_log({folder, after});
  const auto tree = s.tree();

  const Result<uint64_t> n = purge(s.log, {"1-1", "1-2"});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Is a directory (os error 21)");
  EXPECT_EQ(s.tree(), tree);
}

// ---- under a pass that appends ----------------------------------------------------------

// A copy between file systems takes long: a pass must be able to append all
// the while (it never waits for the copy), and what it appended stays when
// the entry is written back.
TEST(UndoConcurrency, APassAppendsWhileAnUndoCopiesBetweenFileSystems) {
  for (const bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "redo" : "undo");
    Scene s;
    const UndoEntry e = s.logged_move(std::string(100'000, 'x'));
    if (redo) {
      ASSERT_EQ(answer_of(undo_entry(s.log, "1-1")), "ok " + e.from);
    }
    FaultyDisk disk;
    disk.force_across();
    std::future<Status> pass;
    bool appended_during_copy = false;
    disk.on_copy = [&] {
      if (pass.valid()) return;
      pass = std::async(std::launch::async, [&] { return append(s.log, {s.moved("2-1", "new.txt")}); });
      // Only a pass shut out for the whole copy would reach the limit.
      appended_during_copy = pass.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    const Result<std::string> r = redo ? redo_entry(s.log, "1-1", {.disk = &disk})
                                       : undo_entry(s.log, "1-1", {.disk = &disk});
    ASSERT_TRUE(pass.valid()) << "no copy was made";
    EXPECT_TRUE(pass.get().ok());
    EXPECT_TRUE(appended_during_copy) << "the pass waited for the copy";
    EXPECT_EQ(answer_of(r), "ok " + (redo ? e.to : e.from));
    const std::vector<UndoEntry> all = read_log(s.log);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].undone, !redo);
    EXPECT_EQ(all[0].redone, redo);
    EXPECT_EQ(all[1].id, "2-1");
  }
}

TEST(UndoConcurrency, AppendsSurviveUndoRedoAndPurge) {
  Scene s;
  UndoEntry walker = s.moved("0-1", "walker.txt");
  write_file(walker.to, "w");
  s.write_log({walker});

  constexpr int kAppends = 1000;
  std::atomic<int> appended{0};
  std::atomic<bool> appending{true};
  std::thread pass([&] {
    for (int i = 0; i < kAppends; ++i) {
      UndoEntry e = s.moved("a-" + std::to_string(i), "p" + std::to_string(i) + ".txt");
      EXPECT_TRUE(append(s.log, {e}).ok());
      ++appended;
    }
    appending = false;
  });

  int rounds = 0;
  std::vector<std::string> staged_ids;
  bool fine = true;
  while (fine && (appending || rounds == 0)) {
    // The lock is not fair: let the pass in between rounds, or it starves.
    while (appending && appended < rounds * 40) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const UndoEntry st = s.staged("b-" + std::to_string(rounds), "s" + std::to_string(rounds) + ".txt");
    write_file(st.to, "s");
    fine = answer_of(undo_entry(s.log, "0-1")) == "ok " + walker.from &&
           answer_of(redo_entry(s.log, "0-1")) == "ok " + walker.to && append(s.log, {st}).ok();
    const Result<uint64_t> n = purge(s.log, {st.id});
    fine = fine && n.ok() && n.value() == 1u;
    staged_ids.push_back(st.id);
    ++rounds;
  }
  pass.join();
  ASSERT_TRUE(fine) << "round " << rounds;

  const std::string text = read_file(s.log);
  std::map<std::string, int> seen;
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the last line is unfinished";
    const Result<UndoEntry> e = UndoEntry::from_json(std::string_view(text).substr(at, end - at));
    ASSERT_TRUE(e.ok()) << "line " << lines << ": " << e.error();
    ++seen[e.value().id];
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 1u + kAppends + staged_ids.size());
  for (int i = 0; i < kAppends; ++i) EXPECT_EQ(seen["a-" + std::to_string(i)], 1) << i;
  for (const std::string& id : staged_ids) EXPECT_EQ(seen[id], 1) << id;
  EXPECT_EQ(seen["0-1"], 1);
  const std::vector<UndoEntry> all = read_log(s.log);
  for (const UndoEntry& e : all) EXPECT_EQ(e.purged, e.id.starts_with("b-")) << e.id;
  EXPECT_TRUE(find_action(all, "0-1")->redone);
  EXPECT_FALSE(find_action(all, "0-1")->undone);
  EXPECT_TRUE(fs::exists(walker.to));
}

}  // namespace
}  // namespace drawlyne::undo
