#include "app/src/store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "app/src/presets.h"
#include "support/deadline.h"
#include "support/failing_io.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::FailingIo;
using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kFixtures = fs::path(DRAWLYNE_TEST_DATA) / "store";

const Rule* find(const Config& c, std::string_view id) { return Rule::find(c.rules, id); }

std::vector<std::string> ids(const Config& c) {
  std::vector<std::string> out;
  for (const Rule& r : c.rules) out.push_back(r.id);
  return out;
}

std::vector<std::string> shipped_ids() {
  std::vector<std::string> out;
  for (const Rule& r : presets::default_rules()) out.push_back(r.id);
  return out;
}

// What is on disk reads back as exactly what was returned.
void expect_written(const fs::path& path, const Config& c) {
  auto back = Config::from_json(read_file(path));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path path = tmp / "data/config.json";
  fs::path aside = tmp / "data/config.json.unreadable";

  Config load_fixture(const std::string& name) {
    write_file(path, read_file(kFixtures / name));
    store::Loaded loaded = store::load_or_create(path);
    expect_written(path, loaded.config);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(loaded.left_untouched);
    return loaded.config;
  }
};

TEST_F(StoreTest, MissingFileBecomesAFreshConfigurationOnDisk) {
  store::Loaded loaded = store::load_or_create(path);  // its folder does not exist yet either
  EXPECT_FALSE(loaded.left_untouched);
  const Config& c = loaded.config;
  EXPECT_EQ(c, store::fresh());
  EXPECT_EQ(c.version, 3u);
  EXPECT_EQ(c.settings, Settings{});
  EXPECT_EQ(ids(c), shipped_ids());
  for (const Rule& r : c.rules) EXPECT_FALSE(r.enabled);
  const std::string text = read_file(path);
  EXPECT_EQ(text, c.to_pretty());
  EXPECT_EQ(text.substr(0, 1), "{");
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"config.json"});
}

TEST_F(StoreTest, UnparsableTextIsCopiedAsideAndItsSafePartsSalvaged) {
  write_file(path, R"({"version":3,"settings":"broken","rules":[{"id":"tidy-desktop","enabled":true},
    {"id":"archive-old","enabled":"true"},{"id":"custom-9","enabled":true},7],
    "pinned":["/h/a.txt",3,"/h/b.txt"],"folder_grants":{"/h/x":"QQ==","/h/y":1}})");
  const std::string old = read_file(path);
  store::Loaded loaded = store::load_or_create(path);
  EXPECT_FALSE(loaded.left_untouched);  // the copy is there, so the file may be replaced
  const Config& c = loaded.config;
  EXPECT_EQ(read_file(aside), old);
  expect_written(path, c);
  EXPECT_EQ(ids(c), shipped_ids());  // the user's own rules of such a file are lost
  for (const Rule& r : c.rules) EXPECT_EQ(r.enabled, r.id == "tidy-desktop") << r.id;
  EXPECT_EQ(c.pinned, (std::vector<std::string>{"/h/a.txt", "/h/b.txt"}));
  EXPECT_EQ(c.folder_grants, (std::map<std::string, std::string>{{"/h/x", "QQ=="}}));
}

TEST_F(StoreTest, TextThatIsNoJsonAtAll) {
  for (const std::string& bad : {std::string("{"), std::string("\xEF\xBB\xBF{}"), std::string("\xff\xfe{\"a\":1}")}) {
    TempDir dir;
    fs::path p = dir / "config.json";
    write_file(p, bad);
    Config c = store::load_or_create(p).config;
    EXPECT_EQ(c, store::fresh());
    EXPECT_EQ(read_file(dir / "config.json.unreadable"), bad);
    expect_written(p, c);
  }
}

TEST_F(StoreTest, AByteOrderMarkMakesAnOtherwiseGoodFileUnreadable) {
  Config mine = store::fresh();
  mine.rules[1].enabled = true;
  mine.pinned = {"/h/a.txt"};
  const std::string text = "\xEF\xBB\xBF" + mine.to_pretty();
  write_file(path, text);
  store::Loaded loaded = store::load_or_create(path);
  EXPECT_EQ(read_file(aside), text);
  // Not even the salvage reads past the mark.
  EXPECT_EQ(loaded.config, store::fresh());
  expect_written(path, loaded.config);
}

TEST_F(StoreTest, SalvageReadsTheTextAsPlainJson) {
  // A key given twice or a number past 64 bits fails the configuration, but
  // the salvage still finds what it looks for; a repeated key keeps its last value.
  write_file(path, R"({"version":3,"version":3,"settings":{},"rules":[{"id":"tidy-desktop","enabled":true},
    {"id":"archive-old","enabled":true,"enabled":false}],"big":123456789012345678901234567890,
    "pinned":["/h/old.txt"],"pinned":["/h/a.txt"],"folder_grants":{"/h/x":"QQ==","/h/x":"Qg=="}})");
  Config c = store::load_or_create(path).config;
  for (const Rule& r : c.rules) EXPECT_EQ(r.enabled, r.id == "tidy-desktop") << r.id;
  EXPECT_EQ(c.pinned, std::vector<std::string>{"/h/a.txt"});
  EXPECT_EQ(c.folder_grants, (std::map<std::string, std::string>{{"/h/x", "Qg=="}}));

  // Nesting far too deep for a configuration is read without harm.
  const std::string deep = "{\"pinned\":[\"/h/b.txt\"],\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  write_file(path, deep);
  c = store::load_or_create(path).config;
  EXPECT_EQ(c.pinned, std::vector<std::string>{"/h/b.txt"});
}

TEST_F(StoreTest, ASecondRepairKeepsTheFirstCopy) {
  write_file(path, "{ first");
  (void)store::load_or_create(path);
  write_file(path, "{ second");
  (void)store::load_or_create(path);
  write_file(path, "{ third");
  (void)store::load_or_create(path);
  EXPECT_EQ(read_file(aside), "{ first");
  EXPECT_EQ(read_file(tmp / "data/config.json.unreadable.1"), "{ second");
  EXPECT_EQ(read_file(tmp / "data/config.json.unreadable.2"), "{ third");
}

TEST_F(StoreTest, WithoutACopyTheUnparsableFileIsNotReplaced) {
  write_file(path, "{ precious");
  write_file(aside, "older");
  for (int n = 1; n < 1000; ++n) write_file(tmp / ("data/config.json.unreadable." + std::to_string(n)), "");
  store::Loaded loaded = store::load_or_create(path);
  EXPECT_EQ(loaded.config, store::fresh());
  EXPECT_TRUE(loaded.left_untouched);  // so the caller knows not to save over it
  EXPECT_EQ(read_file(path), "{ precious");
  EXPECT_EQ(read_file(aside), "older");
}

TEST_F(StoreTest, AFileThatCannotBeReadIsLeftAlone) {
  // A folder in the file's place cannot be read as text, nor moved aside as a file.
  write_file(path / "inside", "x");
  store::Loaded loaded = store::load_or_create(path);
  EXPECT_EQ(loaded.config, store::fresh());
  EXPECT_TRUE(loaded.left_untouched);
  EXPECT_EQ(read_file(path / "inside"), "x");
  EXPECT_FALSE(fs::exists(aside));
}

// What stands at config.json may be no file to read at all: a pipe (one that
// nobody writes to, or one whose writer sends nothing), an endless device, a
// file far larger than any configuration. The start neither waits on it nor
// reads it: it goes aside whole, as it is, and a fresh configuration is used.
TEST_F(StoreTest, APipeADeviceOrAHugeFileGoesAsideUnreadWithoutWaiting) {
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  files::Fd writer;  // holds the second pipe open for writing, sending nothing
  const std::vector<Case> cases = {
      {"a pipe without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a pipe whose writer sends nothing",
       [&] {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         writer.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
         ASSERT_TRUE(writer.open());
       }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
      {"a link to /dev/urandom", [&] { fs::create_symlink("/dev/urandom", path); }},
      {"a sparse file of 4 GiB",
       [&] {
         write_file(path, "{");
         fs::resize_file(path, uint64_t{4} << 30);
       }},
      {"a file one byte over the limit",
       [&] {
         write_file(path, "{");
         fs::resize_file(path, store::kMaxConfigBytes + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "data");
    fs::create_directories(tmp / "data");
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    const testing::Ended ended = testing::within(std::chrono::seconds(60), [&] {
      const store::Loaded loaded = store::load_or_create(path);
      return loaded.config == store::fresh() && !loaded.left_untouched;
    });
    EXPECT_EQ(ended, testing::Ended::Passed) << testing::name_of(ended);
    writer.reset();

    // The thing that stood there is kept whole under the aside name...
    struct stat kept {};
    ASSERT_EQ(::lstat(aside.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(kept.st_mode, before.st_mode);
    EXPECT_EQ(kept.st_size, before.st_size);
    // ...and a fresh configuration stands in its place.
    expect_written(path, store::fresh());
  }
}

// A configuration of any real size reads as it always did: one just under the
// limit (long texts in a recipe) loads whole.
TEST_F(StoreTest, AConfigurationJustUnderTheLimitReads) {
  Config big = store::fresh();
  big.pinned.push_back(std::string(store::kMaxConfigBytes - 64 * 1024, 'p'));
  const std::string text = big.to_pretty();
  ASSERT_LE(text.size(), store::kMaxConfigBytes);
  write_file(path, text);
  const store::Loaded loaded = store::load_or_create(path);
  EXPECT_EQ(loaded.config, big);
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(StoreTest, VersionZeroRebuildsRecipesAndKeepsTheChosenAge) {
  Config c = load_fixture("v0.json");
  EXPECT_EQ(c.version, 3u);
  EXPECT_EQ(ids(c), shipped_ids());  // "file-by-type" is gone
  const Rule* clean = find(c, "clean-downloads");
  ASSERT_NE(clean, nullptr);
  EXPECT_TRUE(clean->enabled);
  EXPECT_EQ(clean->conditions.older_than_days, 7u);
  // Only on/off and the age survive: the rest is the shipped recipe again.
  EXPECT_EQ(clean->name, "Keep Downloads clean");
  EXPECT_EQ(clean->watches, std::vector<std::string>{"{downloads}"});
  EXPECT_EQ(clean->action, presets::shipped_move("clean-downloads"));
  EXPECT_EQ(c.settings.zoom_percent, 120);
  EXPECT_EQ(c.settings.settle_seconds, 4u);
  EXPECT_EQ(c.pinned, std::vector<std::string>{"/h/Downloads/keep.pdf"});
}

TEST_F(StoreTest, VersionOneFileByTypeSwitchesCleanDownloadsOnForAnyAge) {
  Config c = load_fixture("v1.json");
  EXPECT_EQ(c.version, 3u);
  std::vector<std::string> want = shipped_ids();
  want.push_back("custom-1");  // the user's own rules follow, in order; "archive-old" was taken
  want.push_back("custom-2");
  EXPECT_EQ(ids(c), want);
  const Rule* clean = find(c, "clean-downloads");
  EXPECT_TRUE(clean->enabled);
  EXPECT_EQ(clean->conditions.older_than_days, std::nullopt);
  const Rule* tidy = find(c, "tidy-desktop");
  EXPECT_TRUE(tidy->enabled);
  EXPECT_EQ(tidy->conditions.older_than_days, 5u);
  EXPECT_EQ(tidy->mode, Mode::Watch);
  EXPECT_EQ(tidy->watches, std::vector<std::string>{"{desktop}"});
  const Rule* archive = find(c, "archive-old");
  // Matched by id alone: the recipe takes that rule's switch, nothing else.
  EXPECT_EQ(archive->name, "Archive old Desktop files");
  EXPECT_TRUE(archive->enabled);
  const Rule* own = find(c, "custom-1");
  EXPECT_TRUE(own->enabled);
  EXPECT_EQ(own->action, RuleAction(RuleAction::Rename{"{date} {name}"}));
  EXPECT_EQ(c.folder_grants.at("/h/Downloads"), "Ym9vaw==");
  EXPECT_EQ(c.rating.last_undo, 1700000100);
  EXPECT_EQ(c.rating.versions, std::vector<std::string>{"1.0"});
}

TEST_F(StoreTest, VersionOneCleanDownloadsWithoutAgeKeepsTheShippedAge) {
  Config c = load_fixture("v1_clean_on.json");
  const Rule* clean = find(c, "clean-downloads");
  EXPECT_TRUE(clean->enabled);
  EXPECT_EQ(clean->conditions.older_than_days, 3u);
}

TEST_F(StoreTest, VersionTwoRenamesOnlyTheOldBlankRecipeName) {
  Config c = load_fixture("v2.json");
  EXPECT_EQ(c.version, 3u);
  ASSERT_EQ(c.rules.size(), 2u);  // no rebuild from version 2
  EXPECT_EQ(c.rules[0].name, "Create My Own");
  EXPECT_EQ(c.rules[1].name, "Sort my folder");  // another id keeps its name

  Config renamed = load_fixture("v2_renamed.json");
  EXPECT_EQ(renamed.rules[0].name, "My sorter");
  EXPECT_TRUE(renamed.rules[0].enabled);
}

TEST_F(StoreTest, ALaterVersionIsKeptAsRead) {
  Config c = load_fixture("v4.json");
  EXPECT_EQ(c.version, 4u);
  EXPECT_EQ(c.rules[0].name, "Sort my folder");
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\"version\": 4"), std::string::npos);
  EXPECT_EQ(text.find("from_the_future"), std::string::npos);
}

TEST_F(StoreTest, ASaveThatFailsPartWayLeavesTheOldFileWhole) {
  Config before = store::load_or_create(path).config;
  before.rules[3].enabled = true;
  ASSERT_TRUE(store::save(path, before).ok());
  const std::string old = read_file(path);

  Config after = before;
  after.pinned.push_back("/h/new.txt");
  after.rules.push_back(presets::rule("custom-1", "Mine", {"/a"}, {}, RuleAction::StageDelete{}));
  struct Case {
    FailingIo io;
    const char* error;
  } cases[] = {
      {FailingIo(FailingIo::Step::Write, ENOSPC, 100), "No space left on device (os error 28)"},
      {FailingIo(FailingIo::Step::Write, EIO, 0), "Input/output error (os error 5)"},
      {FailingIo(FailingIo::Step::Fsync, EIO), "Input/output error (os error 5)"},
      {FailingIo(FailingIo::Step::Rename, EXDEV), "Invalid cross-device link (os error 18)"},
  };
  for (Case& c : cases) {
    Status s = store::save(path, after, c.io);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"config.json"});
    // The next start reads every rule of the old file, without a repair.
    EXPECT_EQ(store::load_or_create(path).config, before);
    EXPECT_FALSE(fs::exists(aside));
  }
  ASSERT_TRUE(store::save(path, after).ok());
  EXPECT_EQ(store::load_or_create(path).config, after);

  // What a crash in the middle of a save leaves behind goes at the next start;
  // a save still running in another process (pid 1 is alive) keeps its file.
  write_file(tmp / "data/config.json.tmp-2147483646-0", "{\"vers");
  write_file(tmp / "data/config.json.tmp-1-0", "{\"vers");
  write_file(tmp / "data/notes.tmp-1-0", "mine");
  EXPECT_EQ(store::load_or_create(path).config, after);
  EXPECT_EQ(folder_entries(path.parent_path()),
            (std::vector<std::string>{"config.json", "config.json.tmp-1-0", "notes.tmp-1-0"}));
}

TEST_F(StoreTest, SaveKeepsTheFilesPermissionsAndReportsTheSystemsError) {
  ASSERT_TRUE(store::save(path, store::fresh()).ok());
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(store::save(path, store::fresh()).ok());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A linked config.json stays a link; the file it names gets the new text.
  write_file(tmp / "dotfiles/config.json", "{");
  fs::path linked = tmp / "linked/config.json";
  fs::create_directories(linked.parent_path());
  fs::create_symlink(tmp / "dotfiles/config.json", linked);
  ASSERT_TRUE(store::save(linked, store::fresh()).ok());
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(read_file(tmp / "dotfiles/config.json"), store::fresh().to_pretty());

  write_file(tmp / "plainfile", "x");
  Status s = store::save(tmp / "plainfile/config.json", store::fresh());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace drawlyne
