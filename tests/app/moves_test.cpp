#include "app/src/moves.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "rules/naming.h"
#include "rules/unicode.h"
#include "support/dying_disk.h"
#include "support/pid_namespace.h"
#include "support/temp_dir.h"

namespace drawlyne::moves {
namespace {

namespace fs = std::filesystem;
using testing::DyingDisk;
using testing::folder_entries;
using testing::read_file;
using testing::ShmDir;
using testing::TempDir;
using testing::write_file;

// A disk whose calls can be replaced one at a time; the rest stay real.
struct FaultyDisk : RealDisk {
  using Each = std::function<void(std::string_view, const struct stat&)>;
  std::function<int(const char*, const char*)> on_rename, on_link;
  std::function<int(const char*)> on_unlink;
  std::function<int(const char*, int)> on_open;  // called before the real open; nonzero fails it
  std::function<int(int, int, uint64_t, uint64_t*)> on_copy;
  std::function<int(int)> on_fsync, on_fstat;
  std::function<int(const Each&)> on_list;
  std::function<int(int, int)> on_lease, on_lock;
  std::string target_for_race;

  int rename_noreplace(const char* from, const char* to) override {
    return on_rename ? on_rename(from, to) : RealDisk::rename_noreplace(from, to);
  }
  int link(const char* from, const char* to) override { return on_link ? on_link(from, to) : RealDisk::link(from, to); }
  int unlink(const char* path) override { return on_unlink ? on_unlink(path) : RealDisk::unlink(path); }
  int open(const char* path, int flags, mode_t mode, int* fd) override {
    if (on_open) {
      if (int err = on_open(path, flags)) return err;
    }
    return RealDisk::open(path, flags, mode, fd);
  }
  int copy(int in, int out, uint64_t most, uint64_t* copied) override {
    return on_copy ? on_copy(in, out, most, copied) : RealDisk::copy(in, out, most, copied);
  }
  int fsync(int fd) override { return on_fsync ? on_fsync(fd) : RealDisk::fsync(fd); }
  int fstat(int fd, struct stat* st) override { return on_fstat ? on_fstat(fd) : RealDisk::fstat(fd, st); }
  int list(const char* dir, const Each& each) override { return on_list ? on_list(each) : RealDisk::list(dir, each); }
  int lease(int fd, int type) override { return on_lease ? on_lease(fd, type) : RealDisk::lease(fd, type); }
  int lock(int fd, int operation) override { return on_lock ? on_lock(fd, operation) : RealDisk::lock(fd, operation); }

  // A rename from one folder to another reports another volume, so a move
  // takes the copy road on one disk; renames inside a folder (the hidden
  // copy put in place, the source's name taken away) stay real.
  void force_across() {
    on_rename = [this](const char* from, const char* to) {
      if (fs::path(from).parent_path() == fs::path(to).parent_path()) return RealDisk::rename_noreplace(from, to);
      return EXDEV;
    };
  }
  // A file system that grants no leases, as many network and user-space ones.
  void refuse_leases() {
    on_lease = [](int, int) { return EINVAL; };
  }
};

// Whether the file system of `folder` grants this process a read lease.
bool leases_granted(const fs::path& folder) {
  const fs::path probe = folder / ".lease-probe";
  write_file(probe, "x");
  const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  const bool granted = fd >= 0 && RealDisk().lease(fd, F_RDLCK) == 0;
  if (fd >= 0) ::close(fd);
  fs::remove(probe);
  return granted;
}

// The names in a folder that are not the hidden files of a move.
bool is_hidden_move_file(const std::string& name) {
  return name.starts_with(".") &&
         (name.find(".drawlyne-part-") != std::string::npos || name.find(".drawlyne-moving-") != std::string::npos);
}

int64_t mtime_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void set_mtime(const fs::path& p, int64_t secs) {
  const struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class MovesTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_choice("en"); }
  void TearDown() override { i18n::set_choice(""); }

  TempDir tmp;
  fs::path src_dir = tmp / "src";
  fs::path dst_dir = tmp / "dst";

  fs::path source(const std::string& name, const std::string& bytes) {
    write_file(src_dir / name, bytes);
    fs::create_directories(dst_dir);
    return src_dir / name;
  }

  // Runs rounds of a race on both roads, under a lease and without one,
  // between two real file systems where there are two, else through the
  // seam: each road for a second or 200 rounds, whichever ends first.
  // `round` gets the disk, the far folder, the round's number and the road.
  template <class Round>
  void race(Round round) {
    ShmDir shm;
    const fs::path far = shm.path().empty() ? dst_dir : shm.path();
    for (const bool with_lease : {true, false}) {
      SCOPED_TRACE(with_lease ? "lease" : "no lease");
      FaultyDisk disk;
      if (far == dst_dir) disk.force_across();
      if (!with_lease) disk.refuse_leases();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      for (int n = 0; n < 200 && std::chrono::steady_clock::now() < until; ++n) {
        round(disk, far, n, with_lease);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
};

// ---- reasons and skips ------------------------------------------------------

TEST_F(MovesTest, ReasonsKeepTheirOrderNamesAndKeys) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"folder_unreadable", "skip.folder_unreadable"},
      {"folder_privacy_refused", "skip.folder_privacy_refused.linux"},
      {"folder_not_granted", "skip.folder_not_granted.linux"},
      {"destination_unwritable", "skip.destination_unwritable"},
      {"cloud_only", "skip.cloud_only"},
      {"path_too_long", "skip.path_too_long.linux"},
      {"source_locked", "skip.source_locked"},
      {"copy_failed", "skip.copy_failed"},
      {"move_failed", "skip.move_failed.linux"},
      {"pdf_no_text", "skip.pdf_no_text"},
      {"pdf_locked", "skip.pdf_locked"},
      {"pdf_too_big", "skip.pdf_too_big"},
      {"pdf_unreadable", "skip.pdf_unreadable"},
  };
  const auto all = SkipReason::all();
  ASSERT_EQ(all.size(), expected.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(all[i]), i);
    EXPECT_EQ(all[i].name(), expected[i].first);
    EXPECT_EQ(all[i].key(), expected[i].second);
    // Every sentence is in the table, not the key standing in for a missing text.
    EXPECT_NE(all[i].sentence(), expected[i].second);
  }
  EXPECT_EQ(SkipReason(SkipReason::path_too_long).sentence(),
            "The finished path would be too long for this file system. Choose a shorter destination folder.");
}

TEST_F(MovesTest, SkipJsonHasEveryKeyInOrder) {
  const Skip made = Skip::make("a \"b\".pdf", "Tidy", SkipReason::move_failed);
  EXPECT_EQ(made.serialize(),
            R"({"what":"a \"b\".pdf","rule":"Tidy","reason":"move_failed",)"
            R"("sentence":"The system refused to move this file.","detail":""})");

  const Skip from = skip_from("x.txt", "R", MoveError{SkipReason::source_locked, "Permission denied (os error 13)"});
  EXPECT_EQ(from.reason, SkipReason::source_locked);
  EXPECT_EQ(from.sentence, SkipReason(SkipReason::source_locked).sentence());
  EXPECT_EQ(from.to_json()["detail"], "Permission denied (os error 13)");
}

TEST(OsError, IsTheSystemsMessageWithItsNumber) {
  EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(ENAMETOOLONG), "File name too long (os error 36)");
}

// ---- names ------------------------------------------------------------------

TEST(TooLong, CountsCharactersNotBytes) {
  const struct {
    std::string path;
    bool too_long;
  } cases[] = {
      {std::string(259, 'a'), false},
      {std::string(260, 'a'), true},
      {R"(\\?\)" + std::string(400, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(too_long(c.path), c.too_long) << c.path.size();

  std::string accented;
  for (int i = 0; i < 259; ++i) accented += "\xC3\xA9";  // é: 518 bytes, 259 characters
  EXPECT_FALSE(too_long(accented));
  EXPECT_TRUE(too_long(accented + "\xC3\xA9"));
  // An invalid byte counts as the one character that replaces it.
  EXPECT_TRUE(too_long(std::string(259, 'a') + "\xFF"));
}

TEST(CloudOnly, PlaceholderNamesAndTheDatalessFlag) {
  const struct {
    const char* name;
    uint32_t flags;
    bool cloud;
  } cases[] = {
      {".a.icloud", 0, true},
      {"..icloud", 0, false},
      {".icloud", 0, false},
      {"a.icloud", 0, false},
      {".report.pdf.icloud", 0, true},
      {".\xFF.icloud", 0, false},
      {"report.pdf", kDatalessFlag, true},
      {"report.pdf", kDatalessFlag >> 1, false},
  };
  for (const auto& c : cases) {
    Listed meta;
    meta.flags = c.flags;
    EXPECT_EQ(cloud_only_file(fs::path("/home/u/Downloads") / c.name, meta), c.cloud) << c.name;
  }
}

TEST(PartPath, HiddenBesideTheTargetWithTheProcessAndARandomPart) {
  const std::string pid = std::to_string(::getpid());
  const struct {
    fs::path given;
    std::string prefix;
  } cases[] = {
      {part_path("/a/b/report.pdf"), ".report.pdf.drawlyne-part-" + pid + "-"},
      {part_path("/a/b/\xFF.pdf"), ".file.drawlyne-part-" + pid + "-"},
      {away_path("/a/b/report.pdf"), ".report.pdf.drawlyne-moving-" + pid + "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.given.parent_path(), fs::path("/a/b"));
    const std::string name = c.given.filename().string();
    ASSERT_TRUE(name.starts_with(c.prefix)) << name;
    const std::string number = name.substr(c.prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
  }
  EXPECT_NE(part_path("/a/b/report.pdf"), part_path("/a/b/report.pdf"));
}

// A name near the limit of 255 bytes still leaves room for the hidden names,
// cut between characters, never inside one.
TEST(PartPath, ALongNameIsCutToFitBetweenCharacters) {
  std::string arabic;
  for (int i = 0; i < 127; ++i) arabic += "\xD8\xB9";  // 254 bytes
  for (const std::string& name : {std::string(255, 'n'), std::string(241, 'n') + ".pdf", arabic}) {
    for (const fs::path& p : {part_path("/a" / fs::path(name)), away_path("/a" / fs::path(name))}) {
      const std::string hidden = p.filename().string();
      EXPECT_LE(hidden.size(), 255u) << hidden;
      EXPECT_TRUE(unicode::is_valid_utf8(hidden)) << hidden;
      EXPECT_TRUE(hidden.starts_with("." + name.substr(0, 100))) << hidden;
    }
  }
}

// ---- folders ----------------------------------------------------------------

TEST_F(MovesTest, EnsureDirCreatesParentsAndMapsFailures) {
  EXPECT_TRUE(ensure_dir(tmp / "a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  EXPECT_TRUE(ensure_dir(tmp / "a/b/c").ok());
  EXPECT_TRUE(ensure_dir("").ok());

  write_file(tmp / "file", "x");
  const MoveStatus under_file = ensure_dir(tmp / "file/sub");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), (MoveError{SkipReason::destination_unwritable, "Not a directory (os error 20)"}));

  const MoveStatus is_file = ensure_dir(tmp / "file");
  ASSERT_FALSE(is_file.ok());
  EXPECT_EQ(is_file.error(), (MoveError{SkipReason::destination_unwritable, "File exists (os error 17)"}));

  const MoveStatus long_name = ensure_dir(tmp / std::string(300, 'n') / "x");
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error(), (MoveError{SkipReason::path_too_long, "File name too long (os error 36)"}));
}

TEST_F(MovesTest, EnsureDirGivesNewFoldersTheUmaskedMode) {
  const mode_t old = ::umask(027);
  EXPECT_TRUE(ensure_dir(tmp / "m/n").ok());
  ::umask(old);
  EXPECT_EQ(mode_of(tmp / "m"), 0750u);
  EXPECT_EQ(mode_of(tmp / "m/n"), 0750u);
}

TEST_F(MovesTest, ListingFailuresNameTheirReason) {
  const struct {
    int err;
    SkipReason reason;
    const char* detail;
  } cases[] = {
      {EPERM, SkipReason::folder_privacy_refused, "Operation not permitted (os error 1)"},
      {EACCES, SkipReason::folder_unreadable, "Permission denied (os error 13)"},
      {EIO, SkipReason::folder_unreadable, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    FaultyDisk disk;
    disk.on_list = [&](const FaultyDisk::Each& each) {
      const struct stat st {};
      each("read before the failure", st);  // dropped with the failure
      return c.err;
    };
    const Listing l = list_folder(tmp.path(), disk);
    ASSERT_TRUE(l.error.has_value()) << c.err;
    EXPECT_EQ(*l.error, (MoveError{c.reason, c.detail}));
    EXPECT_TRUE(l.entries.empty());
  }

  const Listing gone = list_folder(tmp / "missing");
  ASSERT_TRUE(gone.error.has_value());
  EXPECT_EQ(*gone.error, (MoveError{SkipReason::folder_unreadable, "No such file or directory (os error 2)"}));
}

TEST_F(MovesTest, ListingReportsEntriesWithoutFollowingLinks) {
  write_file(tmp / "w/a.txt", "abc");
  fs::create_directories(tmp / "w/sub");
  fs::create_symlink(tmp / "w/a.txt", tmp / "w/link");
  set_mtime(tmp / "w/a.txt", 1'000'000'000);

  Listing l = list_folder(tmp / "w");
  ASSERT_FALSE(l.error.has_value());
  std::sort(l.entries.begin(), l.entries.end(), [](auto& x, auto& y) { return x.path < y.path; });
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries[0].path, tmp / "w/a.txt");
  EXPECT_TRUE(l.entries[0].is_file);
  EXPECT_EQ(l.entries[0].size, 3u);
  EXPECT_EQ(l.entries[0].mtime, 1'000'000'000);
  EXPECT_EQ(l.entries[0].flags, 0u);
  EXPECT_FALSE(l.entries[1].is_file);  // the link
  EXPECT_FALSE(l.entries[1].is_dir);
  EXPECT_TRUE(l.entries[2].is_dir);
}

// ---- moves on one volume ----------------------------------------------------

TEST_F(MovesTest, RenameKeepsTimeAndLeavesNoPartFile) {
  const fs::path from = source("report.pdf", "hello");
  set_mtime(from, 1'234'567'890);
  ASSERT_TRUE(move_file(from, dst_dir / "report.pdf").ok());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(dst_dir / "report.pdf"), "hello");
  EXPECT_EQ(mtime_of(dst_dir / "report.pdf"), 1'234'567'890);
  EXPECT_EQ(folder_entries(dst_dir), std::vector<std::string>{"report.pdf"});
}

TEST_F(MovesTest, NeverReplacesATargetThatAppeared) {
  const fs::path from = source("a.txt", "mine");
  write_file(dst_dir / "a.txt", "theirs");
  const MoveStatus st = move_file(from, dst_dir / "a.txt");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), (MoveError{SkipReason::move_failed, "File exists (os error 17)"}));
  EXPECT_EQ(read_file(from), "mine");
  EXPECT_EQ(read_file(dst_dir / "a.txt"), "theirs");
}

TEST_F(MovesTest, RenameFailuresMapToReasons) {
  const struct {
    int err;
    SkipReason reason;
  } cases[] = {
      {EACCES, SkipReason::source_locked},
      {ENAMETOOLONG, SkipReason::path_too_long},
      {EPERM, SkipReason::move_failed},
      {EBUSY, SkipReason::move_failed},
  };
  const fs::path from = source("a.txt", "x");
  for (const auto& c : cases) {
    FaultyDisk disk;
    disk.on_rename = [&](const char*, const char*) { return c.err; };
    const MoveStatus st = move_file(from, dst_dir / "a.txt", disk);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), (MoveError{c.reason, os_error(c.err)}));
    EXPECT_TRUE(fs::exists(from));
    EXPECT_TRUE(fs::is_empty(dst_dir));
  }
}

// A file system that cannot refuse a replacement inside rename is handled with
// a hard link, which never replaces either.
TEST_F(MovesTest, WithoutExclusiveRenameLinksInstead) {
  FaultyDisk disk;
  disk.on_rename = [](const char*, const char*) { return EINVAL; };
  const fs::path from = source("a.txt", "mine");
  ASSERT_TRUE(move_file(from, dst_dir / "a.txt", disk).ok());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(dst_dir / "a.txt"), "mine");

  const fs::path again = source("b.txt", "new");
  write_file(dst_dir / "b.txt", "old");
  const MoveStatus st = move_file(again, dst_dir / "b.txt", disk);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().detail, "File exists (os error 17)");
  EXPECT_EQ(read_file(again), "new");
  EXPECT_EQ(read_file(dst_dir / "b.txt"), "old");
}

// ---- the copy road, through the seam on one volume ---------------------------

TEST_F(MovesTest, CopyRoadUsesTheHiddenPartFileAndKeepsTimeAndMode) {
  FaultyDisk disk;
  disk.force_across();
  std::vector<std::string> created;
  disk.on_open = [&](const char* path, int flags) {
    if (flags & O_CREAT) {
      created.push_back(path);
      EXPECT_TRUE(flags & O_EXCL);
      EXPECT_TRUE(flags & O_NOFOLLOW);
    }
    return 0;
  };
  bool flushed_before_rename = false;
  disk.on_fsync = [&](int fd) {
    flushed_before_rename = created.size() == 1 && fs::exists(created[0]) && !fs::exists(dst_dir / "report.pdf");
    return disk.RealDisk::fsync(fd);
  };
  const fs::path from = source("report.pdf", "0123456789");
  ::chmod(from.c_str(), 0640);
  set_mtime(from, 1'000'000'000);

  ASSERT_TRUE(move_file(from, dst_dir / "report.pdf", disk).ok());
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(fs::path(created[0]).parent_path(), dst_dir);
  EXPECT_TRUE(fs::path(created[0]).filename().string().starts_with(".report.pdf.drawlyne-part-" +
                                                                   std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(flushed_before_rename);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(dst_dir / "report.pdf"), "0123456789");
  EXPECT_EQ(mtime_of(dst_dir / "report.pdf"), 1'000'000'000);
  EXPECT_EQ(mode_of(dst_dir / "report.pdf"), 0640u);
  EXPECT_EQ(folder_entries(dst_dir), std::vector<std::string>{"report.pdf"});
  EXPECT_TRUE(folder_entries(src_dir).empty());
}

// A file beside the target that looks like a leftover part file may be
// anybody's: the move never removes what it did not create.
TEST_F(MovesTest, CopyRoadLeavesFilesNamedLikeItsOwnAlone) {
  FaultyDisk disk;
  disk.force_across();
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> theirs = {".a.txt.drawlyne-part", ".a.txt.drawlyne-part-" + pid + "-1",
                                           ".a.txt.drawlyne-part-1-1"};
  for (const std::string& name : theirs) write_file(dst_dir / name, "someone's file");
  write_file(src_dir / (".a.txt.drawlyne-moving-" + pid + "-1"), "someone else's file");
  const fs::path from = source("a.txt", "fresh");
  ASSERT_TRUE(move_file(from, dst_dir / "a.txt", disk).ok());
  EXPECT_EQ(read_file(dst_dir / "a.txt"), "fresh");
  for (const std::string& name : theirs) EXPECT_EQ(read_file(dst_dir / name), "someone's file") << name;
  EXPECT_EQ(folder_entries(dst_dir).size(), theirs.size() + 1);
  EXPECT_EQ(folder_entries(src_dir), std::vector<std::string>{".a.txt.drawlyne-moving-" + pid + "-1"});
}

// Names up to the limit of 255 bytes move between file systems, and undo's
// moves take the same road.
TEST_F(MovesTest, CopyRoadMovesNamesUpToTheLimit) {
  std::string arabic;
  for (int i = 0; i < 124; ++i) arabic += "\xD8\xB9";
  for (const std::string& name : {std::string(255, 'n'), std::string(241, 'n') + ".pdf", arabic + ".pdf"}) {
    SCOPED_TRACE(name.size());
    FaultyDisk disk;
    disk.force_across();
    const fs::path from = source(name, "long");
    ASSERT_TRUE(move_file(from, dst_dir / name, disk).ok());
    EXPECT_EQ(read_file(dst_dir / name), "long");
    ASSERT_TRUE(move_file(dst_dir / name, from, disk).ok());
    EXPECT_EQ(read_file(from), "long");
    EXPECT_TRUE(fs::is_empty(dst_dir));
    fs::remove(from);
  }
}

// Each failure on the copy road leaves the source as it was and nothing at
// the target or the part file.
TEST_F(MovesTest, CopyRoadFailuresLeaveOnlyTheSource) {
  const struct {
    const char* what;
    std::function<void(FaultyDisk&)> inject;
    MoveError expected;
  } cases[] = {
      {"short copy",
       [](FaultyDisk& d) {
         d.on_copy = [&d](int in, int out, uint64_t most, uint64_t* copied) {
           int err = d.RealDisk::copy(in, out, most, copied);
           --*copied;
           return err;
         };
       },
       {SkipReason::copy_failed, "copied 4 bytes of 5"}},
      {"disk full",
       [](FaultyDisk& d) {
         d.on_copy = [](int, int, uint64_t, uint64_t* copied) {
           *copied = 2;
           return ENOSPC;
         };
       },
       {SkipReason::move_failed, "No space left on device (os error 28)"}},
      {"source unreadable",
       [](FaultyDisk& d) {
         d.on_open = [](const char*, int flags) { return flags & O_CREAT ? 0 : EACCES; };
       },
       {SkipReason::source_locked, "Permission denied (os error 13)"}},
      {"size unknown",
       [](FaultyDisk& d) { d.on_fstat = [](int) { return EIO; }; },
       {SkipReason::copy_failed, "copied 5 bytes of 18446744073709551615"}},
      {"flush fails", [](FaultyDisk& d) { d.on_fsync = [](int) { return EIO; }; },
       {SkipReason::move_failed, "Input/output error (os error 5)"}},
      {"source resists removal",
       [](FaultyDisk& d) {
         d.on_unlink = [&d](const char* p) {
           return fs::path(p).parent_path().filename() == "src" ? EBUSY : d.RealDisk::unlink(p);
         };
       },
       {SkipReason::source_locked, "Device or resource busy (os error 16)"}},
      {"target appeared during the copy",
       [](FaultyDisk& d) {
         d.on_fsync = [&d](int fd) {
           write_file(fs::path(d.target_for_race), "racer");
           return d.RealDisk::fsync(fd);
         };
       },
       {SkipReason::move_failed, "File exists (os error 17)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(src_dir);
    fs::remove_all(dst_dir);
    const fs::path from = source("a.txt", "12345");
    FaultyDisk disk;
    disk.force_across();
    disk.target_for_race = (dst_dir / "a.txt").string();
    c.inject(disk);
    const MoveStatus st = move_file(from, dst_dir / "a.txt", disk);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.expected);
    EXPECT_EQ(read_file(from), "12345");
    const std::vector<std::string> left = folder_entries(dst_dir);
    if (std::string_view(c.what).starts_with("target appeared")) {
      EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
      EXPECT_EQ(read_file(dst_dir / "a.txt"), "racer");
    } else {
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
}

// A file still being written to while it was copied must not lose the part
// that arrived meanwhile. Under a lease the writer's open waits for the move
// to give way; without one, the size after the copy tells.
TEST_F(MovesTest, CopyRoadFailsForASourceThatGrewMeanwhile) {
  for (const bool with_lease : {false, true}) {
    SCOPED_TRACE(with_lease ? "lease" : "no lease");
    if (with_lease && !leases_granted(tmp.path())) continue;
    fs::remove_all(src_dir);
    fs::remove_all(dst_dir);
    FaultyDisk disk;
    disk.force_across();
    if (!with_lease) disk.refuse_leases();
    const fs::path from = source("a.txt", "12345");
    std::thread writer;
    disk.on_copy = [&](int in, int out, uint64_t most, uint64_t* copied) {
      const int err = disk.RealDisk::copy(in, out, most, copied);
      // Under the lease this open waits until the move lets go of the file.
      writer = std::thread([&] { write_file(from, "12345678"); });
      if (!with_lease) writer.join();
      // Once the writer waits, the lease says so.
      while (with_lease && disk.leased(in)) std::this_thread::yield();
      return err;
    };
    const MoveStatus st = move_file(from, dst_dir / "a.txt", disk);
    if (writer.joinable()) writer.join();
    ASSERT_FALSE(st.ok());
    const MoveError expected = with_lease ? MoveError{SkipReason::move_failed, std::string(kOpenForWriting)}
                                          : MoveError{SkipReason::copy_failed, "copied 5 bytes of 8"};
    EXPECT_EQ(st.error(), expected);
    EXPECT_EQ(read_file(from), "12345678");
    EXPECT_TRUE(fs::is_empty(dst_dir));
  }
}

// A file that some program holds open for writing is still being made: where
// the file system grants a lease the move leaves it for a later pass. Where
// it grants none, nothing tells an idle writer apart, and the file moves;
// the checks after its name is gone still catch every write that came first.
TEST_F(MovesTest, CopyRoadLeavesAFileOpenForWriting) {
  const fs::path from = source("a.txt", "being written");
  const int writer = ::open(from.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  if (leases_granted(tmp.path())) {
    FaultyDisk disk;
    disk.force_across();
    const MoveStatus st = move_file(from, dst_dir / "a.txt", disk);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), (MoveError{SkipReason::move_failed, std::string(kOpenForWriting)}));
    EXPECT_EQ(read_file(from), "being written");
    EXPECT_TRUE(fs::is_empty(dst_dir));
  }
  FaultyDisk no_leases;
  no_leases.force_across();
  no_leases.refuse_leases();
  EXPECT_TRUE(move_file(from, dst_dir / "a.txt", no_leases).ok());
  EXPECT_EQ(read_file(dst_dir / "a.txt"), "being written");
  ::close(writer);
}

// A writer appends through a descriptor it opened before the move, all the
// time the move runs. After each write it looks whether the file still has
// its name; every record written while it had must be in the copy when the
// move says it is done. Both roads, lease and none, between two real file
// systems where there are two, else through the seam.
TEST_F(MovesTest, CopyRoadNeverLosesWhatAWriterAppends) {
  constexpr size_t kRecord = 16;
  constexpr size_t kStart = 256 * 1024;
  int moved[2] = {0, 0}, rounds[2] = {0, 0};
  race([&](FaultyDisk& disk, const fs::path& far, int round, bool with_lease) {
    ++rounds[with_lease];
    const fs::path from = source("grows.log", std::string(kStart, '#'));
    const fs::path to = far / "grows.log";
    const int fd = ::open(from.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat own;
    ASSERT_EQ(::fstat(fd, &own), 0);
    std::atomic<bool> stop{false};
    std::atomic<size_t> confirmed{0};
    size_t written = 0;
    std::thread writer([&] {
      char line[kRecord + 1];
      while (!stop) {
        std::snprintf(line, sizeof line, "%015zu\n", written);
        if (::write(fd, line, kRecord) != static_cast<ssize_t>(kRecord)) break;
        ++written;
        struct stat named;
        if (::lstat(from.c_str(), &named) == 0 && named.st_ino == own.st_ino) confirmed = written;
      }
    });
    const MoveStatus st = move_file(from, to, disk);
    stop = true;
    writer.join();
    ::close(fd);
    if (st.ok()) {
      ++moved[with_lease];
      ASSERT_GE(fs::file_size(to), kStart + confirmed * kRecord) << "round " << round << ": written " << written;
      fs::remove(to);
    } else {
      EXPECT_EQ(fs::file_size(from), kStart + written * kRecord) << "round " << round;
      EXPECT_FALSE(fs::exists(to));
    }
    fs::remove(from);
    for (const fs::path& dir : {far, src_dir}) {
      for (const std::string& name : folder_entries(dir)) {
        ADD_FAILURE() << "left behind: " << name;
      }
    }
  });
  // Under a lease a file held open for writing never moves.
  if (leases_granted(tmp.path())) {
    EXPECT_EQ(moved[true], 0);
  }
  EXPECT_GT(rounds[true], 0);
  EXPECT_GT(rounds[false], 0);
}

// A browser finishing a download renames "x.pdf.crdownload" to "x.pdf": when
// that lands on the source's name just as the move is about to remove the
// source, the new file was never copied and must stay.
TEST_F(MovesTest, CopyRoadNeverRemovesAFileThatArrivesUnderTheSourcesName) {
  for (const bool with_lease : {true, false}) {
    SCOPED_TRACE(with_lease ? "lease" : "no lease");
    fs::remove_all(src_dir);
    fs::remove_all(dst_dir);
    const fs::path from = source("x.pdf", "the first download");
    const fs::path to = dst_dir / "x.pdf";
    bool placed = false, arrived = false;
    auto arrive = [&](const char* path) {
      if (!placed || arrived || fs::path(path) != from) return;
      arrived = true;
      write_file(src_dir / "x.pdf.crdownload", "the second download");
      fs::rename(src_dir / "x.pdf.crdownload", from);
    };
    // The download lands right after the move's last look at the source's
    // name, whichever call that is.
    struct Arriving : FaultyDisk {
      std::function<void(const char*)> after;
      int stat(const char* p, struct stat* st) override {
        const int err = RealDisk::stat(p, st);
        after(p);
        return err;
      }
      int lstat(const char* p, struct stat* st) override {
        const int err = RealDisk::lstat(p, st);
        after(p);
        return err;
      }
    } disk;
    disk.after = arrive;
    if (!with_lease) disk.refuse_leases();
    disk.on_rename = [&](const char* a, const char* b) {
      if (fs::path(a).parent_path() != fs::path(b).parent_path()) return EXDEV;
      const int err = disk.RealDisk::rename_noreplace(a, b);
      if (err == 0 && fs::path(b) == to) placed = true;
      arrive(a);
      return err;
    };
    disk.on_unlink = [&](const char* p) {
      arrive(p);
      return disk.RealDisk::unlink(p);
    };

    ASSERT_TRUE(move_file(from, to, disk).ok());
    EXPECT_TRUE(arrived);
    EXPECT_EQ(read_file(to), "the first download");
    EXPECT_EQ(read_file(from), "the second download");
    EXPECT_EQ(folder_entries(src_dir), std::vector<std::string>{"x.pdf"});
  }
}

// The same, with a real second thread doing what browsers do, as fast as it
// can. It swaps each new download in (an exchange, so the file it displaces
// is never destroyed by the test itself) or, when the name is free, puts it
// there; every download that ever held the name must be found afterwards.
TEST_F(MovesTest, CopyRoadKeepsEveryDownloadThatRacesIt) {
  race([&](FaultyDisk& disk, const fs::path& far, int round, bool) {
    const fs::path from = source("x.pdf", "download 0");
    fs::create_directories(tmp / "browser");
    std::atomic<bool> stop{false};
    std::set<std::string> held{"download 0"}, displaced;
    std::thread browser([&] {
      const fs::path part = tmp / "browser" / "x.pdf.crdownload";
      const fs::path in_folder = src_dir / "x.pdf.crdownload";
      for (int n = 1; !stop && n < 200; ++n) {
        const std::string text = "download " + std::to_string(n);
        write_file(part, text);
        fs::rename(part, in_folder);
        if (::renameat2(AT_FDCWD, in_folder.c_str(), AT_FDCWD, from.c_str(), RENAME_EXCHANGE) == 0) {
          displaced.insert(read_file(in_folder));
          fs::remove(in_folder);
        } else if (::renameat2(AT_FDCWD, in_folder.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0) {
          fs::remove(in_folder);
          continue;
        }
        held.insert(text);
      }
    });
    const MoveStatus st = move_file(from, far / "x.pdf", disk);
    stop = true;
    browser.join();
    std::set<std::string> found = displaced;
    for (const fs::path& dir : {src_dir, far}) {
      for (const std::string& name : folder_entries(dir)) {
        EXPECT_FALSE(is_hidden_move_file(name)) << name;
        found.insert(read_file(dir / name));
      }
    }
    for (const std::string& text : held) {
      ASSERT_TRUE(found.count(text)) << "round " << round << " lost " << text;
    }
    if (st.ok()) {
      EXPECT_TRUE(fs::exists(far / "x.pdf"));
    }
    fs::remove_all(src_dir);
    fs::remove(far / "x.pdf");
  });
}

// A pipe where the file was would block a reading open for ever and copy as
// an empty file; the copy road refuses it at once and leaves it alone.
TEST_F(MovesTest, CopyRoadRefusesAPipeWithoutWaiting) {
  FaultyDisk disk;
  disk.force_across();
  fs::create_directories(src_dir);
  fs::create_directories(dst_dir);
  const fs::path pipe = src_dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::future<MoveStatus> moving = std::async(std::launch::async, [&] { return move_file(pipe, dst_dir / "p", disk); });
  if (moving.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int unblock = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    ADD_FAILURE() << "the move waited for a writer";
  }
  const MoveStatus st = moving.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().reason, SkipReason::move_failed);
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_empty(dst_dir));
}

// Two moves of this process to one target name at the same time (a pass and an
// undo): each copies into a part file of its own, only one takes the name, and
// neither file is lost.
TEST_F(MovesTest, TwoMovesToOneNameNeverLoseAFile) {
  const fs::path a = source("a.txt", "first file");
  const fs::path b = source("b.txt", "second file");
  const fs::path target = dst_dir / "same.txt";
  std::mutex m;
  std::condition_variable cv;
  bool b_copying = false, b_done = false, a_done = false;
  MoveStatus b_status;
  std::thread second;

  FaultyDisk disk_b;
  disk_b.force_across();
  disk_b.on_copy = [&](int in, int out, uint64_t most, uint64_t* copied) {
    std::unique_lock lock(m);
    b_copying = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return a_done; });
    lock.unlock();
    return disk_b.RealDisk::copy(in, out, most, copied);
  };
  FaultyDisk disk_a;
  disk_a.force_across();
  disk_a.on_copy = [&](int in, int out, uint64_t most, uint64_t* copied) {
    const int err = disk_a.RealDisk::copy(in, out, most, copied);
    second = std::thread([&] {
      MoveStatus st = move_file(b, target, disk_b);
      const std::lock_guard lock(m);
      b_status = st;
      b_done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return b_copying || b_done; });
    return err;
  };

  const MoveStatus a_status = move_file(a, target, disk_a);
  {
    const std::lock_guard lock(m);
    a_done = true;
    cv.notify_all();
  }
  second.join();

  // Each file's data is whole somewhere, and only one of them took the name.
  std::vector<std::string> held;
  for (const fs::path& p : {a, b, target}) {
    if (fs::exists(p)) held.push_back(read_file(p));
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"first file", "second file"}));
  EXPECT_NE(a_status.ok(), b_status.ok());
  EXPECT_EQ(folder_entries(dst_dir), std::vector<std::string>{"same.txt"});
}

TEST_F(MovesTest, CopyRoadRefusesALinkAndKeepsIt) {
  FaultyDisk disk;
  disk.force_across();
  const fs::path target = source("real.txt", "data");
  fs::create_symlink(target, src_dir / "link.txt");
  const MoveStatus st = move_file(src_dir / "link.txt", dst_dir / "link.txt", disk);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), (MoveError{SkipReason::move_failed, "Too many levels of symbolic links (os error 40)"}));
  EXPECT_TRUE(fs::is_symlink(src_dir / "link.txt"));
  EXPECT_TRUE(fs::is_empty(dst_dir));
}

TEST_F(MovesTest, CopyRoadNeedsADestinationFolder) {
  FaultyDisk disk;
  disk.force_across();
  const fs::path from = source("a.txt", "x");
  const MoveStatus st = move_file(from, "/", disk);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), (MoveError{SkipReason::copy_failed, "no destination folder"}));
  EXPECT_TRUE(fs::exists(from));
}

// ---- moves cut short by the end of their process -------------------------------

// The id of a process that has ended (and been waited for).
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The visible names of a folder with the bytes under each; hidden files of
// moves are counted apart.
struct Seen {
  std::map<std::string, std::string> visible;
  std::vector<std::string> hidden;
};

Seen seen_in(const fs::path& dir) {
  Seen s;
  for (const std::string& name : folder_entries(dir)) {
    if (is_hidden_move_file(name)) {
      s.hidden.push_back(name);
    } else {
      s.visible[name] = read_file(dir / name);
    }
  }
  return s;
}

TEST_F(MovesTest, LeftoversOfEndedProcessesAreClearedOrPutBack) {
  fs::create_directories(src_dir);
  const std::string dead = std::to_string(ended_process());
  const std::string self = std::to_string(::getpid());
  // Left by a process that has ended.
  write_file(src_dir / (".a.txt.drawlyne-part-" + dead + "-1"), "half");
  write_file(src_dir / (".b.txt.drawlyne-moving-" + dead + "-2"), "b, the only copy");
  write_file(src_dir / (".c.txt.drawlyne-moving-" + dead + "-3"), "c, hidden");
  write_file(src_dir / "c.txt", "c, arrived since");
  write_file(src_dir / (".file.drawlyne-moving-" + dead + "-4"), "a name that was no UTF-8");
  // Not ours to touch: a live process's (this one's, the first process's),
  // names that are not exactly ours, and what is no regular file.
  const std::vector<std::string> kept = {
      ".d.txt.drawlyne-part-" + self + "-5", ".e.txt.drawlyne-moving-1-6",  ".f.txt.drawlyne-moving-" + dead + "-",
      ".g.txt.drawlyne-part-" + dead,        "h.txt.drawlyne-moving-" + dead + "-7",
      ".i.txt.drawlyne-part-" + dead + "-8x",
  };
  for (const std::string& name : kept) write_file(src_dir / name, name);
  fs::create_directories(src_dir / (".j.drawlyne-part-" + dead + "-9"));
  fs::create_symlink(src_dir / "c.txt", src_dir / (".k.txt.drawlyne-moving-" + dead + "-10"));

  tidy_leftovers(src_dir);

  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {".j.drawlyne-part-" + dead + "-9", ".k.txt.drawlyne-moving-" + dead + "-10",
                                   "b.txt", "c (1).txt", "c.txt", "file"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(src_dir), expected);
  EXPECT_EQ(read_file(src_dir / "b.txt"), "b, the only copy");
  EXPECT_EQ(read_file(src_dir / "c.txt"), "c, arrived since");
  EXPECT_EQ(read_file(src_dir / "c (1).txt"), "c, hidden");
  EXPECT_EQ(read_file(src_dir / "file"), "a name that was no UTF-8");
  for (const std::string& name : kept) EXPECT_EQ(read_file(src_dir / name), name);
}

// Moves between two file systems in a child process that is killed on the
// way. Afterwards what start-up does (`recover_in_flight` on the records)
// leaves nothing hidden and no record, and the file whole, once, under its
// own name. Without a record the folders' own tidy leaves nothing hidden
// either, and the file whole under a visible name (once, or twice where the
// kill came after the copy was in place and before the source was gone).
class KilledMoves : public MovesTest {
 protected:
  void SetUp() override {
    MovesTest::SetUp();
    if (!shm_.apart_from(tmp.path())) GTEST_SKIP() << "no second file system beside " << tmp.path();
  }

  void clear() {
    fs::remove_all(src_dir);
    fs::remove_all(records_);
    for (const auto& e : fs::directory_iterator(shm_.path())) fs::remove_all(e.path());
  }

  // Starts a child that signals on a pipe, then moves `from` to `to`; the
  // answer is its id, once it has signalled.
  pid_t start_move(const fs::path& from, const fs::path& to, bool recorded, int die_at = 0) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      DyingDisk disk(die_at);
      (void)::write(ready[1], "r", 1);
      (void)move_file(from, to, disk, recorded ? records_ : fs::path());
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    return pid;
  }

  // After the move of `bytes` under `name` was cut short (or not) and put
  // right: `taken`, when given, is another file put under the source's name
  // meanwhile, which the source must not replace.
  void expect_put_right(const std::string& name, const std::string& bytes, bool recorded,
                        const std::optional<std::string>& taken) {
    if (recorded) {
      recover_in_flight(records_);
    } else {
      for (const fs::path& dir : {src_dir, shm_.path()}) tidy_leftovers(dir);
    }
    const Seen near = seen_in(src_dir), far = seen_in(shm_.path());
    EXPECT_TRUE(near.hidden.empty()) << near.hidden.front();
    EXPECT_TRUE(far.hidden.empty()) << far.hidden.front();
    if (fs::exists(records_)) {
      EXPECT_EQ(folder_entries(records_), std::vector<std::string>{});
    }
    const fs::path numbered = plan::collision_free_name(name, [&](const std::string& n) { return n == name; }).value();
    size_t copies = 0;
    for (const Seen* s : {&near, &far}) {
      for (const auto& [there, held] : s->visible) {
        if (taken && s == &near && there == name) {
          EXPECT_EQ(held, *taken);
          continue;
        }
        const bool named_right = there == name || (taken && s == &near && there == numbered.native());
        EXPECT_TRUE(named_right) << there;
        EXPECT_TRUE(held == bytes) << there << " holds " << held.size() << " bytes of " << bytes.size();
        ++copies;
      }
    }
    EXPECT_GE(copies, 1u);
    EXPECT_LE(copies, recorded ? 1u : 2u);
  }

  // Runs `work` in a child on a disk that `arm` sets to end the child on the
  // way; true once the child was killed so.
  bool killed(const std::function<void(FaultyDisk&)>& arm, const std::function<void(Disk&)>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      FaultyDisk disk;
      arm(disk);
      work(disk);
      ::_exit(0);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // A move of `from` to `to`, recorded.
  std::function<void(Disk&)> moving(const fs::path& from, const fs::path& to) {
    return [this, from, to](Disk& disk) { (void)move_file(from, to, disk, records_); };
  }

  ShmDir shm_;
  fs::path records_ = tmp / "data" / kInFlightDirName;
};

// Seams that end the process at a step of a move or of putting one right:
// right before or right after a file's name is taken away, or half way
// through the copy.
void die_before_taking_away(FaultyDisk& disk) {
  disk.on_rename = [&disk](const char* f, const char* t) {
    if (std::string_view(t).find(".drawlyne-moving-") != std::string_view::npos) ::kill(::getpid(), SIGKILL);
    return disk.RealDisk::rename_noreplace(f, t);
  };
}
void die_after_taking_away(FaultyDisk& disk) {
  disk.on_rename = [&disk](const char* f, const char* t) {
    const int err = disk.RealDisk::rename_noreplace(f, t);
    if (std::string_view(t).find(".drawlyne-moving-") != std::string_view::npos) ::kill(::getpid(), SIGKILL);
    return err;
  };
}
void die_mid_copy(FaultyDisk& disk) {
  disk.on_copy = [&disk](int in, int out, uint64_t, uint64_t* copied) {
    disk.RealDisk::copy(in, out, 1 << 20, copied);
    ::kill(::getpid(), SIGKILL);
    return 0;
  };
}

TEST_F(KilledMoves, AtEveryStepNothingHiddenStaysAndNothingIsLost) {
  const struct {
    const char* what;
    std::string name;
    bool recorded;
    bool take_name;  // another file takes the source's name after the kill
  } cases[] = {
      {"recorded", "film.mkv", true, false},
      {"not recorded", "film.mkv", false, false},
      {"a long name", std::string(250, 'n') + ".pdf", true, false},
      {"a name that is not UTF-8", "caf\xe9.pdf", true, false},
      {"the name taken meanwhile", "report.pdf", true, true},
  };
  const std::string bytes = std::string(3 << 20, 'f') + "end";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool finished = false;
    // Cut short before the first call to the disk, then before the second,
    // and so on until a move is let finish.
    for (int step = 1; !finished; ++step) {
      SCOPED_TRACE(step);
      ASSERT_LT(step, 500) << "the move never finished";
      clear();
      const fs::path from = source(c.name, bytes);
      const pid_t pid = start_move(from, shm_.path() / c.name, c.recorded, step);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      finished = WIFEXITED(status);
      ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
      std::optional<std::string> taken;
      if (c.take_name && !fs::exists(from)) {
        taken = "arrived since";
        write_file(from, *taken);
      }
      expect_put_right(c.name, bytes, c.recorded, taken);
      if (HasFailure()) return;
    }
  }
}

// The same with the kill sent from outside at moments spread over the move.
TEST_F(KilledMoves, KilledAtAnyMomentNothingHiddenStaysAndNothingIsLost) {
  const std::string bytes = std::string(16 << 20, 'm') + "end";
  // How long one move takes here.
  const fs::path probe = source("probe", bytes);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(move_file(probe, shm_.path() / "probe", real_disk(), records_).ok());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  constexpr int kRounds = 24;
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "recorded" : "not recorded");
    int cut_short = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      clear();
      const fs::path from = source("film.mkv", bytes);
      const pid_t pid = start_move(from, shm_.path() / "film.mkv", recorded);
      std::this_thread::sleep_for(took * round / (kRounds - 4));
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (WIFSIGNALED(status)) ++cut_short;
      expect_put_right("film.mkv", bytes, recorded, std::nullopt);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(cut_short, 0);
  }
}

// Putting a move right may itself be cut short, at any step: the next try
// takes it up from where it stopped.
TEST_F(KilledMoves, PuttingRightCutShortIsTakenUpAgain) {
  const std::string bytes = std::string(1 << 20, 'p') + "end";
  bool finished = false;
  for (int step = 1; !finished; ++step) {
    SCOPED_TRACE(step);
    ASSERT_LT(step, 200) << "putting right never finished";
    clear();
    const fs::path from = source("film.mkv", bytes);
    // The move ends with the copy in place and the source's name taken away.
    pid_t pid = ::fork();
    if (pid == 0) {
      FaultyDisk disk;
      disk.on_rename = [&](const char* f, const char* t) {
        const int err = disk.RealDisk::rename_noreplace(f, t);
        if (std::string_view(t).find(".drawlyne-moving-") != std::string_view::npos) ::kill(::getpid(), SIGKILL);
        return err;
      };
      (void)move_file(from, shm_.path() / "film.mkv", disk, records_);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    pid = ::fork();
    if (pid == 0) {
      DyingDisk disk(step);
      recover_in_flight(records_, disk);
      ::_exit(0);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    finished = WIFEXITED(status);
    expect_put_right("film.mkv", bytes, true, std::nullopt);
    if (HasFailure()) return;
  }
}

// What a record's folders hold cannot be judged while one is away (on a
// drive not connected): the record waits, and is put right once it is back.
TEST_F(KilledMoves, ARecordWaitsWhileAFolderOfItsMoveIsAway) {
  const std::string bytes = std::string(3 << 20, 'w');
  const fs::path from = source("film.mkv", bytes);
  const fs::path far = shm_.path() / "far";
  fs::create_directories(far);
  const pid_t pid = ::fork();
  if (pid == 0) {
    FaultyDisk disk;
    disk.on_copy = [&](int in, int out, uint64_t, uint64_t* copied) {
      disk.RealDisk::copy(in, out, 1 << 20, copied);
      ::kill(::getpid(), SIGKILL);
      return 0;
    };
    (void)move_file(from, far / "film.mkv", disk, records_);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(folder_entries(records_).size(), 1u);

  fs::rename(far, shm_.path() / "unplugged");
  recover_in_flight(records_);
  EXPECT_EQ(folder_entries(records_).size(), 1u);
  ASSERT_EQ(seen_in(shm_.path() / "unplugged").hidden.size(), 1u);

  fs::rename(shm_.path() / "unplugged", far);
  recover_in_flight(records_);
  EXPECT_EQ(folder_entries(records_), std::vector<std::string>{});
  EXPECT_EQ(folder_entries(far), std::vector<std::string>{});
  EXPECT_EQ(read_file(from), bytes);
}

using testing::enter_pid_namespace;
using testing::exit_code;
using testing::next_pid_is;

// A move under way in another pid namespace (a copy of the program in a
// container on the same home), paused with its copy in place and its source
// whole: its process id means nothing here, and no process here has it, yet
// recovery must leave the move alone, which goes on to finish. So too where
// the file system grants no locks.
TEST_F(KilledMoves, AMoveUnderWayInAnotherPidNamespaceIsLeftAlone) {
  const std::string bytes = std::string(1 << 20, 'n') + "end";
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "with locks" : "without locks");
    clear();
    const fs::path from = source("film.mkv", bytes);
    const fs::path to = shm_.path() / "film.mkv";
    const auto arm = [locks](FaultyDisk& disk) {
      if (!locks) disk.on_lock = [](int, int) { return ENOLCK; };
    };
    const pid_t free_here = ended_process();
    int paused[2], go[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t outer = ::fork();
    if (outer == 0) {
      ::close(paused[0]);
      ::close(go[1]);
      if (!enter_pid_namespace()) {
        (void)::write(paused[1], "n", 1);
        ::_exit(0);
      }
      const pid_t first = ::fork();
      if (first == 0) {
        // The mover gets the id no process has here, where the namespace lets
        // it be chosen; without that the move still runs under another id.
        next_pid_is(free_here);
        const pid_t mover = ::fork();
        if (mover == 0) {
          FaultyDisk disk;
          arm(disk);
          disk.on_rename = [&](const char* f, const char* t) {
            if (std::string_view(t).find(".drawlyne-moving-") != std::string_view::npos) {
              char c = 0;
              (void)::write(paused[1], "p", 1);
              (void)::read(go[0], &c, 1);
            }
            return disk.RealDisk::rename_noreplace(f, t);
          };
          ::_exit(move_file(from, to, disk, records_).ok() ? 0 : 1);
        }
        ::_exit(exit_code(mover));
      }
      ::_exit(exit_code(first));
    }
    ::close(paused[1]);
    ::close(go[0]);
    char c = 0;
    const bool heard = ::read(paused[0], &c, 1) == 1;
    ::close(paused[0]);
    if (heard && c == 'n') {
      ::close(go[1]);
      exit_code(outer);
      GTEST_SKIP() << "this machine refuses a new pid namespace";
    }
    EXPECT_TRUE(heard) << "the move never reached the pause";

    FaultyDisk disk;
    arm(disk);
    recover_in_flight(records_, disk);
    EXPECT_TRUE(read_file(from) == bytes);
    EXPECT_TRUE(read_file(to) == bytes);
    EXPECT_EQ(folder_entries(records_).size(), 1u);

    if (heard) (void)::write(go[1], "g", 1);
    ::close(go[1]);
    EXPECT_EQ(exit_code(outer), 0);
    EXPECT_FALSE(fs::exists(from));
    const Seen near = seen_in(src_dir), far = seen_in(shm_.path());
    EXPECT_EQ(near.visible.size() + near.hidden.size() + far.hidden.size(), 0u);
    EXPECT_TRUE(far.visible == (std::map<std::string, std::string>{{"film.mkv", bytes}}));
    EXPECT_EQ(folder_entries(records_), std::vector<std::string>{});
  }
}

// A move killed in a pid namespace that has no /proc of its own (a copy of
// the program started with a new pid namespace but the parent's /proc): its
// process id there is one that, here, a live process has (this test's own),
// and what it read of its start time from /proc was that live process's.
// Once the move's lock is free, its record is put right all the same, here
// and by a later copy in that namespace alike.
TEST_F(KilledMoves, AKilledMoveWhoseProcessCannotBeCheckedHereIsPutRight) {
  const std::string bytes = std::string(3 << 20, 'k') + "end";
  const pid_t alive_here = ::getpid();
  for (const bool recover_there : {false, true}) {
    SCOPED_TRACE(recover_there ? "put right in its namespace" : "put right here");
    clear();
    const fs::path from = source("scan.pdf", bytes);
    const fs::path to = shm_.path() / "scan.pdf";
    const pid_t outer = ::fork();
    if (outer == 0) {
      if (!enter_pid_namespace()) ::_exit(3);
      const pid_t first = ::fork();
      if (first == 0) {
        next_pid_is(alive_here);
        const pid_t mover = ::fork();
        if (mover == 0) {
          FaultyDisk disk;
          die_mid_copy(disk);
          (void)move_file(from, to, disk, records_);
          ::_exit(0);
        }
        if (exit_code(mover) != 255) ::_exit(4);
        if (recover_there) recover_in_flight(records_);
        ::_exit(0);
      }
      ::_exit(exit_code(first));
    }
    const int code = exit_code(outer);
    if (code == 3) GTEST_SKIP() << "this machine refuses a new pid namespace";
    ASSERT_EQ(code, 0) << "the move was not killed on its way";
    if (!recover_there) {
      ASSERT_EQ(folder_entries(records_).size(), 1u);
      EXPECT_FALSE(seen_in(shm_.path()).hidden.empty()) << "the killed move left no copy to put right";
    }
    expect_put_right("scan.pdf", bytes, true, std::nullopt);
  }
}

// After a killed move whose source is whole, a copy that someone has open
// for writing is no spare: recovery keeps it under a name (writes to it do
// not go to a removed file) and keeps the record; once the writer is done,
// the next recovery puts the move right as ever.
TEST_F(KilledMoves, ACopyOpenForWritingIsKeptWithItsRecord) {
  if (!leases_granted(shm_.path())) GTEST_SKIP() << shm_.path() << " grants no leases";
  const struct {
    const char* what;
    void (*arm_move)(FaultyDisk&);
    bool recovery_cut_short;  // right after it took the copy's name away
  } cases[] = {
      {"the copy in place", die_before_taking_away, false},
      {"the copy taken away by a recovery cut short", die_before_taking_away, true},
      {"the hidden copy under way", die_mid_copy, false},
  };
  const std::string bytes = std::string(3 << 20, 'c') + "end";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    const fs::path from = source("film.mkv", bytes);
    const fs::path to = shm_.path() / "film.mkv";
    ASSERT_TRUE(killed(c.arm_move, moving(from, to)));
    if (c.recovery_cut_short) {
      ASSERT_TRUE(killed(die_after_taking_away, [this](Disk& disk) { recover_in_flight(records_, disk); }));
    }
    const Seen far = seen_in(shm_.path());
    ASSERT_EQ(far.visible.size() + far.hidden.size(), 1u);
    const fs::path copy = shm_.path() / (far.hidden.empty() ? far.visible.begin()->first : far.hidden.front());
    const int writer = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    recover_in_flight(records_);
    struct stat st;
    ASSERT_EQ(::fstat(writer, &st), 0);
    EXPECT_GT(st.st_nlink, 0u);
    EXPECT_EQ(folder_entries(records_).size(), 1u);
    EXPECT_TRUE(read_file(from) == bytes);

    ::close(writer);
    expect_put_right("film.mkv", bytes, true, std::nullopt);
    if (HasFailure()) return;
  }
}

// On a file system with neither a rename that refuses to replace nor hard
// links, a source whose name a killed move took away still comes back: under
// its name, or, with the name taken meanwhile, beside it; nothing is replaced.
TEST_F(KilledMoves, AHiddenSourceComesBackWithoutExclusiveRenameOrLinks) {
  const std::string bytes = std::string(1 << 20, 'h') + "end";
  for (const bool name_taken : {false, true}) {
    SCOPED_TRACE(name_taken ? "the name taken" : "the name free");
    clear();
    const fs::path from = source("film.mkv", bytes);
    ASSERT_TRUE(killed(die_after_taking_away, moving(from, shm_.path() / "film.mkv")));
    std::optional<std::string> taken;
    if (name_taken) {
      taken = "arrived since";
      write_file(from, *taken);
    }
    FaultyDisk plain;
    plain.on_rename = [](const char*, const char*) { return EINVAL; };
    plain.on_link = [](const char*, const char*) { return EPERM; };
    recover_in_flight(records_, plain);
    EXPECT_EQ(folder_entries(records_), std::vector<std::string>{});
    EXPECT_EQ(seen_in(src_dir).hidden, std::vector<std::string>{});
    expect_put_right("film.mkv", bytes, true, taken);
    if (HasFailure()) return;
  }
}

// Where the file system grants no locks, a move still keeps its record, and
// the record of one whose process has ended is still put right.
TEST_F(KilledMoves, WithoutLocksTheRecordsOfEndedMovesAreStillPutRight) {
  const std::string bytes = std::string(3 << 20, 'l');
  const auto no_locks = [](FaultyDisk& disk) { disk.on_lock = [](int, int) { return ENOLCK; }; };
  const fs::path from = source("film.mkv", bytes);
  ASSERT_TRUE(killed(
      [&](FaultyDisk& disk) {
        no_locks(disk);
        die_before_taking_away(disk);
      },
      moving(from, shm_.path() / "film.mkv")));
  ASSERT_EQ(folder_entries(records_).size(), 1u);
  FaultyDisk disk;
  no_locks(disk);
  recover_in_flight(records_, disk);
  EXPECT_EQ(folder_entries(records_), std::vector<std::string>{});
  EXPECT_EQ(folder_entries(shm_.path()), std::vector<std::string>{});
  EXPECT_TRUE(read_file(from) == bytes);
}

TEST_F(MovesTest, RecordsThatAreNotOursOrDamagedAreHandledSafely) {
  const fs::path records = tmp / "records";
  fs::create_directories(records);
  const std::string dead = std::to_string(ended_process());
  const std::string self = std::to_string(::getpid());
  // Damaged records of an ended process go; everything else stays.
  write_file(records / ("move-" + dead + "-1"), "drawlyne move 1");
  write_file(records / ("move-" + dead + "-2"), std::string(1 << 16, 'x'));
  write_file(records / ("move-" + self + "-3"), "half written");
  write_file(records / "notes.txt", "not a record");
  fs::create_directories(records / ("move-" + dead + "-4"));
  // A record whose names lead outside the move's own hidden files.
  const fs::path victim = source("victim.txt", "keep me");
  std::string forged;
  for (const std::string& f : {std::string("drawlyne move 1"), dead, std::string(), std::string("7"),
                               victim.native(), (dst_dir / "victim.txt").native(), std::string("victim.txt"),
                               ".victim.txt.drawlyne-moving-" + dead + "-1", ".v.drawlyne-moving-" + dead + "-2"}) {
    forged += f;
    forged += '\0';
  }
  write_file(records / ("move-" + dead + "-5"), forged);

  recover_in_flight(records);

  std::vector<std::string> kept = {"move-" + dead + "-4", "move-" + self + "-3", "notes.txt"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folder_entries(records), kept);
  EXPECT_EQ(read_file(victim), "keep me");
}

// ---- a real move between two file systems ------------------------------------

TEST_F(MovesTest, MovesBetweenTwoFileSystems) {
  ShmDir shm;
  if (!shm.apart_from(tmp.path())) GTEST_SKIP() << "no second file system beside " << tmp.path();
  const fs::path from = source("report.pdf", std::string(3 << 20, 'r'));  // several copy buffers
  ::chmod(from.c_str(), 0604);
  set_mtime(from, 1'111'111'111);
  const fs::path empty = source("empty.txt", "");

  ASSERT_TRUE(move_file(from, shm.path() / "report.pdf").ok());
  // Where no record can be kept, the move goes on without one.
  write_file(tmp / "not a folder", "");
  ASSERT_TRUE(move_file(empty, shm.path() / "empty.txt", real_disk(), tmp / "not a folder").ok());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(read_file(shm.path() / "report.pdf"), std::string(3 << 20, 'r'));
  EXPECT_EQ(fs::file_size(shm.path() / "empty.txt"), 0u);
  EXPECT_EQ(mtime_of(shm.path() / "report.pdf"), 1'111'111'111);
  EXPECT_EQ(mode_of(shm.path() / "report.pdf"), 0604u);
  EXPECT_EQ(folder_entries(shm.path()), (std::vector<std::string>{"empty.txt", "report.pdf"}));

  // And back, onto a name that is taken: nothing moves, nothing is replaced.
  write_file(src_dir / "report.pdf", "taken");
  const MoveStatus back = move_file(shm.path() / "report.pdf", src_dir / "report.pdf");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), (MoveError{SkipReason::move_failed, "File exists (os error 17)"}));
  EXPECT_EQ(read_file(src_dir / "report.pdf"), "taken");
  EXPECT_EQ(fs::file_size(shm.path() / "report.pdf"), 3u << 20);
  EXPECT_EQ(folder_entries(src_dir), std::vector<std::string>{"report.pdf"});
}

}  // namespace
}  // namespace drawlyne::moves
