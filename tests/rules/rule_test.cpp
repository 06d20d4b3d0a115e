/*
 * Checks reading and writing rules as JSON. Rule::from_json and from_value accept an object form,
 * with defaults for optional members, and a positional array form. They refuse bad input with
 * exact error texts, which the tests compare word for word. to_compact, to_pretty and to_value
 * write members in a fixed order and must read back to an equal Rule. Rule lists, the text names
 * of categories and modes, and is_configured are covered too.
 */
#include "rules/rule.h"

#include <gtest/gtest.h>

namespace drawlyne {
namespace {

// Reads a rule that is expected to parse. On failure it records the reader's error and returns a
// default Rule, so the calling test continues and shows mismatches.
Rule read(const std::string& text) {
  auto r = Rule::from_json(text);
  EXPECT_TRUE(r.ok()) << text << "\n" << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Rule{};
}

// The smallest accepted object. The refusal table below shows id, name, enabled and action are
// each required.
constexpr const char* kMinimal = R"({"id":"r1","name":"Tidy","enabled":true,"action":{"kind":"stage_delete"}})";

TEST(RuleRead, MinimalRuleTakesDefaultsAndWritesThemBack) {
  Rule r = read(kMinimal);
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.name, "Tidy");
  EXPECT_TRUE(r.enabled);
  EXPECT_TRUE(r.watches.empty());
  EXPECT_EQ(r.conditions, Conditions{});
  EXPECT_NE(r.action.get_if<RuleAction::StageDelete>(), nullptr);
  EXPECT_EQ(r.mode, Mode::Watch);
  EXPECT_FALSE(r.include_junk);
  EXPECT_FALSE(r.preset.has_value());
  EXPECT_FALSE(r.folder_lang.has_value());

  // Every member is written even at its default, with null for an unset older_than_days and
  // preset. folder_lang is left out while unset, and the pdf members while false or empty.
  EXPECT_EQ(r.to_compact(),
            R"({"id":"r1","name":"Tidy","enabled":true,"watches":[],"conditions":{"extensions":[],"categories":[],)"
            R"("name_patterns":[],"exclude_patterns":[],"older_than_days":null},"action":{"kind":"stage_delete"},)"
            R"("mode":"watch","include_junk":false,"preset":null})");
}

// Every optional member is set, including unusual values: a blank watch, extensions differing only
// in case, and the largest day count. Both writers must round-trip to an equal rule.
TEST(RuleRead, FullRuleRoundTripsThroughBothWriters) {
  Rule r;
  r.id = "downloads-pdfs";
  r.name = "Invoices";
  r.enabled = false;
  r.watches = {"{downloads}", " "};
  r.conditions.extensions = {"pdf", "PDF"};
  r.conditions.categories = {Category::Documents, Category::Other};
  r.conditions.name_patterns = {"invoice*"};
  r.conditions.exclude_patterns = {"*draft*"};
  r.conditions.older_than_days = UINT64_MAX;
  r.conditions.pdf_text = true;
  r.conditions.pdf_words = {"Invoice", "Rechnung"};
  r.action = RuleAction::MoveTo{"{documents}/Invoices/{year}"};
  r.mode = Mode::Manual;
  r.include_junk = true;
  r.preset = "pdfs";
  r.folder_lang = "fr";

  for (const std::string& text : {r.to_pretty(), r.to_compact()}) {
    auto back = Rule::from_json(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, r);
  }
  // Pretty and compact output parse to the same value, so they differ only in whitespace.
  EXPECT_EQ(jsonio::parse(r.to_pretty())->dump(), jsonio::parse(r.to_compact())->dump());

  std::vector<std::string> keys;
  const jsonio::Value written = r.to_value();
  // Walking to_value shows members kept in writing order, with folder_lang last once it is set.
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "enabled", "watches", "conditions", "action", "mode",
                                            "include_junk", "preset", "folder_lang"}));
  // Pretty output indents members by two spaces.
  EXPECT_NE(r.to_pretty().find("\n  \"id\": \"downloads-pdfs\",\n"), std::string::npos) << r.to_pretty();
}

// The key may be spelled watch or watches. A single string, even an empty one, becomes a
// one-element list, and null gives an empty list. The writer always uses watches.
TEST(RuleRead, WatchesTakesOneTextNullOrAListAndAliasWatch) {
  EXPECT_EQ(
      read(R"({"id":"a","name":"n","enabled":true,"watch":"{downloads}","action":{"kind":"stage_delete"}})").watches,
      (std::vector<std::string>{"{downloads}"}));
  EXPECT_EQ(read(R"({"id":"a","name":"n","enabled":true,"watches":"","action":{"kind":"stage_delete"}})").watches,
            (std::vector<std::string>{""}));
  EXPECT_TRUE(
      read(R"({"id":"a","name":"n","enabled":true,"watches":null,"action":{"kind":"stage_delete"}})").watches.empty());
  Rule r = read(R"({"id":"a","name":"n","enabled":true,"watch":["/x","/y"],"action":{"kind":"stage_delete"}})");
  EXPECT_EQ(r.watches, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_NE(r.to_compact().find(R"("watches":["/x","/y"])"), std::string::npos);
  EXPECT_EQ(r.to_compact().find(R"("watch":)"), std::string::npos);
}

// Unknown top-level members are ignored, as are action members foreign to the chosen kind. kind
// may appear after other action members.
TEST(RuleRead, SkipsUnknownKeysAndForeignActionMembers) {
  Rule r = read(R"({"future":{"x":[1]},"id":"a","name":"n","enabled":true,
                   "action":{"pattern":"p","kind":"move_to","dest":"/out","extra":3}})");
  ASSERT_NE(r.action.get_if<RuleAction::MoveTo>(), nullptr);
  EXPECT_EQ(r.action.get_if<RuleAction::MoveTo>()->dest, "/out");
  r = read(R"({"id":"a","name":"n","enabled":true,"action":{"kind":"stage_delete","dest":"/out"}})");
  EXPECT_EQ(r.action, RuleAction(RuleAction::StageDelete{}));
  r = read(R"({"id":"a","name":"n","enabled":true,"action":{"kind":"rename","pattern":""}})");
  EXPECT_EQ(r.action, RuleAction(RuleAction::Rename{""}));
}

// In array form, members follow the written order: id, name, enabled, watches, conditions, action,
// mode, include_junk, preset, folder_lang. conditions may be an array or an empty object, and
// watches may be null or a single string.
TEST(RuleRead, PositionalForms) {
  Rule r = read(R"(["a","n",true,["/w"],[["pdf"],["Documents"]],["move_to","/d"],"manual",true,"p","es"])");
  EXPECT_EQ(r.watches, (std::vector<std::string>{"/w"}));
  EXPECT_EQ(r.conditions.extensions, (std::vector<std::string>{"pdf"}));
  EXPECT_EQ(r.conditions.categories, (std::vector<Category>{Category::Documents}));
  EXPECT_EQ(r.action, RuleAction(RuleAction::MoveTo{"/d"}));
  EXPECT_EQ(r.mode, Mode::Manual);
  EXPECT_TRUE(r.include_junk);
  EXPECT_EQ(r.preset, "p");
  EXPECT_EQ(r.folder_lang, "es");

  // Six elements, ending at action, are enough; the missing mode defaults to watch.
  r = read(R"(["a","n",false,null,[],["stage_delete"]])");
  EXPECT_EQ(r.mode, Mode::Watch);
  EXPECT_EQ(r.action, RuleAction(RuleAction::StageDelete{}));
  r = read(R"(["a","n",false,"/w",{},["rename","{date} {name}"]])");
  EXPECT_EQ(r.action, RuleAction(RuleAction::Rename{"{date} {name}"}));
}

// serialize omits pdf_text while false and pdf_words while empty. The other members appear even at
// their defaults, as the minimal rule's output shows.
TEST(RuleRead, PdfMembersAreWrittenOnlyWhenTheyCarrySomething) {
  Conditions c;
  EXPECT_FALSE(c.serialize().contains("pdf_text"));
  EXPECT_FALSE(c.serialize().contains("pdf_words"));
  c.pdf_text = true;
  EXPECT_EQ(c.serialize()["pdf_text"], true);
  EXPECT_FALSE(c.serialize().contains("pdf_words"));
  c.pdf_text = false;
  c.pdf_words = {"x"};
  EXPECT_FALSE(c.serialize().contains("pdf_text"));
  EXPECT_EQ(c.serialize()["pdf_words"], jsonio::Value::array({"x"}));
  c.older_than_days = 7;
  c.categories = {Category::Images};
  EXPECT_EQ(c.serialize()["older_than_days"], 7);
  EXPECT_EQ(c.serialize()["categories"], jsonio::Value::array({"Images"}));

  // Action output puts kind first, then the one member that kind carries.
  EXPECT_EQ(jsonio::compact(RuleAction(RuleAction::MoveTo{"/d"}).serialize()), R"({"kind":"move_to","dest":"/d"})");
  EXPECT_EQ(jsonio::compact(RuleAction(RuleAction::Rename{"x"}).serialize()), R"({"kind":"rename","pattern":"x"})");
}

// Each malformed input must fail with exactly the listed message. watch and watches count as one
// field, so using both is a duplicate in either order. Variant names are case-sensitive. Array
// forms report too few elements against the full count, and too many as "fewer elements".
TEST(RuleRead, RefusalsCarryTheReaderWording) {
  // Wraps members into an otherwise valid rule.
  auto rule = [](const std::string& members) {
    // Builds a valid rule text with extra members appended after action, so each case adds only
    // the member under test.
    return R"({"id":"a","name":"n","enabled":true,"action":{"kind":"stage_delete"})" +
           (members.empty() ? std::string() : "," + members) + "}";
  };
  auto with_conditions = [&](const std::string& c) { return rule(R"("conditions":)" + c); };
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"name":"n","enabled":true,"action":{"kind":"stage_delete"}})", "missing field `id`"},
      {R"({"id":"a","enabled":true,"action":{"kind":"stage_delete"}})", "missing field `name`"},
      {R"({"id":"a","name":"n","action":{"kind":"stage_delete"}})", "missing field `enabled`"},
      {R"({"id":"a","name":"n","enabled":true})", "missing field `action`"},
      {R"({"id":"a","name":"n","enabled":true,"action":{"dest":"/d"}})", "missing field `kind`"},
      {R"({"id":"a","name":"n","enabled":true,"action":{"kind":"move_to"}})", "missing field `dest`"},
      {R"({"id":"a","name":"n","enabled":true,"action":{"kind":"rename","dest":"/d"}})", "missing field `pattern`"},
      {rule(R"("watch":[],"watches":[])"), "duplicate field `watches`"},
      {rule(R"("watches":[],"watch":"x")"), "duplicate field `watches`"},
      {rule(R"("mode":"watch","mode":"manual")"), "duplicate field `mode`"},
      {R"({"id":"a","name":"n","enabled":true,"action":{"kind":"x"}})",
       "unknown variant `x`, expected one of `move_to`, `rename`, `stage_delete`"},
      {R"({"id":"a","name":"n","enabled":true,"action":{"kind":"Move_To","dest":"/d"}})",
       "unknown variant `Move_To`, expected one of `move_to`, `rename`, `stage_delete`"},
      {rule(R"("mode":"Watch")"), "unknown variant `Watch`, expected `watch` or `manual`"},
      {with_conditions(R"({"categories":["images"]})"),
       "unknown variant `images`, expected one of `Images`, `Documents`, `Archives`, `Installers`, `Audio`, "
       "`Video`, `Other`"},
      {rule(R"("watches":5)"), "data did not match any variant of untagged enum OneOrMany"},
      {rule(R"("watch":["a",1])"), "data did not match any variant of untagged enum OneOrMany"},
      {rule(R"("watches":{})"), "data did not match any variant of untagged enum OneOrMany"},
      {R"(["a","n"])", "invalid length 2, expected struct Rule with 10 elements"},
      {R"(["a","n",true,[],{}])", "invalid length 5, expected struct Rule with 10 elements"},
      {R"(["a","n",true,[],{},["stage_delete"],"watch",false,null,null,"x"])",
       "invalid length 11, expected fewer elements in array"},
      {with_conditions(R"([[],[],[],[],null,false,[],1])"), "invalid length 8, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Rule"},
      {rule(R"("conditions":null)"), "invalid type: null, expected struct Conditions"},
      {R"({"id":"a","name":"n","enabled":true,"action":"stage_delete"})",
       "invalid type: string \"stage_delete\", expected internally tagged enum RuleAction"},
      {with_conditions(R"({"extensions":"x"})"), "invalid type: string \"x\", expected a sequence"},
      {with_conditions(R"({"extensions":null})"), "invalid type: null, expected a sequence"},
      {with_conditions(R"({"pdf_words":[1]})"), "invalid type: integer `1`, expected a string"},
      {with_conditions(R"({"older_than_days":-1})"), "invalid value: integer `-1`, expected u64"},
      {with_conditions(R"({"older_than_days":1.5})"), "invalid type: floating point `1.5`, expected u64"},
      {with_conditions(R"({"pdf_text":1})"), "invalid type: integer `1`, expected a boolean"},
      {R"({"id":7,"name":"n","enabled":true,"action":{"kind":"stage_delete"}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"id":"a","name":"n","enabled":"yes","action":{"kind":"stage_delete"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {rule(R"("preset":false)"), "invalid type: boolean `false`, expected a string"},
      {R"({"id":"a","name":"n","enabled":true,"action":["move_to"]})",
       "invalid length 0, expected struct variant RuleAction::MoveTo with 1 element"},
      {R"({"id":"a","name":"n","enabled":true,"action":[]})", "missing field `kind`"},
  };
  for (const Case& c : cases) {
    auto r = Rule::from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(RuleRead, ValueReaderAppliesTheSameRules) {
  auto v = jsonio::parse(kMinimal);
  ASSERT_TRUE(v.ok());
  // from_value on the parsed value must give the same rule as from_json on the text.
  auto r = Rule::from_value(*v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, read(kMinimal));

  // A value built in memory can hold both spellings of the watch key.
  jsonio::Value both = *v;
  both["watch"] = "/a";
  both["watches"] = jsonio::Value::array({"/b"});
  // Both keys present in a value built in memory are refused with the same wording as in text.
  EXPECT_EQ(Rule::from_value(both).error(), "duplicate field `watches`");

  // Whole numbers built in memory are held signed; the age still reads as a count of days.
  jsonio::Value aged = *v;
  // A list of key-value pairs builds an object, replacing conditions with only older_than_days.
  aged["conditions"] = {{"older_than_days", 30}};
  ASSERT_TRUE(aged["conditions"]["older_than_days"].is_number_integer());
  auto aged_rule = Rule::from_value(aged);
  ASSERT_TRUE(aged_rule.ok()) << aged_rule.error();
  EXPECT_EQ(aged_rule->conditions.older_than_days, 30u);
  // A negative signed number is refused with the same wording as the text reader uses.
  aged["conditions"]["older_than_days"] = -30;
  EXPECT_EQ(Rule::from_value(aged).error(), "invalid value: integer `-30`, expected u64");
  // The text -0 is read as a signed zero, which is no negative number of days.
  auto zero = Rule::from_json(
      R"({"id":"a","name":"n","enabled":true,"action":{"kind":"stage_delete"},"conditions":{"older_than_days":-0}})");
  ASSERT_TRUE(zero.ok()) << zero.error();
  EXPECT_EQ(zero->conditions.older_than_days, 0u);

  // One bad rule fails the whole list.
  jsonio::Value list = jsonio::Value::array({*v, *v});
  ASSERT_TRUE(Rule::list_from_value(list).ok());
  // Rules read from a list write back out the same as the rules they came from.
  EXPECT_EQ(Rule::list_to_value(*Rule::list_from_value(list)), Rule::list_to_value({*r, *r}));
  // One bad element fails the whole list with that element's error. A null in place of the list is
  // refused as not a sequence.
  list[1]["mode"] = "sometimes";
  EXPECT_EQ(Rule::list_from_value(list).error(), "unknown variant `sometimes`, expected `watch` or `manual`");
  EXPECT_EQ(Rule::list_from_value(jsonio::Value()).error(), "invalid type: null, expected a sequence");
}

TEST(RuleRead, CategoryAndModeTexts) {
  // name and from_text invert each other for every category. from_text is case-sensitive, so
  // "other" fails. A number is not read as a category.
  for (Category c : category::kAll) EXPECT_EQ(*category::from_text(category::name(c)), c);
  EXPECT_EQ(category::name(Category::Installers), "Installers");
  EXPECT_FALSE(category::from_text("other").ok());
  EXPECT_EQ(category::from_value(jsonio::Value(3)).error(), "invalid type: integer `3`, expected enum Category");
  EXPECT_EQ(*mode::from_text("manual"), Mode::Manual);
  EXPECT_EQ(mode::name(Mode::Watch), "watch");
  // A null is not accepted as a mode.
  EXPECT_FALSE(mode::from_value(jsonio::Value(nullptr)).ok());
}

// is_configured needs at least one watch entry that is not blank by Unicode white space. A move
// also needs a destination that is not blank. Blank entries beside a real one are tolerated, and a
// rename with an empty pattern still counts.
TEST(RuleConfigured, NeedsAWatchFolderAndForAMoveADestination) {
  auto make = [](std::vector<std::string> watches, RuleAction action) {
    Rule r;
    r.watches = std::move(watches);
    r.action = std::move(action);
    return r;
  };
  struct Case {
    Rule rule;
    bool configured;
  } cases[] = {
      {make({" \t\u3000"}, RuleAction::StageDelete{}), false},
      {make({}, RuleAction::StageDelete{}), false},
      {make({" \n "}, RuleAction::MoveTo{"/d"}), false},
      {make({"", "{downloads}"}, RuleAction::StageDelete{}), true},
      {make({"/w"}, RuleAction::Rename{""}), true},
      {make({"/w"}, RuleAction::MoveTo{" \u00a0 "}), false},
      {make({"/w"}, RuleAction::MoveTo{"/d"}), true},
  };
  // The compact text in the message identifies the failing rule.
  for (const Case& c : cases) EXPECT_EQ(c.rule.is_configured(), c.configured) << c.rule.to_compact();
}

}  // namespace
}  // namespace drawlyne
