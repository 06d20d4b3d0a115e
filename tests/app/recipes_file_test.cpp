/*
 * Tests the recipe file from end to end. parse reads text into recipes and adopt turns them into
 * new rules. export_recipes picks which rules to write and serialize writes them. needs lists the
 * folders a rule relies on that are absent. recipe_json and file_of build the inputs, so each
 * refused case differs from a valid file in one place. The round-trip test runs export output
 * through serialize, parse and adopt in that order and checks that the rule's shape survives.
 */
#include "app/src/recipes_file.h"

#include <gtest/gtest.h>

#include "app/src/presets.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using V = std::vector<std::string>;

// Builds one recipe with id rN and name "Recipe N". It is switched on, watches {downloads} and
// moves to a destination written with an escaped backslash, so adopt's handling of slashes can be
// checked.
std::string recipe_json(int n) {
  return R"({"id":"r)" + std::to_string(n) + R"(","name":"Recipe )" + std::to_string(n) +
         R"(","enabled":true,"watches":["{downloads}"],"action":{"kind":"move_to","dest":"{documents}\\Sorted"}})";
}

// Wraps count recipes in the top-level object. format and version are spliced in verbatim, so
// "1.0" becomes a fraction and "\"1\"" a JSON string. A count of 0 gives an empty array.
std::string file_of(int count, const std::string& format = "drawlyne-recipes", const std::string& version = "1") {
  std::string recipes;
  // A comma goes before every recipe but the first, so count 3 gives r1,r2,r3.
  for (int i = 1; i <= count; ++i) recipes += (i > 1 ? "," : "") + recipe_json(i);
  return R"({"format":")" + format + R"(","version":)" + version + R"(,"recipes":[)" + recipes + "]}";
}

// Two leading marks are accepted, and the limits 1 and 200 are both inclusive. Key order, unknown
// keys and trailing whitespace make no difference.
TEST(RecipesParse, AcceptsOnlyAValidFileOfOneToTwoHundredRecipes) {
  const std::string bom = "\xEF\xBB\xBF";
  // Both marks come before the object. The refused case with a space between them shows that they
  // must be adjacent.
  auto two = recipes_file::parse(bom + bom + file_of(2));
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].name, "Recipe 2");
  EXPECT_EQ(recipes_file::parse(file_of(200))->size(), 200u);
  // Keys in another order, an extra key and a trailing space and newline are still accepted.
  EXPECT_TRUE(recipes_file::parse(R"({"extra":[1],"recipes":[)" + recipe_json(1) +
                                  R"(],"version":1,"format":"drawlyne-recipes"} )"
                                  "\n")
                  .has_value());

  // Each entry breaks one rule: 0 or 201 recipes, a format with a trailing space or another case,
  // a version other than the integer 1, a recipe without an action, no version, null recipes,
  // trailing text, a mark after whitespace, a top-level array, and empty text.
  const std::string refused[] = {
      file_of(0),
      file_of(201),
      file_of(1, "drawlyne-recipes "),
      file_of(1, "Drawlyne-recipes"),
      file_of(1, "drawlyne-recipes", "2"),
      file_of(1, "drawlyne-recipes", "1.0"),
      file_of(1, "drawlyne-recipes", "\"1\""),
      R"({"format":"drawlyne-recipes","version":1,"recipes":[)" + recipe_json(1) +
          R"(,{"id":"x","name":"no action","enabled":true}]})",
      R"({"format":"drawlyne-recipes","recipes":[)" + recipe_json(1) + "]}",
      R"({"format":"drawlyne-recipes","version":1,"recipes":null})",
      file_of(1) + "x",
      bom + " " + bom + file_of(1),  // only leading marks are ignored
      "[]",
      "",
  };
  // Printing the text on failure shows which entry was wrongly accepted.
  for (const std::string& text : refused) EXPECT_FALSE(recipes_file::parse(text).has_value()) << text;
}

// adopt gives each recipe a fresh imported-N id, switches it off and clears its preset, but keeps
// folder_lang.
TEST(RecipesAdopt, FreshIdsSwitchedOffOwnedBySlashes) {
  auto parsed = recipes_file::parse(file_of(2));
  ASSERT_TRUE(parsed);
  (*parsed)[0].preset = "clean-downloads";
  (*parsed)[0].folder_lang = "fr";
  (*parsed)[1].action = RuleAction::Rename{"a\\b {name}"};
  // imported-1 and imported-4 are taken, so the lowest free numbers, 2 and 3, go to the recipes in
  // order. custom-1 plays no part in the imported numbering.
  std::vector<Rule> adopted = recipes_file::adopt(*parsed, {"custom-1", "imported-1", "imported-4"});
  ASSERT_EQ(adopted.size(), 2u);
  EXPECT_EQ(adopted[0].id, "imported-2");
  EXPECT_EQ(adopted[1].id, "imported-3");
  for (const Rule& r : adopted) {
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.preset, std::nullopt);
  }
  // The backslash in the move destination has become a forward slash.
  EXPECT_EQ(adopted[0].action, RuleAction(RuleAction::MoveTo{"{documents}/Sorted"}));
  EXPECT_EQ(adopted[0].folder_lang, "fr");
  // The rename pattern keeps its backslash as written.
  EXPECT_EQ(adopted[1].action, RuleAction(RuleAction::Rename{"a\\b {name}"}));
  EXPECT_EQ(adopted[1].watches, V{"{downloads}"});
}

// A rule is exported when it differs from its shipped default: switched on, edited, one of the
// user's own, or no longer shipped.
TEST(RecipesExport, LeavesOutUntouchedSwitchedOffRecipes) {
  const std::vector<Rule> shipped = presets::default_rules();
  std::vector<Rule> rules = shipped;
  auto names = [](const std::vector<Rule>& rs) {
    V out;
    for (const Rule& r : rs) out.push_back(r.id);
    return out;
  };
  // Unchanged defaults give an empty list.
  EXPECT_TRUE(recipes_file::export_recipes(rules, shipped).empty());

  rules[2].enabled = true;  // sweep-screenshots
  EXPECT_EQ(names(recipes_file::export_recipes(rules, shipped)), V{"sweep-screenshots"});

  // A renamed rule is exported even while it is off.
  rules[5].name = "Old stuff";  // archive-old, still off
  // A change to folder_lang alone does not make a rule differ.
  rules[1].folder_lang = "fr";  // takes no part in the shape
  EXPECT_EQ(names(recipes_file::export_recipes(rules, shipped)), (V{"sweep-screenshots", "archive-old"}));

  // An own rule with no preset, and a copy whose id is not among the shipped ones, are both
  // exported after the edited shipped rules, in list order.
  Rule own = presets::rule("custom-1", "Mine", {}, {}, RuleAction::StageDelete{});
  own.preset.reset();
  Rule gone = rules[1];
  gone.id = "file-by-type";  // a recipe no longer shipped
  rules.push_back(own);
  rules.push_back(gone);
  EXPECT_EQ(names(recipes_file::export_recipes(rules, shipped)),
            (V{"sweep-screenshots", "archive-old", "custom-1", "file-by-type"}));

  // Changing only a shipped rule's destination is enough to export it.
  std::vector<Rule> localised = shipped;
  localised[1].action = RuleAction::MoveTo{"{watch}/Triés/{category}"};
  EXPECT_EQ(names(recipes_file::export_recipes(localised, shipped)), V{"clean-downloads"});
}

// An exported list that is serialized, parsed and adopted keeps its recipes and its shape.
TEST(RecipesExport, FileRoundTripsThroughParseAndAdopt) {
  std::vector<Rule> rules = presets::default_rules();
  rules[4].enabled = true;
  rules[4].folder_lang = "es";
  RecipeFile file;
  file.recipes = recipes_file::export_recipes(rules, presets::default_rules());
  const std::string text = file.serialize();
  // rfind at position 0 checks that the text starts with these header lines: two-space indent, in
  // the order format, version, recipes.
  EXPECT_EQ(text.rfind("{\n  \"format\": \"drawlyne-recipes\",\n  \"version\": 1,\n  \"recipes\": [", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  auto back = recipes_file::parse(text);
  ASSERT_TRUE(back);
  // parse gives back exactly the rules that were exported.
  ASSERT_EQ(*back, file.recipes);
  // An empty taken list starts the numbering at imported-1.
  std::vector<Rule> adopted = recipes_file::adopt(*back, {});
  EXPECT_EQ(adopted[0].id, "imported-1");
  // The shapes match even though the ids and the enabled flags of the two rules differ.
  EXPECT_EQ(recipes_file::shape(adopted[0]), recipes_file::shape(rules[4]));
}

// needs resolves placeholders against the Folders built here and lists the watch folders and
// destinations that this machine lacks.
TEST(RecipesNeeds, ListsWhatThisComputerLacks) {
  TempDir tmp;
  fs::create_directories(tmp / "home/Downloads");
  fs::create_directories(tmp / "Volumes");
  // Desktop is a file, so it cannot serve as a watch folder. Documents and Pictures are never
  // created.
  write_file(tmp / "home/Desktop", "a file, not a folder");
  const Folders f{tmp / "home", tmp / "home/Desktop", tmp / "home/Downloads", tmp / "home/Documents",
                  tmp / "home/Pictures"};
  auto needs_of = [&](V watches, std::string dest) {
    Rule r = presets::rule("imported-1", "Imported", std::move(watches), {}, RuleAction::MoveTo{std::move(dest)});
    return recipes_file::needs(r, f);
  };
  const std::string t = tmp.path().string();

  // The destination's nearest existing folder is Volumes, so nothing is listed. The result
  // serializes with an empty missing array.
  Needs n = needs_of({"{downloads}"}, (tmp / "Volumes/Backup/Sorted").string());
  EXPECT_EQ(n, (Needs{"imported-1", "Imported", {}}));
  EXPECT_EQ(jsonio::compact(n.to_value()), R"({"id":"imported-1","name":"Imported","missing":[]})");

  // A destination in an absent top-level folder is listed exactly as written.
  EXPECT_EQ(needs_of({"{downloads}"}, "/Nowhere-drawlyne/Sorted").missing, V{"/Nowhere-drawlyne/Sorted"});
  // A relative destination is listed as written too.
  EXPECT_EQ(needs_of({"{downloads}"}, "relative/Sorted").missing, V{"relative/Sorted"});
  // A destination under the watch folder is created by moving.
  EXPECT_EQ(needs_of({"{downloads}"}, "{watch}/Sorted/{category}").missing, V{});
  // A watch folder that is a file, or is not there, is missing; a destination
  // below it is not, since its nearest existing folder is home.
  EXPECT_EQ(needs_of({"{desktop}", "{pictures}", " "}, "{watch}/x").missing,
            (V{t + "/home/Desktop", t + "/home/Pictures"}));
  // Nothing to watch: nothing listed.
  EXPECT_EQ(needs_of({}, "/Nowhere-drawlyne").missing, V{});
}

}  // namespace
}  // namespace drawlyne
