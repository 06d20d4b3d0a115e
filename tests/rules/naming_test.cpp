/*
 * Checks the naming helpers: zero-padded ISO day text, rename patterns with {date}, {name} and
 * {ext} placeholders, destination folder templates, numbered collision-free names, and
 * replace_all. Every rename and destination case uses the same fixed day, so the expected texts
 * can be written out literally.
 */
#include "rules/naming.h"

#include <gtest/gtest.h>

#include <set>

namespace drawlyne {
namespace {

const Day kMarch5{2024, 3, 5};

// Month and day are padded to two digits and the year to at least four, and a longer year is not
// cut.
TEST(DayIso, PadsEveryPart) {
  EXPECT_EQ(kMarch5.iso(), "2024-03-05");
  EXPECT_EQ((Day{999, 12, 31}).iso(), "0999-12-31");
  EXPECT_EQ((Day{12345, 1, 1}).iso(), "12345-01-01");
}

// A pattern without {ext} gets the original extension, lower-cased, appended after a dot. Nothing
// is appended when the extension is empty or missing, and an empty pattern gives an empty result.
// {name} is the stem as written. Placeholder names are case-sensitive, so "{NAME}" stays as it is.
TEST(ResolveRename, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    const char* result;
  } cases[] = {
      {"{date} {name}", "Report.PDF", "2024-03-05 Report.pdf"},
      {"{name}.{ext}", "Report.PDF", "Report.pdf"},
      {"Invoice", "scan.pdf", "Invoice.pdf"},
      {"{ext}", "Report.PDF", "pdf"},
      {"{name}-old", "README", "README-old"},
      {"{name}", "notes.", "notes"},
      {"{name}", ".env", ".env"},
      {"{name}", "archive.tar.gz", "archive.tar.gz"},
      // Each step works on the result of the one before: a stem holding "{date}" gets the date,
      // while a stem holding "{name}" is not expanded again.
      {"{name}", "x {date}.txt", "x 2024-03-05.txt"},
      {"{name}", "{name}.txt", "{name}.txt"},
      {"{NAME}", "a.txt", "{NAME}.txt"},
      {"{name}{name}", "ab.c", "abab.c"},
      {"", "README", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plan::resolve_rename(c.pattern, c.name, kMarch5), c.result) << c.pattern;
}

// An empty result means no rename. A path separator, a bare "." or "..", or an embedded NUL byte
// in the result each cause this.
TEST(ResolveRename, NeverLeavesTheFolder) {
  // Patterns are untrusted; a result that would name another folder is no new name.
  struct Case {
    // A std::string field lets a row hold the NUL byte, built with an explicit length of 3.
    std::string pattern;
    std::string name;
  } cases[] = {
      {"../{name}", "a.txt"}, {"sub/{name}", "a.txt"}, {"/etc/passwd", "README"},          {"{name}", ".."},
      {"{name}", "."},        {".", "README"},         {std::string("a\0b", 3), "README"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan::resolve_rename(c.pattern, c.name, kMarch5), "") << c.pattern;
  // Dots alone inside a name are fine.
  EXPECT_EQ(plan::resolve_rename("..{name}", "a.txt", kMarch5), "..a.txt");
}

// {category} is replaced first, so a category name holding {year} is expanded by the later steps.
// {watch} is left untouched.
TEST(FillDest, ReplacesCategoryThenYearThenMonth) {
  EXPECT_EQ(plan::fill_dest("Money/{year}-{month}", "Images", kMarch5), "Money/2024-03");
  EXPECT_EQ(plan::fill_dest("/plain/folder", "Images", kMarch5), "/plain/folder");
  EXPECT_EQ(plan::fill_dest("{watch}/{category}/{category}", "Photos", kMarch5), "{watch}/Photos/Photos");
  // A category folder name holding a placeholder is filled by the later steps.
  EXPECT_EQ(plan::fill_dest("/{category}", "By {year}", kMarch5), "/By 2024");
  // A negative year prints with its sign and no padding, while the month keeps two digits.
  EXPECT_EQ(plan::fill_dest("{year}/{month}", "", Day{-44, 11, 1}), "-44/11");
}

// The number goes before the last extension, even an empty one after a trailing dot. An existing
// "(1)" is not counted up; it gets another suffix.
TEST(CollisionFreeName, NumbersBetweenStemAndExtension) {
  struct Case {
    const char* name;
    const char* first_candidate;
  } cases[] = {
      {"Report.pdf", "Report (1).pdf"},         {"notes", "notes (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"}, {".env", ".env (1)"},
      {"Photo.JPG", "Photo (1).JPG"},           {"notes.", "notes (1)."},
      {"Report (1).pdf", "Report (1) (1).pdf"},
  };
  for (const Case& c : cases) {
    // Only the original name is taken, so the first numbered candidate is returned.
    auto free = plan::collision_free_name(c.name, [&](const std::string& n) { return n == c.name; });
    EXPECT_EQ(free, std::optional<std::string>(c.first_candidate)) << c.name;
  }
}

// A free name is returned unchanged after a single query. Numbering stops at 999, and when that
// name is taken too the result is nullopt.
TEST(CollisionFreeName, FreeNameNeedsOneTestAndFullRangeGivesNone) {
  std::vector<std::string> asked;
  auto free = plan::collision_free_name("a.txt", [&](const std::string& n) {
    asked.push_back(n);
    return false;
  });
  EXPECT_EQ(free, "a.txt");
  EXPECT_EQ(asked, std::vector<std::string>{"a.txt"});

  std::set<std::string> taken = {"a.txt"};
  for (int n = 1; n <= 998; ++n) taken.insert("a (" + std::to_string(n) + ").txt");
  auto is_taken = [&](const std::string& n) { return taken.count(n) > 0; };
  EXPECT_EQ(plan::collision_free_name("a.txt", is_taken), "a (999).txt");
  taken.insert("a (999).txt");
  EXPECT_EQ(plan::collision_free_name("a.txt", is_taken), std::nullopt);
}

TEST(ReplaceAll, ScansPastInsertions) {
  // Inserted text is not scanned again, so "a" to "aa" doubles the text without looping. An empty
  // needle leaves the text unchanged.
  EXPECT_EQ(plan::replace_all("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(plan::replace_all("x{y}x{y}", "{y}", ""), "xx");
  EXPECT_EQ(plan::replace_all("abc", "", "z"), "abc");
}

}  // namespace
}  // namespace drawlyne
