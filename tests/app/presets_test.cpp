/*
 * Checks the recipes that `presets::default_rules` ships, the default PDF words from `pdftext`,
 * and the destination helpers `shipped_dest`, `legacy_dests`, `shipped_move` and `rule`. The local
 * helpers `dest_of` and `conditions_of` build comparable values. The `want` table then lists every
 * recipe in its shipped order, so a reorder, a rename or a changed condition fails on the row that
 * differs.
 */
#include "app/src/presets.h"

#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "app/src/pdftext.h"

namespace drawlyne {
namespace {

using V = std::vector<std::string>;

// Gives the `MoveTo` destination, or a marker that no expected destination equals, so a recipe
// with another action fails the comparison instead of crashing.
std::string dest_of(const Rule& r) {
  const auto* move = r.action.get_if<RuleAction::MoveTo>();
  return move ? move->dest : "(no move)";
}

// Fills all six condition fields in a fixed order to keep table rows short. `pdf_words` defaults
// to empty, and only collect-money passes any.
Conditions conditions_of(V extensions, std::vector<Category> categories, V name_patterns, V exclude_patterns,
                         std::optional<uint64_t> age, V pdf_words = {}) {
  Conditions c;
  c.extensions = std::move(extensions);
  c.categories = std::move(categories);
  c.name_patterns = std::move(name_patterns);
  c.exclude_patterns = std::move(exclude_patterns);
  c.older_than_days = age;
  c.pdf_words = std::move(pdf_words);
  return c;  // pdf_text stays off for every recipe
}

// Shared by the collect-money row and the `DefaultWords` test, so the recipe's PDF words and
// `pdftext`'s defaults must stay the same list.
const V kMoneyWords = {"invoice", "receipt", "statement", "bill",       "factura", "recibo", "extracto",
                       "facture", "reçu",    "relevé",    "quittance", "فاتورة",  "إيصال",  "كشف حساب"};

TEST(DefaultRules, TheTenRecipesAsShipped) {
  i18n::set_choice("fr");  // names and destinations stay English whatever the interface says
  const std::vector<Rule> rules = presets::default_rules();
  // Reset before any assertion runs, so an early `ASSERT` return cannot leave later tests running
  // under French.
  i18n::set_choice("");
  // Used as name patterns by sweep-screenshots and as exclude patterns by photos-out-of-downloads.
  const V screenshots = {"screenshot*", "screen shot*"};
  struct Want {
    const char* id;
    const char* name;
    V watches;
    Conditions conditions;
    const char* dest;  // nullptr: stages
  } want[] = {
      {"sort-my-folder", "Create My Own", {}, {}, ""},
      {"clean-downloads", "Keep Downloads clean", {"{downloads}"}, conditions_of({}, {}, {}, {}, 3),
       "{watch}/Sorted/{category}"},
      {"sweep-screenshots", "Sweep screenshots off the Desktop", {"{desktop}"},
       conditions_of({}, {Category::Images}, screenshots, {}, std::nullopt), "{pictures}/Screenshots"},
      {"age-out-installers", "Age out old installers", {"{downloads}"},
       conditions_of({}, {Category::Installers}, {}, {}, 14), nullptr},
      {"collect-money", "Collect invoices and receipts", {"{downloads}", "{desktop}"},
       conditions_of({}, {},
                     {"*invoice*", "*receipt*", "*statement*", "*bill*", "*factura*", "*recibo*", "*extracto*",
                      "*facture*", "*reçu*", "*relevé*", "*releve*", "*فاتورة*", "*إيصال*", "*كشف حساب*"},
                     {}, std::nullopt, kMoneyWords),
       "{documents}/Money/{year}-{month}"},
      {"archive-old", "Archive old Desktop files", {"{desktop}"}, conditions_of({}, {}, {}, {}, 90),
       "{documents}/Archive/{year}"},
      {"tidy-desktop", "Tidy Desktop overnight", {"{desktop}"}, conditions_of({}, {}, {}, {}, 1),
       "{documents}/Desktop Inbox"},
      {"pdfs-to-documents", "File PDFs into Documents", {"{downloads}", "{desktop}"},
       conditions_of({"pdf"}, {}, {}, {}, std::nullopt), "{documents}/PDFs/{year}-{month}"},
      {"photos-out-of-downloads", "Photos out of Downloads", {"{downloads}"},
       conditions_of({}, {Category::Images}, {}, screenshots, std::nullopt), "{pictures}/Downloads/{year}-{month}"},
      {"drain-incomplete", "Drain incomplete downloads", {"{downloads}"},
       conditions_of({}, {}, {"*.crdownload", "*.part", "*.tmp", "Unconfirmed*"}, {}, 1), nullptr},
  };
  // Fatal here, so the loop below never indexes past `want` when the recipe count changes.
  ASSERT_EQ(rules.size(), std::size(want));
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& r = rules[i];
    const Want& w = want[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(r.id, w.id);
    EXPECT_EQ(r.name, w.name);
    // Every recipe ships switched off, with `preset` equal to its own id and no folder language.
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.preset, std::optional<std::string>(w.id));
    EXPECT_EQ(r.folder_lang, std::nullopt);
    EXPECT_EQ(r.watches, w.watches);
    EXPECT_EQ(r.conditions, w.conditions);
    // Only the first, blank recipe is manual. Only the last, drain-incomplete, includes junk
    // files.
    EXPECT_EQ(r.mode, i == 0 ? Mode::Manual : Mode::Watch);
    EXPECT_EQ(r.include_junk, i == rules.size() - 1);
    if (w.dest) {
      EXPECT_EQ(dest_of(r), w.dest);
    } else {
      // Rows whose `dest` is nullptr must stage files for deletion instead of moving them.
      EXPECT_NE(r.action.get_if<RuleAction::StageDelete>(), nullptr);
    }
  }
  // As shipped only the blank recipe is unconfigured.
  for (size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].is_configured(), i != 0) << rules[i].id;
}

TEST(DefaultWords, TheFourteenInvoiceWordsInOrder) {
  // Unlike the recipe's name patterns: "quittance", and no unaccented "releve".
  EXPECT_EQ(pdftext::default_words(), kMoneyWords);
}

TEST(ShippedDest, LocalisedFolderWordOnlyForMovingRecipes) {
  // For "de" the expected folder word is the English one. The loop below demands the same of any
  // language that has a table.
  EXPECT_EQ(presets::shipped_dest("clean-downloads", "de"), "{watch}/Sorted/{category}");
  // Non-moving recipes, an id that differs only in case, and the empty id all give no destination.
  for (const char* id : {"sort-my-folder", "age-out-installers", "drain-incomplete", "Clean-Downloads", ""})
    EXPECT_EQ(presets::shipped_dest(id, "en"), std::nullopt) << id;
  // Each translation present: the folder word of that table.
  for (const auto& [lang, table] : i18n::tables::TABLES()) {
    // Each translation table's own `folder.sorted` word goes into clean-downloads.
    EXPECT_EQ(presets::shipped_dest("clean-downloads", lang),
              "{watch}/" + i18n::t_in(lang, "folder.sorted") + "/{category}");
    EXPECT_EQ(presets::shipped_dest("tidy-desktop", lang), "{documents}/" + i18n::t_in(lang, "folder.desktop_inbox"));
    // collect-money has one older destination: the localised money folder without the
    // `{year}-{month}` part.
    EXPECT_EQ(presets::legacy_dests("collect-money", lang), V{"{documents}/" + i18n::t_in(lang, "folder.money")});
  }
  // Guarded, so builds without a French or Spanish table still pass.
  if (i18n::tables::TABLES().count("fr")) {
    EXPECT_EQ(presets::shipped_dest("clean-downloads", "fr"), "{watch}/Triés/{category}");
  }
  if (i18n::tables::TABLES().count("es")) {
    EXPECT_EQ(presets::legacy_dests("collect-money", "es"), V{"{documents}/Dinero"});
  }
  EXPECT_EQ(presets::legacy_dests("collect-money", "en"), V{"{documents}/Money"});
  // A recipe that never had an older destination gives an empty list.
  EXPECT_TRUE(presets::legacy_dests("archive-old", "en").empty());
}

TEST(ShippedMoveDeathTest, OnlyForMovingRecipes) {
  EXPECT_EQ(presets::shipped_move("archive-old"), RuleAction(RuleAction::MoveTo{"{documents}/Archive/{year}"}));
  // Asking for the move of a staging recipe must abort with this message.
  EXPECT_DEATH(presets::shipped_move("age-out-installers"), "a moving preset with no shipped destination");
}

TEST(PresetRule, MakesASwitchedOffWatchingRecipe) {
  // Empty conditions and a `Rename` action. The result keeps the given id as its preset and stays
  // off, watching and without junk.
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
