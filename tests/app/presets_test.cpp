#include "app/src/presets.h"

#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "app/src/pdftext.h"

namespace drawlyne {
namespace {

using V = std::vector<std::string>;

std::string dest_of(const Rule& r) {
  const auto* move = r.action.get_if<RuleAction::MoveTo>();
  return move ? move->dest : "(no move)";
}

TEST(DefaultRules, TheTenRecipesAsShipped) {
  i18n::set_choice("fr");  // names and destinations stay English whatever the interface says
  const std::vector<Rule> rules = presets::default_rules();
  i18n::set_choice("");
  struct Want {
    const char* id;
    const char* name;
    V watches;
    std::optional<uint64_t> age;
    const char* dest;  // nullptr: stages
  } want[] = {
      {"sort-my-folder", "Create My Own", {}, std::nullopt, ""},
      {"clean-downloads", "Keep Downloads clean", {"{downloads}"}, 3, "{watch}/Sorted/{category}"},
      {"sweep-screenshots", "Sweep screenshots off the Desktop", {"{desktop}"}, std::nullopt, "{pictures}/Screenshots"},
      {"age-out-installers", "Age out old installers", {"{downloads}"}, 14, nullptr},
      {"collect-money",
       "Collect invoices and receipts",
       {"{downloads}", "{desktop}"},
       std::nullopt,
       "{documents}/Money/{year}-{month}"},
      {"archive-old", "Archive old Desktop files", {"{desktop}"}, 90, "{documents}/Archive/{year}"},
      {"tidy-desktop", "Tidy Desktop overnight", {"{desktop}"}, 1, "{documents}/Desktop Inbox"},
      {"pdfs-to-documents",
       "File PDFs into Documents",
       {"{downloads}", "{desktop}"},
       std::nullopt,
       "{documents}/PDFs/{year}-{month}"},
      {"photos-out-of-downloads",
       "Photos out of Downloads",
       {"{downloads}"},
       std::nullopt,
       "{pictures}/Downloads/{year}-{month}"},
      {"drain-incomplete", "Drain incomplete downloads", {"{downloads}"}, 1, nullptr},
  };
  ASSERT_EQ(rules.size(), std::size(want));
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& r = rules[i];
    const Want& w = want[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(r.id, w.id);
    EXPECT_EQ(r.name, w.name);
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.preset, std::optional<std::string>(w.id));
    EXPECT_EQ(r.folder_lang, std::nullopt);
    EXPECT_EQ(r.watches, w.watches);
    EXPECT_EQ(r.conditions.older_than_days, w.age);
    EXPECT_FALSE(r.conditions.pdf_text);
    EXPECT_EQ(r.mode, i == 0 ? Mode::Manual : Mode::Watch);
    EXPECT_EQ(r.include_junk, i == rules.size() - 1);
    if (w.dest) {
      EXPECT_EQ(dest_of(r), w.dest);
    } else {
      EXPECT_NE(r.action.get_if<RuleAction::StageDelete>(), nullptr);
    }
  }
  EXPECT_EQ(rules[2].conditions.categories, std::vector<Category>{Category::Images});
  EXPECT_EQ(rules[2].conditions.name_patterns, (V{"screenshot*", "screen shot*"}));
  EXPECT_EQ(rules[3].conditions.categories, std::vector<Category>{Category::Installers});
  EXPECT_EQ(rules[7].conditions.extensions, V{"pdf"});
  EXPECT_EQ(rules[8].conditions.exclude_patterns, (V{"screenshot*", "screen shot*"}));
  EXPECT_EQ(rules[9].conditions.name_patterns, (V{"*.crdownload", "*.part", "*.tmp", "Unconfirmed*"}));
  const Conditions& money = rules[4].conditions;
  EXPECT_EQ(money.name_patterns,
            (V{"*invoice*", "*receipt*", "*statement*", "*bill*", "*factura*", "*recibo*", "*extracto*", "*facture*",
               "*reçu*", "*relevé*", "*releve*", "*فاتورة*", "*إيصال*", "*كشف حساب*"}));
  EXPECT_EQ(money.pdf_words, pdftext::default_words());
  EXPECT_EQ(money.pdf_words.size(), 14u);
  // As shipped only the blank recipe is unconfigured.
  for (size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].is_configured(), i != 0) << rules[i].id;
}

TEST(ShippedDest, LocalisedFolderWordOnlyForMovingRecipes) {
  EXPECT_EQ(presets::shipped_dest("clean-downloads", "de"), "{watch}/Sorted/{category}");
  for (const char* id : {"sort-my-folder", "age-out-installers", "drain-incomplete", "Clean-Downloads", ""})
    EXPECT_EQ(presets::shipped_dest(id, "en"), std::nullopt) << id;
  // Each translation present: the folder word of that table.
  for (const auto& [lang, table] : i18n::tables::TABLES()) {
    EXPECT_EQ(presets::shipped_dest("clean-downloads", lang),
              "{watch}/" + i18n::t_in(lang, "folder.sorted") + "/{category}");
    EXPECT_EQ(presets::shipped_dest("tidy-desktop", lang), "{documents}/" + i18n::t_in(lang, "folder.desktop_inbox"));
    EXPECT_EQ(presets::legacy_dests("collect-money", lang), V{"{documents}/" + i18n::t_in(lang, "folder.money")});
  }
  if (i18n::tables::TABLES().count("fr")) {
    EXPECT_EQ(presets::shipped_dest("clean-downloads", "fr"), "{watch}/Triés/{category}");
  }
  if (i18n::tables::TABLES().count("es")) {
    EXPECT_EQ(presets::legacy_dests("collect-money", "es"), V{"{documents}/Dinero"});
  }
  EXPECT_EQ(presets::legacy_dests("collect-money", "en"), V{"{documents}/Money"});
  EXPECT_TRUE(presets::legacy_dests("archive-old", "en").empty());
}

TEST(ShippedMoveDeathTest, OnlyForMovingRecipes) {
  EXPECT_EQ(presets::shipped_move("archive-old"), RuleAction(RuleAction::MoveTo{"{documents}/Archive/{year}"}));
  EXPECT_DEATH(presets::shipped_move("age-out-installers"), "a moving preset with no shipped destination");
}

TEST(PresetRule, MakesASwitchedOffWatchingRecipe) {
  Rule r = presets::rule("custom-1", "Mine", {"/a", "/b"}, {}, RuleAction::Rename{"{name}"});
  EXPECT_EQ(r.id, "custom-1");
  EXPECT_EQ(r.preset, std::optional<std::string>("custom-1"));
  EXPECT_EQ(r.watches, (V{"/a", "/b"}));
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.mode, Mode::Watch);
  EXPECT_FALSE(r.include_junk);
}

}  // namespace
}  // namespace drawlyne
