/*
 * Tests for reading and writing settings, the rating log, undo entries and the whole config
 * through jsonio values. Each test builds JSON text, reads it with the type's reader or with
 * Config::from_json, and then checks three things: the defaults, the exact error messages, and the
 * exact serialized text. Several tests serialize and read back again, and expect the result to
 * compare equal to what they started with.
 */
#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "app/src/model.h"
#include "rules/unicode.h"

namespace drawlyne {
namespace {

using jsonio::Value;

// If parsing fails, this adds a non-fatal failure and returns a default Value, so the test goes on
// with input that the readers are expected to refuse.
Value json(std::string_view text) {
  auto v = jsonio::parse(text);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : Value();
}

// The entry's own writer skips plain characters eight at a time: wherever a
// character that needs an escape falls in a long path, it writes what the
// general writer writes.
TEST(EntryText, EscapesWhereverTheCharacterFalls) {
  // The inner loop puts each special piece at every offset from 0 to 20 in a 24-byte path. That
  // way it lands in every slot of an eight-byte block, and also in the tail the block skip cannot
  // cover.
  for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", " "}) {
    for (size_t at = 0; at <= 20; ++at) {
      std::string path(24, 'a');
      path.insert(at, special);
      UndoEntry e;
      e.id = "1-2";
      e.from = "/from/" + path;
      e.to = path;
      // The entry's own writer must match the general compact writer byte for byte at each offset,
      // for both fields.
      EXPECT_EQ(e.serialize(), jsonio::compact(e.to_json())) << "at " << at;
    }
  }
}

TEST(SettingsRead, MissingOptionalKeysTakeDefaults) {
  // Unknown keys such as "extra" are ignored even when they hold arrays or objects, and all five
  // missing optional keys take their defaults.
  auto s = Settings::read(json(R"({"settle_seconds":5,"rescan_minutes":1,"staging_age_out_days":2,"extra":[1,{}]})"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->settle_seconds, 5u);
  EXPECT_EQ(s->rescan_minutes, 1u);
  EXPECT_EQ(s->staging_age_out_days, 2u);
  EXPECT_TRUE(s->close_to_tray);
  EXPECT_FALSE(s->close_prompted);
  EXPECT_EQ(s->theme, Theme::System);
  EXPECT_EQ(s->zoom_percent, 100);
  EXPECT_EQ(s->language, "system");
}

TEST(SettingsRead, RefusesWhatTheFormRefuses) {
  // base holds the three required keys. Each case either drops one of them or adds one bad member,
  // and the error text is compared verbatim.
  const std::string base = R"("settle_seconds":10,"rescan_minutes":15,"staging_age_out_days":30)";
  struct Case {
    std::string members;
    const char* error;
  } cases[] = {
      {R"("settle_seconds":10,"staging_age_out_days":30)", "missing field `rescan_minutes`"},
      {base + R"(,"theme":"Dark")", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {base + R"(,"zoom_percent":70000)", "invalid value: integer `70000`, expected u16"},
      {base + R"(,"zoom_percent":-1)", "invalid value: integer `-1`, expected u16"},
      {base + R"(,"close_to_tray":"yes")", "invalid type: string \"yes\", expected a boolean"},
      {base + R"(,"language":null)", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    auto s = Settings::read(json("{" + c.members + "}"));
    ASSERT_FALSE(s.ok()) << c.members;
    EXPECT_EQ(s.error(), c.error) << c.members;
  }
  // A top-level array is refused; only the failure is checked, not the message.
  EXPECT_FALSE(Settings::read(json("[]")).ok());
}

TEST(SettingsWrite, WritesEveryKeyInOrder) {
  Settings s;
  s.theme = Theme::Dark;
  // 65535 is the top of the u16 range, so it is written as is, while 70000 is refused on reading.
  s.zoom_percent = 65535;
  EXPECT_EQ(jsonio::compact(s.serialize()),
            R"({"settle_seconds":10,"rescan_minutes":15,"staging_age_out_days":30,"close_to_tray":true,)"
            R"("close_prompted":false,"theme":"dark","zoom_percent":65535,"language":"system"})");
  // Reading back what serialize wrote gives a Settings equal to the original.
  auto back = Settings::read(s.serialize());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(ThemeText, ReadsOnlyTheThreeTexts) {
  for (Theme t : {Theme::System, Theme::Light, Theme::Dark}) {
    // For all three themes, theme_text followed by read_theme returns the theme it started with.
    // Case matters, so "LIGHT" is refused, and a non-string value is refused.
    auto r = model::read_theme(Value(std::string(model::theme_text(t))));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, t);
  }
  EXPECT_FALSE(model::read_theme(Value("LIGHT")).ok());
  EXPECT_FALSE(model::read_theme(Value(1)).ok());
}

TEST(RatingLogForm, DefaultsAndEmptiness) {
  // last_undo 7 alone makes the log non-empty. The missing arrays come back empty, and all three
  // keys are written in a fixed order.
  auto r = RatingLog::read(json(R"({"last_undo":7,"other":1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->empty());
  EXPECT_EQ(jsonio::compact(r->serialize()), R"({"asked":[],"versions":[],"last_undo":7})");
  EXPECT_TRUE(RatingLog{}.empty());
  EXPECT_FALSE(RatingLog::read(json(R"({"asked":[1.5]})")).ok());
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit value, so it is refused just
  // like the fraction 1.5.
  EXPECT_FALSE(RatingLog::read(json(R"({"asked":[9223372036854775808]})")).ok());
  EXPECT_FALSE(RatingLog::read(json(R"({"versions":["1",2]})")).ok());
}

const char* kRule = R"({"id":"r1","name":"R","enabled":true,"action":{"kind":"stage_delete"}})";
const char* kSettings = R"({"settle_seconds":10,"rescan_minutes":15,"staging_age_out_days":30})";

// extra goes after the rules array. An extra starting with a comma adds members, and a second
// "version" there makes a duplicate.
std::string config_text(const std::string& extra) {
  return std::string(R"({"version":3,"settings":)") + kSettings + R"(,"rules":[)" + kRule + "]" + extra + "}";
}

TEST(ConfigRead, MissingKeysAndDefaults) {
  // A missing version reads as 0 and the unknown "top" object is accepted.
  auto c = Config::from_json(std::string(R"({"settings":)") + kSettings + R"(,"rules":[],"top":{"x":1}})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->version, 0u);
  EXPECT_TRUE(c->pinned.empty());
  EXPECT_TRUE(c->folder_grants.empty());
  EXPECT_TRUE(c->rating.empty());
  // Undeclared keys are dropped on writing.
  EXPECT_EQ(c->to_compact().find("top"), std::string::npos);
}

TEST(ConfigRead, OneBadPartFailsTheWhole) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: any error
  } cases[] = {
      {std::string(R"({"version":3,"rules":[]})"), "missing field `settings`"},
      {std::string(R"({"settings":)") + kSettings + "}", "missing field `rules`"},
      {std::string(R"({"settings":{"settle_seconds":1,"staging_age_out_days":2},"rules":[]})"),
       "missing field `rescan_minutes`"},
      {config_text(R"(,"pinned":["a",1])"), "invalid type: integer `1`, expected a string"},
      {config_text(R"(,"folder_grants":{"/a":true})"), "invalid type: boolean `true`, expected a string"},
      {config_text(R"(,"folder_grants":[])"), nullptr},
      {config_text(R"(,"rating":{"last_undo":"x"})"), nullptr},
      {config_text(R"(,"version":4)"), "duplicate field `version`"},
      {std::string(R"({"version":4294967296,"settings":)") + kSettings + R"(,"rules":[]})", nullptr},
      {std::string(R"({"version":-1,"settings":)") + kSettings + R"(,"rules":[]})", nullptr},
      {std::string(R"({"settings":)") + kSettings + R"(,"rules":[)" + kRule +
           R"(,{"id":"x","name":"y","enabled":true,"action":{"kind":"stage_delete"},"mode":"Manual"}]})",
       "unknown variant `Manual`, expected `watch` or `manual`"},
      {std::string(
           R"({"settings":{"settle_seconds":1,"rescan_minutes":1,"staging_age_out_days":1,"zoom_percent":70000},"rules":[]})"),
       nullptr},
      {config_text("") + " x", nullptr},
      {"[]", nullptr},
  };
  // Every case must fail. Where an error text is given, it must match exactly.
  for (const Case& c : cases) {
    auto r = Config::from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(ConfigWrite, LeavesOutEmptyGrantsAndRating) {
  // Empty grants and a rating equal to its default are left out on writing, while pinned is
  // written even when empty.
  auto c = Config::from_json(config_text(R"(,"folder_grants":{},"rating":{"asked":[],"versions":[],"last_undo":0})"));
  ASSERT_TRUE(c.ok()) << c.error();
  std::string compact = c->to_compact();
  EXPECT_EQ(compact.find("folder_grants"), std::string::npos);
  EXPECT_EQ(compact.find("rating"), std::string::npos);
  EXPECT_EQ(compact.find(' '), std::string::npos);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_NE(compact.find(R"("pinned":[])"), std::string::npos);
}

TEST(ConfigWrite, PrettyFormRoundTripsWithGrantsInByteOrder) {
  Config c;
  c.version = 3;
  auto rule = Rule::from_json(kRule);
  ASSERT_TRUE(rule.ok());
  c.rules = {*rule};
  c.pinned = {"/h/é.txt"};
  // The grants are given out of order. The pretty form must list them by key bytes: "/a", then
  // "/b", then the key whose first byte is above the ASCII range.
  c.folder_grants = {{"/b", "Qg=="}, {"/a", "QQ=="}, {"/\xC3\xA9", "w6k="}};
  c.rating.last_undo = 5;
  const std::string text = c.to_pretty();
  // rfind with position 0 checks for a prefix: version comes first, then a two-space indent and ":
  // " between key and value.
  EXPECT_EQ(text.rfind("{\n  \"version\": 3,\n  \"settings\": {\n    \"settle_seconds\": 10,", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_LT(text.find("\"/a\""), text.find("\"/b\""));
  EXPECT_LT(text.find("\"/b\""), text.find("\"/\xC3\xA9\""));
  EXPECT_NE(text.find("\"rating\": {\n    \"asked\": [],\n    \"versions\": [],\n    \"last_undo\": 5\n  }"),
            std::string::npos)
      << text;
  auto back = Config::from_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // The pretty form, grants and rating included, reads back equal to the Config it came from.
  EXPECT_EQ(*back, c);
}

TEST(CategoryFolderName, UsesTheLanguageTableElseEnglish) {
  EXPECT_EQ(model::category_folder_name_in(Category::Images, "en"), "Images");
  // Asking for "de" still yields the English text here.
  EXPECT_EQ(model::category_folder_name_in(Category::Installers, "de"), "Installers");
  EXPECT_EQ(model::category_folder_name_in(Category::Other, "en"), "Other");
}

}  // namespace
}  // namespace drawlyne
