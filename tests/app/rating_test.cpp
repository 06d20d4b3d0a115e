/*
 * Tests when a store copy may ask for a rating. `rating::kept_moves` picks the undo entries that
 * count. `rating::due` then requires a store copy, at least 25 kept moves on at least five
 * distinct UTC days, a last undo at least a day old, no earlier ask in this version, and fewer
 * than three asks in the past year. `RatingLog::record_ask` prunes asks a year old.
 * `rating::moment` runs over a real data folder, with a core whose clock is fixed at `kNow` and a
 * logbook of 25 moves.
 */
#include "app/src/rating.h"

#include <gtest/gtest.h>

#include "app/src/store.h"
#include "app/src/undo.h"
#include "support/dispatch.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::read_file;

// Both are in seconds. `kYear` is 365 days, with no leap day.
constexpr int64_t kDay = 86'400;
constexpr int64_t kYear = 31'536'000;
// Noon UTC of a day, far from 1970.
constexpr int64_t kNow = 20'000 * kDay + 12 * 3600;

// A kept move made by a rule. The id is built from the timestamp.
UndoEntry entry(int64_t ts, std::string rule = "Tidy", bool undone = false) {
  UndoEntry e;
  e.id = std::to_string(ts) + "-1";
  e.ts = ts;
  e.rule = std::move(rule);
  e.kind = "moved";
  e.from = "/a";
  e.to = "/b";
  e.undone = undone;
  return e;
}

/// `count` kept moves, spread round-robin over `days` days, all at least two days old.
std::vector<UndoEntry> moves_over(size_t count, int64_t days) {
  std::vector<UndoEntry> out;
  // For `moves_over(25, 5)`, `i % 5` runs 0..4, so ages are 2 to 6 days: five days with five moves
  // each.
  for (size_t i = 0; i < count; ++i) out.push_back(entry(kNow - (2 + static_cast<int64_t>(i) % days) * kDay));
  return out;
}

TEST(Rating, KeptMovesAreOlderThanADayNotUndoneAndMadeByARule) {
  std::vector<UndoEntry> entries = {
      entry(kNow - kDay),                     // 86,400 s: counts
      entry(kNow - kDay + 1),                 // 86,399 s: still within the day
      entry(kNow - 3 * kDay, "Tidy", true),   // undone
      entry(kNow - 3 * kDay, ""),             // no rule
      entry(kNow - 5 * kDay),
  };
  // Kind, purge and redo do not exclude an entry: it still appears among the kept moves below.
  entries[4].kind = "staged";
  entries[4].purged = true;
  entries[4].redone = true;
  // Timestamps come back in input order.
  EXPECT_EQ(rating::kept_moves(entries, kNow), (std::vector<int64_t>{kNow - kDay, kNow - 5 * kDay}));
  EXPECT_TRUE(rating::kept_moves({}, kNow).empty());
}

TEST(Rating, DueOnlyWhenEveryTestPasses) {
  const std::string v = "1.0.8";
  struct Case {
    const char* what;
    bool store_copy;
    std::vector<UndoEntry> entries;
    RatingLog log;
    bool due;
  } cases[] = {
      {"25 moves on 5 days", true, moves_over(25, 5), {}, true},
      {"not a store copy", false, moves_over(25, 5), {}, false},
      {"24 moves", true, moves_over(24, 5), {}, false},
      {"25 moves on 4 days", true, moves_over(25, 4), {}, false},
      {"undo 86,399 s ago", true, moves_over(25, 5), {{}, {}, kNow - kDay + 1}, false},
      {"undo 86,400 s ago", true, moves_over(25, 5), {{}, {}, kNow - kDay}, true},
      {"asked in this version", true, moves_over(25, 5), {{kNow - 2 * kYear}, {v}, 0}, false},
      {"asked in another version", true, moves_over(25, 5), {{kNow - 2 * kYear}, {"1.0.7", "1.0.8 "}, 0}, true},
      {"three asks within the year", true, moves_over(25, 5), {{kNow - 100, kNow - 200 * kDay, kNow - 364 * kDay}, {}, 0},
       false},
      {"the oldest ask exactly a year old", true, moves_over(25, 5),
       {{kNow - 100, kNow - 200 * kDay, kNow - kYear}, {}, 0}, true},
      {"an ask in the future counts", true, moves_over(25, 5), {{kNow + 100, kNow - 1, kNow - kYear + 1}, {}, 0},
       false},
      {"two asks", true, moves_over(25, 5), {{kNow - 1, kNow - 2}, {}, 0}, true},
      {"times at the ends of 64 bits", true, moves_over(25, 5), {{INT64_MIN, INT64_MAX}, {}, INT64_MIN}, true},
  };
  // The empty `RatingLog` in most cases means no asks, no versions and a last undo at time 0.
  for (const Case& c : cases) EXPECT_EQ(rating::due(c.store_copy, c.entries, c.log, kNow, v), c.due) << c.what;

  // A move 86,399 s old is not yet kept: 24 plus that one are too few.
  std::vector<UndoEntry> young = moves_over(24, 5);
  // A 25th move one second short of a day is not kept. Making it one second older makes it count.
  young.push_back(entry(kNow - kDay + 1));
  EXPECT_FALSE(rating::due(true, young, {}, kNow, v));
  young.back().ts = kNow - kDay;
  EXPECT_TRUE(rating::due(true, young, {}, kNow, v));
}

TEST(Rating, DaysAreUtcDaysWhateverTheTimeZone) {
  EnvVar tz("TZ", "Pacific/Kiritimati");  // fourteen hours ahead of UTC
  // An exact UTC midnight, ten days before `kNow`'s day.
  const int64_t midnight = 19'990 * kDay;
  std::vector<UndoEntry> entries = moves_over(25, 3);  // three days, also without the first two
  // Two of them on either side of one UTC midnight make five days.
  entries[0].ts = midnight - 1;
  entries[1].ts = midnight;
  EXPECT_TRUE(rating::due(true, entries, {}, kNow, "1.0.8"));
  entries[0].ts = midnight + 1;  // both on one day: four
  EXPECT_FALSE(rating::due(true, entries, {}, kNow, "1.0.8"));
  // Before 1970 a day still starts at midnight.
  entries[0].ts = -1;
  entries[1].ts = 0;
  EXPECT_TRUE(rating::due(true, entries, {}, kNow, "1.0.8"));
}

TEST(Rating, RecordAskPrunesAYearAndKeepsEveryVersion) {
  // The fields are the ask times, the versions asked in, and the last undo time.
  RatingLog log{{kNow - kYear, kNow - kYear + 1, kNow + 5}, {"1.0.7"}, 42};
  log.record_ask(kNow, "1.0.8");
  // `kNow - kYear` is exactly a year old and is dropped. The future ask stays, the new ask is
  // appended, and "1.0.8" is added once.
  EXPECT_EQ(log.asked, (std::vector<int64_t>{kNow - kYear + 1, kNow + 5, kNow}));
  EXPECT_EQ(log.versions, (std::vector<std::string>{"1.0.7", "1.0.8"}));
  EXPECT_EQ(log.last_undo, 42);
  // A second later the next oldest is a year old too.
  log.record_ask(kNow + 1, "1.0.8");
  EXPECT_EQ(log.asked, (std::vector<int64_t>{kNow + 5, kNow, kNow + 1}));
  EXPECT_EQ(log.versions, (std::vector<std::string>{"1.0.7", "1.0.8"}));
}

int32_t asks = 0;
// The call counter shows whether `request_review` reached the callback. Its 0 is an answer that
// the result reports as ok.
int32_t count_ask() {
  ++asks;
  return 0;
}

TEST(Rating, OnlyAStoreCopyRequestsAReview) {
  asks = 0;
  // A non-store copy fails before calling the callback.
  EXPECT_EQ(rating::request_review(false, count_ask).error(), "a copy not from a store has nowhere to send a rating");
  EXPECT_EQ(asks, 0);
  EXPECT_TRUE(rating::request_review(true, count_ask).ok());
  EXPECT_EQ(asks, 1);
  // This build is never a store copy.
  EXPECT_FALSE(rating::kStoreCopy);
  // The overload without arguments uses `kStoreCopy`.
  EXPECT_EQ(rating::request_review().error(), "a copy not from a store has nowhere to send a rating");
}

// -- the moment, over a real data folder ---------------------------------------------------------

class RatingMomentTest : public testing::CommandTest {
 protected:
  // The base fixture's core threads are stopped before it is replaced by one that is registered,
  // bound to the shell and clocked at `kNow`. The appended 25 moves on five days make an ask due.
  void SetUp() override {
    CommandTest::SetUp();
    core->stop_threads();
    CoreOptions options;
    options.now = [] { return Clock::time_point(std::chrono::seconds(kNow)); };
    core = AppCore::create(folders, data, options);
    core->set_handle(shell);
    core->mark_registered();
    ASSERT_TRUE(undo::append(core->log_path(), moves_over(25, 5)).ok());
  }
  // `saved` reads what is on disk. `running` reads the live configuration.
  RatingLog saved() { return store::load_or_create(data / "config.json").config.rating; }
  RatingLog running() { return core->with_config([](const Config& c) { return c.rating; }); }

  int requests = 0;
  Status request_answer = ok_status();
  // Counts calls and returns `request_answer`, so a test can make the request fail.
  std::function<Status()> request = [this] {
    ++requests;
    return request_answer;
  };
};

TEST_F(RatingMomentTest, ADueAskIsRecordedSavedAndRequestedOncePerVersion) {
  // The second moment is refused because "1.0.8" is now recorded.
  EXPECT_TRUE(rating::moment(*core, true, "1.0.8", request));
  EXPECT_EQ(requests, 1);
  const RatingLog expected{{kNow}, {"1.0.8"}, 0};
  EXPECT_EQ(saved(), expected);
  EXPECT_EQ(running(), expected);
  EXPECT_FALSE(rating::moment(*core, true, "1.0.8", request));
  EXPECT_EQ(requests, 1);
}

TEST_F(RatingMomentTest, AFailedRequestStillCounts) {
  // A failed request still returns true and keeps its version on disk.
  request_answer = fail("no window");
  EXPECT_TRUE(rating::moment(*core, true, "1.0.8", request));
  EXPECT_EQ(saved().versions, std::vector<std::string>{"1.0.8"});
}

TEST_F(RatingMomentTest, AFailedSaveMakesNoRequest) {
  // A directory where `config.json` should be makes the save fail. The moment then returns false
  // and makes no request.
  fs::remove(data / "config.json");
  fs::create_directories(data / "config.json/inside");
  EXPECT_FALSE(rating::moment(*core, true, "1.0.8", request));
  EXPECT_EQ(requests, 0);
  // The ask stays in the running configuration.
  EXPECT_EQ(running().asked, std::vector<int64_t>{kNow});
}

TEST_F(RatingMomentTest, NoLogbookNoAsk) {
  // Without the logbook there are no kept moves, so nothing is due.
  fs::remove(core->log_path());
  EXPECT_FALSE(rating::moment(*core, true, "1.0.8", request));
  EXPECT_EQ(requests, 0);
}

TEST_F(RatingMomentTest, TheCommandsOfThisBuildNeverAsk) {
  const std::string config_before = read_file(data / "config.json");
  // This build is no store copy, so the command answers false and leaves `config.json` and the
  // rating log untouched.
  EXPECT_EQ(call("rating_moment")->text, "false");
  EXPECT_EQ(read_file(data / "config.json"), config_before);
  EXPECT_TRUE(running().empty());
  EXPECT_EQ(call("review_page")->text, "null");
  EXPECT_EQ(refused("open_review_page"), "this copy has no store page to rate it on");
  // The refusal text follows the interface language.
  i18n::set_choice("ar");
  EXPECT_EQ(refused("open_review_page"), i18n::t_in("ar", "rating.no_store_page"));
}

}  // namespace
}  // namespace drawlyne
