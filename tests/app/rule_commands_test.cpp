// The rule and run commands through the real dispatcher over a real data
// folder.

#include <gtest/gtest.h>

#include "app/src/presets.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "support/dispatch.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// rule_json reads one rule as the page sees it, update sends a rule back, and stored reads what
// reached the disk.
class RuleCommandsTest : public testing::CommandTest {
 protected:
  // Finds the rule by id in get_config's answer. An unknown id fails the test and returns an empty
  // value.
  jsonio::Value rule_json(std::string_view id) {
    const jsonio::Value config = ok("get_config");
    for (const auto& r : config["rules"]) {
      if (r["id"] == id) return r;
    }
    ADD_FAILURE() << "no rule " << id;
    return {};
  }
  // Returns the refusal text, or an empty string when the update was accepted or no answer came.
  std::string update(const jsonio::Value& rule) {
    jsonio::Value args = jsonio::Value::object();
    args["rule"] = rule;
    auto a = call("update_rule", jsonio::compact(args));
    return a && !a->ok ? a->text : "";
  }
  // Reads config.json fresh from disk, so checks see what was saved rather than what is in memory.
  Config stored() { return store::load_or_create(data / "config.json").config; }
};

// The grant is put into memory directly, and get_config must leave the key out. The shipped list
// holds ten rules.
TEST_F(RuleCommandsTest, GetConfigHidesTheGrants) {
  core->with_config([](Config& c) { c.folder_grants["/x"] = "QUJD"; });
  jsonio::Value config = ok("get_config");
  EXPECT_FALSE(config.contains("folder_grants"));
  EXPECT_EQ(config["rules"].size(), 10u);
}

// add_rule takes the lowest free custom-N id and the base name, adding a number when that name is
// already taken.
TEST_F(RuleCommandsTest, AddRuleNamesAndNumbersNewRules) {
  jsonio::Value first = ok("add_rule");
  EXPECT_EQ(first["id"], "custom-1");
  EXPECT_EQ(first["name"], "Create My Own 2");  // the shipped recipe carries the base name
  EXPECT_EQ(first["enabled"], false);
  EXPECT_EQ(first["mode"], "manual");
  EXPECT_TRUE(first["preset"].is_null());
  i18n::set_choice("fr");  // the base name stays English
  jsonio::Value second = ok("add_rule");
  EXPECT_EQ(second["id"], "custom-2");
  EXPECT_EQ(second["name"], "Create My Own 3");
  // Ten shipped rules plus the two added ones.
  EXPECT_EQ(stored().rules.size(), 12u);
  EXPECT_EQ(stored().rules.back().id, "custom-2");

  // Without a rule named so, the new one takes the base name itself; the id
  // takes the lowest free number.
  core->with_config([](Config& c) {
    c.rules.clear();
    c.rules.push_back(presets::rule("custom-2", "Other", {}, {}, RuleAction::StageDelete{}));
  });
  jsonio::Value third = ok("add_rule");
  EXPECT_EQ(third["id"], "custom-1");
  EXPECT_EQ(third["name"], "Create My Own");
}

// update_rule refuses a blank name and an unknown id, trims names, and keeps enabled and
// folder_lang as they are stored.
TEST_F(RuleCommandsTest, UpdateRule) {
  ok("add_rule");
  jsonio::Value r = rule_json("custom-1");

  // A name of only whitespace counts as no name.
  r["name"] = "   ";
  EXPECT_EQ(update(r), "Give the recipe a name.");
  // The name is valid here, so the refusal comes from the id.
  r["id"] = "custom-9";
  r["name"] = "x";
  EXPECT_EQ(update(r), "no such rule");

  // Trimmed; `enabled` and `folder_lang` from the page are not taken.
  r["id"] = "custom-1";
  // The no-break space in front and the tab at the end are both trimmed away.
  r["name"] = "\u00a0 My PDFs \t";
  r["enabled"] = true;
  r["folder_lang"] = "ar";
  r["watches"] = jsonio::Value::array({"{downloads}"});
  r["action"] = jsonio::parse(R"({"kind":"move_to","dest":"{documents}/PDFs"})").value();
  EXPECT_EQ(update(r), "");
  Rule saved = *Rule::find(stored().rules, "custom-1");
  EXPECT_EQ(saved.name, "My PDFs");
  EXPECT_FALSE(saved.enabled);
  EXPECT_FALSE(saved.folder_lang.has_value());

  // Switched on, then edited to no folder: stored switched off, and accepted.
  ok("set_rule_enabled", R"({"id":"custom-1","enabled":true})");
  ASSERT_TRUE(Rule::find(stored().rules, "custom-1")->enabled);
  jsonio::Value on = rule_json("custom-1");
  // Switching on filled folder_lang, so the page now sees en.
  EXPECT_EQ(on["folder_lang"], "en");
  // An empty watch list is accepted, but the saved rule is off while folder_lang stays.
  on["watches"] = jsonio::Value::array();
  EXPECT_EQ(update(on), "");
  saved = *Rule::find(stored().rules, "custom-1");
  EXPECT_FALSE(saved.enabled);
  EXPECT_EQ(saved.folder_lang, "en");
}

// Shipped rules cannot be deleted. Deleting an own rule removes only that rule and keeps the rest
// in order.
TEST_F(RuleCommandsTest, DeleteRule) {
  ok("add_rule");
  ok("add_rule");
  EXPECT_EQ(refused("delete_rule", R"({"id":"clean-downloads"})"),
            "That is one of Drawlyne's own recipes, so it stays on the list. Switch it off, or rename it to something "
            "you will use.");
  EXPECT_EQ(refused("delete_rule", R"({"id":"nope"})"), "no such rule");
  EXPECT_TRUE(ok("delete_rule", R"({"id":"custom-1"})").is_null());
  std::vector<std::string> ids;
  for (const Rule& r : stored().rules) ids.push_back(r.id);
  // The ten shipped rules plus custom-2, now that custom-1 is gone.
  EXPECT_EQ(ids.size(), 11u);
  EXPECT_EQ(ids.back(), "custom-2");
  EXPECT_EQ(ids.front(), presets::default_rules().front().id);
}

// The first switch-on rewrites the shipped destination into the current language and records that
// language in folder_lang. Later switches keep the first language.
TEST_F(RuleCommandsTest, SwitchingOnLocalisesAShippedDestinationOnce) {
  i18n::set_choice("es");
  ok("set_rule_enabled", R"({"id":"clean-downloads","enabled":true})");
  Rule on = *Rule::find(stored().rules, "clean-downloads");
  EXPECT_EQ(on.folder_lang, "es");
  EXPECT_EQ(on.action.get_if<RuleAction::MoveTo>()->dest, presets::shipped_dest("clean-downloads", "es"));
  // Makes sure the Spanish destination really differs from the English one, so the checks above
  // cannot pass by chance.
  EXPECT_NE(presets::shipped_dest("clean-downloads", "es"), presets::shipped_dest("clean-downloads", "en"));

  // Switching off and on again under fr leaves es and the destination unchanged.
  i18n::set_choice("fr");
  ok("set_rule_enabled", R"({"id":"clean-downloads","enabled":false})");
  ok("set_rule_enabled", R"({"id":"clean-downloads","enabled":true})");
  Rule again = *Rule::find(stored().rules, "clean-downloads");
  EXPECT_EQ(again.folder_lang, "es");
  EXPECT_EQ(again.action, on.action);
}

// A shipped rule whose destination was edited keeps that destination on switch-on. folder_lang is
// still set to the current choice.
TEST_F(RuleCommandsTest, AnEditedShippedDestinationStays) {
  core->with_config([](Config& c) {
    for (Rule& r : c.rules)
      if (r.id == "tidy-desktop") r.action = RuleAction::MoveTo{"{home}/Mine"};
  });
  i18n::set_choice("fr");
  ok("set_rule_enabled", R"({"id":"tidy-desktop","enabled":true})");
  Rule on = *Rule::find(stored().rules, "tidy-desktop");
  EXPECT_EQ(on.action.get_if<RuleAction::MoveTo>()->dest, "{home}/Mine");
  EXPECT_EQ(on.folder_lang, "fr");
}

// Switching on answers a full pass's report and logs its moves for undo. A second watching rule
// that claims the same files is refused.
TEST_F(RuleCommandsTest, SwitchingOnRunsAFullPassAndAClashKeepsItOff) {
  write_file(folders.downloads / "report.pdf", "x");
  // Settle at once, so the pass moves the PDF.
  core->with_config([](Config& c) { c.settings.settle_seconds = 0; });
  jsonio::Value report = ok("set_rule_enabled", R"({"id":"pdfs-to-documents","enabled":true})");
  ASSERT_EQ(report["entries"].size(), 1u);
  EXPECT_FALSE(fs::exists(folders.downloads / "report.pdf"));
  // One log entry for the one move.
  EXPECT_EQ(undo::read_log(core->log_path()).size(), 1u);

  // Another watching rule that claims the same PDFs in Downloads.
  ok("add_rule");
  jsonio::Value mine = rule_json("custom-1");
  mine["mode"] = "watch";
  mine["watches"] = jsonio::Value::array({"{downloads}"});
  mine["conditions"]["extensions"] = jsonio::Value::array({"pdf"});
  mine["action"] = jsonio::parse(R"({"kind":"move_to","dest":"{home}/Elsewhere"})").value();
  EXPECT_EQ(update(mine), "");
  // The refusal names the clashing extension, and the rule stays off on disk.
  std::string clash = refused("set_rule_enabled", R"({"id":"custom-1","enabled":true})");
  EXPECT_NE(clash.find(".pdf"), std::string::npos) << clash;
  EXPECT_FALSE(Rule::find(stored().rules, "custom-1")->enabled);

  // Switching off answers the empty report and runs nothing.
  write_file(folders.downloads / "late.pdf", "x");
  // The empty report still carries all three lists.
  EXPECT_EQ(jsonio::compact(ok("set_rule_enabled", R"({"id":"pdfs-to-documents","enabled":false})")),
            R"({"entries":[],"missing":[],"skipped":[]})");
  // No pass ran, so the new PDF is still there.
  EXPECT_TRUE(fs::exists(folders.downloads / "late.pdf"));
}

// sort-my-folder cannot be switched on as shipped, and the refusal asks for its two folders.
TEST_F(RuleCommandsTest, RefusalsOfSwitchingOn) {
  EXPECT_EQ(refused("set_rule_enabled", R"({"id":"nope","enabled":true})"), "no such rule");
  EXPECT_EQ(refused("set_rule_enabled", R"({"id":"sort-my-folder","enabled":true})"),
            "Pick a folder to sort and a folder to sort it into first.");
}

// A file in the data folder's place makes every save fail, and the refusal carries the store's
// error text.
TEST_F(RuleCommandsTest, AFailedSaveAnswersTheStoresTextAndKeepsTheChange) {
  // The data folder's place is taken by a file: nothing can be written there.
  fs::remove_all(data);
  write_file(data, "not a folder");
  std::string text = refused("set_rule_enabled", R"({"id":"archive-old","enabled":false})");
  EXPECT_FALSE(text.empty());
  // The error text comes from the filesystem, so either wording is accepted.
  EXPECT_TRUE(text.find("os error") != std::string::npos || text.find("directory") != std::string::npos) << text;
  // add_rule is refused on the failed save as well.
  auto a = call("add_rule");
  ASSERT_FALSE(a->ok);
  // Kept in memory, where the next good save writes it.
  EXPECT_EQ(ok("get_config")["rules"].size(), 11u);
}

// Covers no conflicts among the shipped rules, default names for shipped presets only, running an
// off rule, a preview that moves nothing, and run_now with nothing switched on.
TEST_F(RuleCommandsTest, ConflictsDefaultNamesAndRuns) {
  EXPECT_TRUE(ok("get_conflicts").empty());
  EXPECT_EQ(ok("default_recipe_name", R"({"preset":"tidy-desktop"})"),
            Rule::find(presets::default_rules(), "tidy-desktop")->name);
  // custom-1 is not a shipped preset, so the answer is null.
  EXPECT_TRUE(ok("default_recipe_name", R"({"preset":"custom-1"})").is_null());

  write_file(folders.downloads / "a.pdf", "x");
  core->with_config([](Config& c) { c.settings.settle_seconds = 0; });
  // A rule that is off still runs when asked, and the run is not announced.
  jsonio::Value run = ok("run_rule_now", R"({"id":"pdfs-to-documents"})");
  EXPECT_EQ(run["entries"].size(), 1u);
  EXPECT_FALSE(core->current_pill().has_value());
  // run_rule_now refuses the unready rule with the same text that switching on uses.
  EXPECT_EQ(refused("run_rule_now", R"({"id":"sort-my-folder"})"),
            "Pick a folder to sort and a folder to sort it into first.");

  // A preview of an edited rule touches nothing.
  write_file(folders.downloads / "b.pdf", "x");
  jsonio::Value rule = rule_json("pdfs-to-documents");
  jsonio::Value args = jsonio::Value::object();
  args["rule"] = rule;
  // preview_rule takes the whole rule in its arguments, not an id, and reports would_move entries.
  jsonio::Value preview = ok("preview_rule", jsonio::compact(args));
  ASSERT_EQ(preview["entries"].size(), 1u);
  EXPECT_EQ(preview["entries"][0]["kind"], "would_move");
  EXPECT_TRUE(fs::exists(folders.downloads / "b.pdf"));

  EXPECT_TRUE(ok("run_now")["entries"].empty());  // nothing is switched on
}

}  // namespace
}  // namespace drawlyne
