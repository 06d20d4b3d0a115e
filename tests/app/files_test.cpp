#include "app/src/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/src/browsers.h"
#include "app/src/paths.h"
#include "app/src/undo.h"
#include "bridge/autostart.h"
#include "support/deadline.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ReadCapped, ReadsRegularFilesUpToTheLimit) {
  TempDir tmp;
  write_file(tmp / "ten", "0123456789");
  EXPECT_EQ(files::read_capped(tmp / "ten", 10), "0123456789");
  EXPECT_EQ(files::read_capped(tmp / "ten", 9), std::nullopt);
  EXPECT_EQ(files::read_capped(tmp / "ten", 1000), "0123456789");
  write_file(tmp / "empty", "");
  EXPECT_EQ(files::read_capped(tmp / "empty", 10), "");
  fs::create_symlink(tmp / "ten", tmp / "link");
  EXPECT_EQ(files::read_capped(tmp / "link", 10), "0123456789");

  EXPECT_EQ(files::read_capped(tmp / "missing", 10), std::nullopt);
  EXPECT_EQ(files::read_capped(tmp.path(), 10), std::nullopt);
  EXPECT_EQ(files::read_capped(tmp.str() + "/ten" + std::string(1, '\0'), 10), std::nullopt);
  // Neither a pipe without a writer nor an endless device holds the reader.
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(files::read_capped(tmp / "pipe", 10), std::nullopt);
  EXPECT_EQ(files::read_capped("/dev/zero", 10), std::nullopt);
}

TEST(ReadCapped, AFileLongerThanItsSizeSaidIsCutAtTheLimit) {
  // The kernel's status file tells a size of 0 and reads much longer, as a
  // file growing between the size check and the read would.
  const fs::path status = "/proc/self/status";
  ASSERT_EQ(fs::file_size(status), 0u);
  EXPECT_EQ(files::read_capped(status, 10), std::nullopt);
  auto whole = files::read_capped(status, 1'000'000);
  ASSERT_TRUE(whole.has_value());
  EXPECT_GT(whole->size(), 10u);
  EXPECT_TRUE(whole->starts_with("Name:"));
}

TEST(ReadCapped, TellsWhyAFileWasNotRead) {
  TempDir tmp;
  write_file(tmp / "ten", "0123456789");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  std::string text = "kept";
  EXPECT_EQ(files::read_capped(tmp / "missing", 10, &text), ENOENT);
  EXPECT_EQ(files::read_capped(tmp / "pipe", 10, &text), files::kNotRegular);
  EXPECT_EQ(files::read_capped(tmp.path(), 10, &text), files::kNotRegular);
  EXPECT_EQ(files::read_capped("/dev/zero", 10, &text), files::kNotRegular);
  EXPECT_EQ(files::read_capped(tmp / "ten", 9, &text), files::kTooLarge);
  EXPECT_EQ(text, "kept");  // nothing is handed out on a failure
  EXPECT_EQ(files::read_capped(tmp / "ten", 10, &text), 0);
  EXPECT_EQ(text, "0123456789");
  EXPECT_EQ(files::read_error(files::kNotRegular), "not a regular file");
  EXPECT_EQ(files::read_error(ENOENT), "No such file or directory (os error 2)");

  // The reader itself stops one byte past the cap of a file that grows.
  files::CappedReader in;
  ASSERT_EQ(in.open("/proc/self/status", 10), 0);
  char buf[64];
  int err = 0;
  EXPECT_EQ(in.read(buf, sizeof buf, &err), -1);
  EXPECT_EQ(err, files::kTooLarge);
}

// Every file the program reads that a user or another program can put in
// its way, each met by what is no file to read: a pipe nobody writes to, a
// pipe whose writer sends nothing, an endless device, a sparse file far over
// any limit. Each reader answers at once as it does for a file it cannot
// read, and leaves the thing where it was.
TEST(PlacedFiles, EveryReaderRefusesWhatIsNoFileToReadWithoutWaiting) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  testing::EnvVar h("HOME", home.string());
  testing::EnvVar x("XDG_CONFIG_HOME", std::nullopt);
  testing::EnvVar d("DRAWLYNE_HOME", std::nullopt);
  const fs::path program = tmp / "drawlyne";
  write_file(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);

  struct Reader {
    std::string what;
    fs::path at;
    std::function<bool()> refused;  // answered as for a file it cannot read
  };
  const fs::path log = tmp / "data" / "undo-log.jsonl";
  const fs::path entry = home / ".config" / "autostart" / "drawlyne.desktop";
  const std::vector<Reader> readers = {
      {"the logbook", log,
       [&] {
         const undo::LogLock held = undo::lock_log();
         const auto loaded = undo::load_log(held, log);
         return !loaded.ok() && undo::read_log(held, log).empty();
       }},
      {"the folders of user-dirs.dirs", home / ".config" / "user-dirs.dirs",
       [&] { return Folders::detect().desktop == home / "Desktop"; }},
      {"a browser's list of profiles", tmp / "firefox" / "Firefox" / "profiles.ini",
       [&] { return !browsers::detect_in(tmp / "chromium", tmp / "firefox", home / "Downloads").has_value(); }},
      {"the autostart entry", entry,
       [&] {
         return autostart::status_at(entry, "") == autostart::kUnreadable &&
                !autostart::enable_at(entry, program).ok() && !autostart::disable_at(entry).ok();
       }},
  };
  files::Fd writer;
  struct Thing {
    std::string what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Thing> things = {
      {"a pipe without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a pipe whose writer sends nothing",
       [&](const fs::path& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         writer.reset(::open(p.c_str(), O_RDWR | O_CLOEXEC));
         ASSERT_TRUE(writer.open());
       }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a sparse file of 4 GiB",
       [](const fs::path& p) {
         write_file(p, "[");
         fs::resize_file(p, uint64_t{4} << 30);
       }},
  };
  for (const Reader& r : readers) {
    for (const Thing& t : things) {
      SCOPED_TRACE(r.what + ", " + t.what);
      fs::create_directories(r.at.parent_path());
      t.make(r.at);
      struct stat before {};
      ASSERT_EQ(::lstat(r.at.c_str(), &before), 0);
      const testing::Ended ended = testing::within(std::chrono::seconds(60), r.refused);
      EXPECT_EQ(ended, testing::Ended::Passed) << testing::name_of(ended);
      writer.reset();
      struct stat after {};
      ASSERT_EQ(::lstat(r.at.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
      fs::remove(r.at);
    }
  }

  // The logbook is not written into a pipe either: the lines would be lost in
  // it, and a full one would stall the pass.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const testing::Ended appended = testing::within(std::chrono::seconds(60), [&] {
    UndoEntry e;
    e.id = "1-1";
    e.kind = "moved";
    const Status st = undo::append(undo::lock_log(), log, std::vector<UndoEntry>(2000, e));
    return !st.ok() && st.error() == "not a regular file";
  });
  EXPECT_EQ(appended, testing::Ended::Passed) << testing::name_of(appended);
}

TEST(TempName, LongNamesAreShortenedOnACharacterBoundary) {
  const files::TempName temp{".", ".part-"};
  EXPECT_EQ(temp.prefix("/x/a.json"), ".a.json.part-");
  // 1 + 6 + 31 bytes of additions leave room for 217 of the name's 250,
  // which would cut the "é" at 216 and 217 in half.
  const std::string name = std::string(216, 'a') + "\xC3\xA9" + std::string(32, 'b');
  EXPECT_EQ(temp.prefix("/x/" + name), "." + std::string(216, 'a') + ".part-");
}

TEST(Replace, ReplacesAFileWhoseNameIsNearTheLimit) {
  TempDir tmp;
  const fs::path file = tmp / std::string(255, 'n');
  write_file(file, "old");
  ASSERT_TRUE(files::replace(file, "new", {".", ".part-"}).ok());
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{std::string(255, 'n')});
}

// The kept head is copied through a small buffer, so it crosses many pieces;
// a file shorter than the head to keep is left as it was.
TEST(Replace, KeepsTheHeadOfTheFileAndPutsThePiecesAfterIt) {
  TempDir tmp;
  const fs::path file = tmp / "log";
  std::string old;
  for (int i = 0; old.size() < (3 << 20) + 5; ++i) old += std::to_string(i) + "\n";
  write_file(file, old);
  const uint64_t kept = old.size() - 3;
  const std::string_view pieces[] = {"new ", "tail\n"};
  ASSERT_TRUE(files::replace_after(file, kept, pieces, {".", ".part-"}).ok());
  EXPECT_TRUE(read_file(file) == old.substr(0, kept) + "new tail\n");

  const std::string before = read_file(file);
  const Status st = files::replace_after(file, before.size() + 1, pieces, {".", ".part-"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No data available (os error 61)");
  EXPECT_TRUE(read_file(file) == before);
  EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"log"});
}

}  // namespace
}  // namespace drawlyne
