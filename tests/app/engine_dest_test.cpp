#include <gtest/gtest.h>

#include <ctime>

#include "app/src/engine.h"
#include "app/src/i18n.h"
#include "rules/unicode.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;

const Folders kFolders{"/Users/ann", "/Users/ann/Desktop", "/Users/ann/Downloads", "/Users/ann/Documents",
                       "/Users/ann/Pictures"};

std::string two_digits(uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

TEST(Today, FollowsTheLocalTimeZoneAtEachCall) {
  Day east, west;
  {
    EnvVar tz("TZ", "XXX-14");  // fourteen hours ahead of UTC
    east = engine::today();
  }
  {
    EnvVar tz("TZ", "XXX+12");  // twelve hours behind
    west = engine::today();
  }
  // Twenty-six hours apart: never the same calendar day.
  EXPECT_NE(east, west);
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  EnvVar tz("TZ", "UTC0");
  Day d = engine::today();
  EXPECT_EQ(d.year, utc.tm_year + 1900);
  EXPECT_EQ(d.month, static_cast<uint32_t>(utc.tm_mon + 1));
  EXPECT_EQ(d.day, static_cast<uint32_t>(utc.tm_mday));
}

TEST(ResolveDest, FillsWatchFoldersCategoryAndDate) {
  const Day day = engine::today();
  const std::string ym = std::to_string(day.year) + "-" + two_digits(day.month);
  struct Case {
    const char* dest;
    const char* watch;
    const char* want;
  } cases[] = {
      {"{watch}/Sorted/{category}", "/Users/ann/Downloads", "/Users/ann/Downloads/Sorted/Images"},
      {"{documents}/Money/{year}-{month}", "/x", nullptr},  // checked below with today's date
      {"{watch}\\Sub", "C:\\in", "C:/in/Sub"},              // backslashes from the watch folder too
      {"{watch}/x", "{home}", "/Users/ann/x"},              // inserted text is expanded further
      {"/plain", "/x", "/plain"},
  };
  for (const Case& c : cases) {
    std::string got = engine::resolve_dest(c.dest, c.watch, kFolders, Category::Images, "en");
    if (c.want) {
      EXPECT_EQ(got, c.want) << c.dest;
    } else {
      EXPECT_EQ(got, "/Users/ann/Documents/Money/" + ym) << c.dest;
    }
  }
  EXPECT_EQ(engine::resolve_dest("{watch}/a", "/in\xff", kFolders, Category::Images, "en"), "/in\xEF\xBF\xBD/a");
}

TEST(ResolveDest, CategoryFolderIsInTheRulesLanguage) {
  EXPECT_EQ(engine::resolve_dest("{watch}/{category}", "/w", kFolders, Category::Video, "de"), "/w/Video");
  // Each translated table present: a category whose folder word differs from
  // the English one shows up in that language.
  for (const auto& [lang, table] : i18n::tables::TABLES()) {
    for (Category c : category::kAll) {
      const std::string key = "folder.category." + unicode::ascii_lower(category::name(c));
      const std::string word = i18n::t_in(lang, key);
      if (lang != "en" && word == i18n::t_in("en", key)) continue;
      EXPECT_EQ(engine::resolve_dest("{watch}/Sorted/{category}", "/Users/ann/Downloads", kFolders, c, lang),
                "/Users/ann/Downloads/Sorted/" + word)
          << lang << " " << key;
    }
  }
}

}  // namespace
}  // namespace drawlyne
