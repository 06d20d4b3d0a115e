/*
 * Checks that the announce notices are worded correctly. summary builds a title and body from undo
 * entries and known folders, ungranted_summary builds them from (folder, rule) pairs, and
 * quoted_list joins rule names in each language's style. The fixture selects English before each
 * test and restores "system" afterwards, so expected strings are English unless a test switches
 * language itself. bare() strips the directional isolates so most cases compare only the words,
 * while NoticesIsolateEveryFilledValue checks the isolates exactly. The remaining tests cover
 * where the pill is placed and its JSON shape.
 */
#include "app/src/announce.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/src/i18n.h"

namespace drawlyne {
namespace {

// The home folder comes first, then Desktop, Downloads, Documents and Pictures. A destination
// under one of them is shown relative to home, for example Documents/Invoices.
const Folders kFolders{"/home/u", "/home/u/Desktop", "/home/u/Downloads", "/home/u/Documents", "/home/u/Pictures"};

UndoEntry entry(std::string rule, std::string kind, std::string from, std::string to) {
  UndoEntry e;
  // Every entry shares this id; no case depends on it.
  e.id = "1-1";
  e.rule = std::move(rule);
  e.kind = std::move(kind);
  e.from = std::move(from);
  e.to = std::move(to);
  return e;
}

// The words of a notice without its directional isolates, which
// NoticesIsolateEveryFilledValue checks.
std::string bare(std::string text) {
  // Removes LRI U+2066, RLI U+2067, FSI U+2068 and PDI U+2069. After an erase the search restarts
  // at the same offset, because the following text has shifted back onto it.
  for (std::string_view mark : {"\u2066", "\u2067", "\u2068", "\u2069"})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
  return text;
}

class AnnounceTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_choice("en"); }
  // Restoring "system" keeps a language chosen inside a test from leaking into later tests.
  void TearDown() override { i18n::set_choice("system"); }
};

TEST_F(AnnounceTest, Summaries) {
  struct Case {
    const char* what;
    std::vector<UndoEntry> entries;
    std::string title;
    std::string body;
  };
  // The "staged" case names Staging instead of a folder, whatever the destination path is, and
  // still takes old.dmg from a backslash-separated source.
  const std::vector<Case> cases = {
      {"one moved under Documents: the short label",
       {entry("My rule", "moved", "/home/u/Downloads/bill.pdf", "/home/u/Documents/Invoices/bill.pdf")},
       "Drawlyne moved bill.pdf",
       "\"My rule\" put it in Documents/Invoices. Open Drawlyne to undo it."},
      {"one moved outside the user's folders: the full folder",
       {entry("My rule", "moved", "/home/u/Downloads/a.zip", "/media/usb/Archive/a.zip")},
       "Drawlyne moved a.zip",
       "\"My rule\" put it in /media/usb/Archive. Open Drawlyne to undo it."},
      {"one renamed; a `to` without a separator is the folder text itself",
       {entry("Dates", "renamed", "x.txt", "2024 x.txt")},
       "Drawlyne moved x.txt",
       "\"Dates\" put it in 2024 x.txt. Open Drawlyne to undo it."},
      {"a file at the root keeps its whole `to`",
       {entry("R", "moved", "/a/b", "/b")},
       "Drawlyne moved b",
       "\"R\" put it in /b. Open Drawlyne to undo it."},
      {"one staged names no folder; a shipped name is translated",
       {entry("Keep Downloads clean", "staged", "C:\\Users\\u\\old.dmg", "/data/staging/2024-01-01/old.dmg")},
       "Drawlyne moved old.dmg",
       "\"Keep Downloads clean\" put it in Staging, where nothing is deleted until you confirm it. Open Drawlyne to "
       "undo it."},
      {"three by one rule",
       {entry("R", "moved", "/a/1", "/b/1"), entry("R", "moved", "/a/2", "/b/2"), entry("R", "moved", "/a/3", "/b/3")},
       "Drawlyne moved 3 files",
       "\"R\" acted on them. Open Drawlyne to see where, or undo any of it."},
      {"three by two rules, sorted and joined",
       {entry("Zed", "moved", "/a/1", "/b/1"), entry("Alpha", "moved", "/a/2", "/b/2"),
        entry("Zed", "renamed", "/a/3", "/a/4")},
       "Drawlyne moved 3 files",
       "\"Alpha\" and \"Zed\" acted. Open Drawlyne to see where, or undo any of it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = announce::summary(c.entries, kFolders);
    // Every case has at least one live entry, so a notice must exist.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(bare(m->title), c.title);
    EXPECT_EQ(bare(m->body), c.body);
  }
}

TEST_F(AnnounceTest, UndoneAndPurgedEntriesAreNotTold) {
  UndoEntry undone = entry("R", "moved", "/a/1", "/b/1");
  undone.undone = true;
  UndoEntry purged = entry("R", "staged", "/a/2", "/b/2");
  purged.purged = true;
  EXPECT_FALSE(announce::summary({}, kFolders).has_value());
  // An empty list, or one holding only undone or purged entries, gives no notice.
  EXPECT_FALSE(announce::summary({undone, purged}, kFolders).has_value());
  // With one kept entry left it is the one-file notice.
  auto m = announce::summary({undone, entry("R", "moved", "/a/3", "/b/3")}, kFolders);
  ASSERT_TRUE(m.has_value());
  // The kept entry's file is named "3", from /a/3, so the title reads "moved 3" and does not give
  // a count.
  EXPECT_EQ(bare(m->title), "Drawlyne moved 3");
}

TEST_F(AnnounceTest, RulesNamedAlikeAfterTranslationCountAsOne) {
  // "Create My Own 2" and "Create My Own 2" from two rules are one name.
  auto m = announce::summary({entry("Create My Own 2", "moved", "/a/1", "/b/1"),
                              entry("Create My Own 2", "moved", "/a/2", "/b/2")},
                             kFolders);
  ASSERT_TRUE(m.has_value());
  // Two entries under one rule name give one name, worded "acted on them" as in the single-rule
  // case.
  EXPECT_EQ(bare(m->body), "\"Create My Own 2\" acted on them. Open Drawlyne to see where, or undo any of it.");
}

TEST_F(AnnounceTest, UngrantedSummaries) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string title;
    std::string body;
  };
  // The title counts distinct folders, so "Downloads" appears twice in case three yet is named
  // once. The body says "folders" whenever there is more than one pair. Rule names are sorted.
  const std::vector<Case> cases = {
      {"one folder, one rule", {{"Downloads", "R"}}, "Drawlyne cannot reach Downloads",
       "\"R\" is on and filing nothing there. Open Drawlyne and choose the folder again."},
      {"two folders, one rule", {{"Downloads", "R"}, {"Desktop", "R"}}, "Drawlyne cannot reach 2 folders",
       "\"R\" is on and filing nothing there. Open Drawlyne and choose the folders again."},
      {"one folder, two rules", {{"Downloads", "B"}, {"Downloads", "A"}}, "Drawlyne cannot reach Downloads",
       "\"A\" and \"B\" are on and filing nothing there. Open Drawlyne and choose the folders again."},
      {"three rules are listed with commas", {{"F", "C"}, {"F", "A"}, {"F", "B"}}, "Drawlyne cannot reach F",
       "\"A\", \"B\" and \"C\" are on and filing nothing there. Open Drawlyne and choose the folders again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = announce::ungranted_summary(c.pairs);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(bare(m->title), c.title);
    EXPECT_EQ(bare(m->body), c.body);
  }
  // No pairs give no notice.
  EXPECT_FALSE(announce::ungranted_summary({}).has_value());
}

TEST_F(AnnounceTest, QuotedListUsesTheLanguagesOwnQuotesAndJoin) {
  // English keeps its straight quotes; the others quote as the single-recipe
  // notice and the window do, and Arabic joins without a Latin comma.
  const std::string narrow = "\u202f";
  // French puts a narrow no-break space U+202F inside each guillemet, outside the isolate; Spanish
  // and Arabic use bare guillemets.
  const auto fr = [&](std::string_view v) { return "\u00ab" + narrow + "\u2068" + std::string(v) + "\u2069" + narrow + "\u00bb"; };
  const auto ar = [](std::string_view v) { return "\u00ab\u2068" + std::string(v) + "\u2069\u00bb"; };
  const auto en = [](std::string_view v) { return "\"\u2068" + std::string(v) + "\u2069\""; };
  const auto es = [](std::string_view v) { return "\u00ab\u2068" + std::string(v) + "\u2069\u00bb"; };
  struct Case {
    const char* code;
    std::vector<std::string> names;
    std::string shown;
  } cases[] = {
      {"en", {}, ""},
      {"en", {"A"}, en("A")},
      {"en", {"A", "B"}, en("A") + " and " + en("B")},
      {"en", {"A", "B", "C"}, en("A") + ", " + en("B") + " and " + en("C")},
      {"fr", {"A", "B", "C"}, fr("A") + ", " + fr("B") + " et " + fr("C")},
      {"es", {"A", "B"}, es("A") + " y " + es("B")},
      // A quoted name starts with its mark, so "y" stays before "Imágenes".
      {"es", {"A", "Im\u00e1genes"}, es("A") + " y " + es("Im\u00e1genes")},
      {"ar", {"A"}, ar("A")},
      {"ar", {"A", "B", "C"}, ar("A") + " \u0648" + ar("B") + " \u0648" + ar("C")},
  };
  for (const Case& c : cases) {
    // The language switch lasts until the next case or TearDown.
    i18n::set_choice(c.code);
    EXPECT_EQ(announce::quoted_list(c.names), c.shown) << c.code << " " << c.names.size();
  }
}

TEST_F(AnnounceTest, SeveralRecipesAreQuotedLikeOne) {
  // The notice for several recipes quotes each name as the notice for one does.
  const std::vector<UndoEntry> two = {
      entry("Keep Downloads clean", "moved", "/home/u/Downloads/a.pdf", "/home/u/Documents/a.pdf"),
      entry("Mine", "moved", "/home/u/Downloads/b.pdf", "/home/u/Documents/b.pdf")};
  for (const char* code : {"en", "ar", "es", "fr"}) {
    SCOPED_TRACE(code);
    i18n::set_choice(code);
    auto many = announce::summary(two, kFolders);
    ASSERT_TRUE(many.has_value());
    // describe.quoted is the quoting used when one rule is named; the several-rule body must
    // contain it exactly.
    const std::string mine = i18n::tv("describe.quoted", {{"text", "Mine"}});
    EXPECT_NE(many->body.find(mine), std::string::npos) << many->body;
    if (std::string_view(code) != "en") {
      // Outside English, no ASCII double quote may appear anywhere in the body.
      EXPECT_EQ(many->body.find('"'), std::string::npos) << many->body;
    }
  }
}

TEST_F(AnnounceTest, NoticesIsolateEveryFilledValue) {
  // In every language: a file or rule name keeps its own direction (first
  // strong), a folder reads left to right as one unit.
  const auto iso = [](std::string_view v) { return "\u2068" + std::string(v) + "\u2069"; };
  const auto ltr = [](std::string_view v) { return "\u2066" + std::string(v) + "\u2069"; };
  for (const char* code : {"en", "ar", "es", "fr"}) {
    SCOPED_TRACE(code);
    i18n::set_choice(code);
    // The shipped rule name in this language, used as the displayed rule.
    const std::string clean = i18n::t_in(code, "recipe.clean_downloads.name");
    // One file moved: its name and the folder, here an Arabic one outside the user's folders.
    const UndoEntry moved = entry("Keep Downloads clean", "moved", "/media/usb/in/\u0641.jpg", "/media/usb/\u0635\u0648\u0631/\u0641.jpg");
    auto one = announce::summary({moved}, kFolders);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->title, i18n::fill(i18n::t_in(code, "pill.moved_one.title"), {{"name", iso("\u0641.jpg")}}));
    EXPECT_EQ(one->body, i18n::fill(i18n::t_in(code, "pill.moved_one.body"),
                                    {{"rule", iso(clean)}, {"folder", ltr("/media/usb/\u0635\u0648\u0631")}}));
    auto lone = announce::ungranted_summary({{"/media/usb/Photos", "Mine"}});
    ASSERT_TRUE(lone.has_value());
    EXPECT_EQ(lone->title, i18n::fill(i18n::t_in(code, "pill.ungranted.title_one"), {{"folder", ltr("/media/usb/Photos")}}));
    // Several rules: the joined list goes in as it stands, each name isolated once.
    auto many = announce::ungranted_summary({{"/media/usb/Photos", "Keep Downloads clean"}, {"/srv/x", "Mine"}});
    ASSERT_TRUE(many.has_value());
    // plural_key picks the language's form of title_many for a count of 2, and the count itself is
    // isolated.
    EXPECT_EQ(many->title, i18n::fill(i18n::t_in(code, i18n::tables::plural_key(i18n::tables::TABLES(), code,
                                                                                 "pill.ungranted.title_many", 2)),
                                      {{"n", iso("2")}}));
    std::vector<std::string> names = {"Mine", clean};
    // The rules are sorted to match the order quoted_list is given by the notice.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(many->body, i18n::fill(i18n::t_in(code, "pill.ungranted.body_many_recipes"),
                                     {{"rules", announce::quoted_list(names)}}));
    // The names arrive already isolated by quoted_list, so filling the body must not wrap them
    // again.
    EXPECT_EQ(many->body.find("\u2068\u2068"), std::string::npos);
  }
}

TEST_F(AnnounceTest, EveryLanguageFillsTheNotice) {
  const std::vector<UndoEntry> one = {
      entry("Keep Downloads clean", "moved", "/home/u/Downloads/a.pdf", "/home/u/Documents/a.pdf")};
  std::set<std::string> titles;
  for (const char* code : {"en", "ar", "es", "fr"}) {
    SCOPED_TRACE(code);
    i18n::set_choice(code);
    auto m = announce::summary(one, kFolders);
    ASSERT_TRUE(m.has_value());
    EXPECT_NE(m->title.find("a.pdf"), std::string::npos);
    // No placeholder may be left unfilled.
    EXPECT_EQ(m->body.find('{'), std::string::npos) << m->body;
    EXPECT_NE(m->body.find(i18n::recipe_name("Keep Downloads clean")), std::string::npos) << m->body;
    titles.insert(m->title);
  }
  // The four languages must give four different titles.
  EXPECT_EQ(titles.size(), 4u);
}

TEST(PillPlacement, TwentyFourPixelsInsideTheBottomRight) {
  // A 2880x1800 monitor at scale 2 is 1440x900 logical pixels.
  EXPECT_EQ(announce::pill_origin({0, 0, 1440, 900}), std::make_pair(1076, 772));
  // A work area that leaves room for a bottom panel and sits right of another monitor.
  EXPECT_EQ(announce::pill_origin({1920, 0, 1920, 1040}), std::make_pair(1920 + 1920 - 364, 1040 - 128));
}

TEST(PillMessageJson, TitleThenBody) {
  // Keys come out as title then body, with the embedded quotes escaped.
  EXPECT_EQ(jsonio::compact(PillMessage{"T \"q\"", "B"}.to_json()), R"({"title":"T \"q\"","body":"B"})");
}

}  // namespace
}  // namespace drawlyne
