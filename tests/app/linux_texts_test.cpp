// What a user of this build reads speaks of a Linux desktop: the skip and
// login texts the back end picks, the tray, and every table text the program
// can show, in each language, name no other system and none of its places.

#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "app/src/moves.h"
#include "app/src/startup.h"
#include "app/src/tray.h"
#include "support/words_of_other_systems.h"

namespace drawlyne {
namespace {

constexpr std::array<std::string_view, 4> kLanguages = {"en", "ar", "es", "fr"};

class LinuxTexts : public ::testing::Test {
 protected:
  void TearDown() override { i18n::set_choice("system"); }
};

TEST_F(LinuxTexts, TheCheckFindsEachSystemsWordsAndSparesOrdinaryOnes) {
  // The word list itself: a text that names another system is caught in each
  // language, and words that merely contain one of those names are not.
  struct Case {
    std::string_view text;
    bool caught;
  } cases[] = {
      {"macOS refused to move this file.", true},
      {"the Mac App Store", true},
      {"Keep Drawlyne running in the menu bar", true},
      {"Turn it back on in Task Manager's Startup tab.", true},
      {"Ouvrez Réglages Système > Général", true},
      {"en la barra de menús", true},
      {"من شريط القوائم أعلى الشاشة", true},
      {"Machine learning on a Macintosh-free desktop", false},
      {"Closing the window keeps its icon in the panel.", false},
      {"Windowsill plants", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::other_system_word(std::string(c.text)).has_value(), c.caught) << c.text;
  }
}

TEST_F(LinuxTexts, SkipSentencesAreTheLinuxOnesInEveryLanguage) {
  const std::array<SkipReason, 4> per_system = {SkipReason::folder_privacy_refused, SkipReason::folder_not_granted,
                                                SkipReason::path_too_long, SkipReason::move_failed};
  for (std::string_view code : kLanguages) {
    i18n::set_choice(code);
    for (SkipReason reason : SkipReason::all()) {
      SCOPED_TRACE(std::string(code) + " " + std::string(reason.name()));
      const std::string sentence = reason.sentence();
      EXPECT_EQ(sentence, i18n::t_in(code, reason.key()));
      EXPECT_NE(sentence, reason.key()) << "no text in the table";
      EXPECT_EQ(testing::other_system_word(sentence), std::nullopt) << sentence;
    }
    for (SkipReason reason : per_system) EXPECT_TRUE(reason.key().ends_with(".linux")) << reason.key();
  }
}

TEST_F(LinuxTexts, LoginRefusalsAreTheLinuxOnesInEveryLanguage) {
  struct Case {
    int32_t code;
    std::string_view key;
  } cases[] = {{-1, "login.linux_too_old"}, {3, "login.linux_not_found"}, {-2, "login.linux_unknown_status"}};
  for (std::string_view code : kLanguages) {
    i18n::set_choice(code);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(code) + " " + std::to_string(c.code));
      Result<startup::Login> mapped = startup::map_login_item(c.code);
      ASSERT_FALSE(mapped.ok());
      EXPECT_EQ(mapped.error(), i18n::fill(i18n::t_in(code, c.key), {{"status", i18n::isolate(std::to_string(c.code))}}));
      EXPECT_EQ(testing::other_system_word(mapped.error()), std::nullopt) << mapped.error();
    }
  }
}

TEST_F(LinuxTexts, TrayMenuAndTooltipInEveryLanguage) {
  for (std::string_view code : kLanguages) {
    i18n::set_choice(code);
    for (const tray::Item& item : tray::menu()) {
      EXPECT_EQ(testing::other_system_word(item.label), std::nullopt) << code << " " << item.label;
    }
    EXPECT_EQ(testing::other_system_word(tray::tooltip()), std::nullopt) << code;
  }
}

// The texts kept for other systems' copies: their variants, and the few whose
// Linux text sits beside them under a key of its own.
bool another_systems_key(std::string_view key) {
  static const std::regex variant(R"re((^|[._])(macos|windows|mac|microsoft)([._]|$))re");
  static const std::array<std::string_view, 3> replaced = {"skip.folder_not_granted", "skip.folder_privacy_refused",
                                                           "login.no_startup_task"};
  if (std::regex_search(key.begin(), key.end(), variant)) return true;
  for (std::string_view r : replaced)
    if (key == r) return true;
  return false;
}

TEST_F(LinuxTexts, NoTextThisBuildCanShowNamesAnotherSystem) {
  size_t checked = 0;
  for (std::string_view code : kLanguages) {
    auto table = i18n::tables::TABLES().find(code);
    ASSERT_NE(table, i18n::tables::TABLES().end()) << code;
    for (const auto& [key, text] : table->second) {
      if (another_systems_key(key)) continue;
      ++checked;
      EXPECT_EQ(testing::other_system_word(text), std::nullopt) << code << " " << key << ": " << text;
    }
    // Every other system's variant has its Linux twin.
    for (const auto& [key, text] : table->second) {
      for (std::string_view from : {".macos.", ".macos", "_macos"}) {
        size_t at = key.find(from);
        if (at == std::string::npos || (from == ".macos" && at + from.size() != key.size())) continue;
        std::string twin = key;
        twin.replace(at, from.size(), std::string(from).replace(from.find("macos"), 5, "linux"));
        EXPECT_TRUE(table->second.contains(twin)) << code << " lacks " << twin;
        break;
      }
    }
  }
  EXPECT_GT(checked, 400u * kLanguages.size());
}

}  // namespace
}  // namespace drawlyne
