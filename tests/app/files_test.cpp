#include "app/src/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace drawlyne
