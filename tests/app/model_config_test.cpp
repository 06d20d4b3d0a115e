#include <gtest/gtest.h>

#include "app/src/model.h"

namespace drawlyne {
namespace {

using jsonio::Value;

Value json(std::string_view text) {
  auto v = jsonio::parse(text);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : Value();
}

TEST(SettingsRead, MissingOptionalKeysTakeDefaults) {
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
  EXPECT_FALSE(Settings::read(json("[]")).ok());
}

TEST(SettingsWrite, WritesEveryKeyInOrder) {
  Settings s;
  s.theme = Theme::Dark;
  s.zoom_percent = 65535;
  EXPECT_EQ(jsonio::compact(s.serialize()),
            R"({"settle_seconds":10,"rescan_minutes":15,"staging_age_out_days":30,"close_to_tray":true,)"
            R"("close_prompted":false,"theme":"dark","zoom_percent":65535,"language":"system"})");
  auto back = Settings::read(s.serialize());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(ThemeText, ReadsOnlyTheThreeTexts) {
  for (Theme t : {Theme::System, Theme::Light, Theme::Dark}) {
    auto r = model::read_theme(Value(std::string(model::theme_text(t))));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, t);
  }
  EXPECT_FALSE(model::read_theme(Value("LIGHT")).ok());
  EXPECT_FALSE(model::read_theme(Value(1)).ok());
}

TEST(RatingLogForm, DefaultsAndEmptiness) {
  auto r = RatingLog::read(json(R"({"last_undo":7,"other":1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->empty());
  EXPECT_EQ(jsonio::compact(r->serialize()), R"({"asked":[],"versions":[],"last_undo":7})");
  EXPECT_TRUE(RatingLog{}.empty());
  EXPECT_FALSE(RatingLog::read(json(R"({"asked":[1.5]})")).ok());
  EXPECT_FALSE(RatingLog::read(json(R"({"asked":[9223372036854775808]})")).ok());
  EXPECT_FALSE(RatingLog::read(json(R"({"versions":["1",2]})")).ok());
}

}  // namespace
}  // namespace drawlyne
