/*
 * Checks the file-name matching rules: extension extraction, stem splitting, case-insensitive
 * wildcard matching, the Conditions test, protection reasons, the category table and the name-only
 * verdict for PDFs. In the wildcard matcher only star and question mark are wildcards. The
 * Conditions test combines extensions, categories, include and exclude patterns and file age. The
 * matcher is checked against a fixed table and against a small dynamic-programming reference over
 * lower-cased code points on random inputs. conditions_hold is compared with wildcard_match, so
 * any preparation it does on patterns has to give the same answers as the plain definition.
 */
#include "rules/matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <vector>

#include "rules/unicode.h"

namespace drawlyne {
namespace {

// Extensions are lower-cased in ASCII only, so the non-ASCII first letter in the Photo row keeps
// its case. A leading dot alone, as in ".bashrc" or ".", gives no extension, and a trailing dot
// gives an empty one. With several dots, only the text after the last dot counts, so "a..b" gives
// "b".
TEST(ExtensionOf, TakesThePartAfterTheLastDotInAsciiLowerCase) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"Report.PDF", "pdf"},
      {"archive.tar.gz", "gz"},
      {".bashrc", ""},
      {"README", ""},
      {"notes.", ""},
      {".", ""},
      {"..", ""},
      {"", ""},
      {".env.LOCAL", "local"},
      {"Photo.ÄBC", "Äbc"},
      {"a..b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_of(c.name), c.ext) << c.name;
}

// split_name keeps letter case and tells an empty extension ("notes.") apart from none: "notes",
// ".env" and ".." all get nullopt. A leading dot therefore belongs to the stem rather than acting
// as a separator.
TEST(SplitName, KeepsStemAndExtensionAsWritten) {
  struct Case {
    const char* name;
    const char* stem;
    // This is optional so that a row can state "no extension at all", which is distinct from the
    // empty extension after a trailing dot.
    std::optional<std::string_view> ext;
  } cases[] = {
      {"Photo.JPG", "Photo", "JPG"},  {"archive.tar.gz", "archive.tar", "gz"}, {"notes.", "notes", ""},
      {".env", ".env", std::nullopt}, {"notes", "notes", std::nullopt},        {"..", "..", std::nullopt},
  };
  for (const Case& c : cases) {
    NameParts parts = split_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.ext) << c.name;
  }
}

// Brackets and backslashes match themselves, and a star inside the name is an ordinary character.
// Comparison ignores case, also for non-ASCII letters. A question mark takes one character rather
// than one byte. The whole name must be consumed, so "a*b*c" fails on "abxbcd" because of the
// trailing "d".
TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.PDF", "scan.pdf", true},
      {"screenshot*", "Screenshot 2024-03-05 at 10.00.png", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "abxbcd", false},
      {"*", "", true},
      {"", "", true},
      {"**", "", true},
      {"", "a", false},
      {"?", "", false},
      {"*", "anything at all", true},
      {"*", "*", true},
      {"*", "*x", true},  // a star in the name is a character like any other
      {"*.pdf", "*scan.pdf", true},
      {"*a", "*ba", true},
      {"*?", "*", true},
      {"a*", "*a", false},
      {"*\\*", "a\\b", true},
      {"[ab].txt", "a.txt", false},
      {"[ab].txt", "[AB].txt", true},
      {"?", "é", true},  // one character, not one byte
      {"ÉTÉ*", "été.jpg", true},
      {"*invoice*", "My Invoice March.pdf", true},
      {"*.jpg", "photo.jpeg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// Plain dynamic programming over the lowered characters: what the matcher
// must agree with.
bool reference_match(std::string_view pattern_text, std::string_view name_text) {
  // Both sides are lowered the same way before being split into code points. A character that
  // lowers to several code points therefore counts as several, and each one needs its own question
  // mark.
  const std::u32string p = unicode::code_points(unicode::to_lower(pattern_text));
  const std::u32string n = unicode::code_points(unicode::to_lower(name_text));
  // at[i][j]: the first i pattern characters match the first j name characters.
  std::vector<std::vector<bool>> at(p.size() + 1, std::vector<bool>(n.size() + 1, false));
  // The empty pattern matches only the empty name. Row 0 is never written again, so every entry
  // at[0][j] with j > 0 stays false.
  at[0][0] = true;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= n.size(); ++j) {
      // A star either matches nothing (at[i-1][j]) or swallows one more name character while
      // staying usable (at[i][j-1]). For example, "*" against "ab" gets at[1][2] from at[1][1],
      // which comes from at[1][0], which comes from at[0][0] = true.
      if (p[i - 1] == U'*') {
        at[i][j] = at[i - 1][j] || (j > 0 && at[i][j - 1]);
      } else if (j > 0) {
        // A literal or a question mark consumes exactly one name character. When j is 0 the entry
        // keeps its false value, so "?" never matches the empty name.
        at[i][j] = at[i - 1][j - 1] && (p[i - 1] == U'?' || p[i - 1] == n[j - 1]);
      }
    }
  }
  return at[p.size()][n.size()];
}

// Random patterns and names from a small alphabet that holds the wildcard
// characters themselves, letters in both cases and a non-ASCII letter, so
// stars meet stars and backtracking is needed often; both roads of the
// matcher (plain ASCII and full lower-casing) are asked.
TEST(WildcardMatch, AgreesWithAReferenceMatcher) {
  // Each draw appends a whole entry, so every generated text is valid UTF-8 even though two
  // entries are multi-byte.
  const std::vector<std::string> alphabet = {"a", "b", "A", "*", "?", ".", "\xC3\xA9", "\xC3\x89"};
  // The fixed seed makes every run draw the same 20,000 cases, so a reported failure can be
  // reproduced.
  std::mt19937 random(20261212);
  auto text = [&](size_t most) {
    std::string out;
    // Lengths run from 0 to most inclusive, so empty patterns and empty names are drawn as well.
    // The length counts alphabet entries, not bytes.
    for (size_t n = random() % (most + 1); n > 0; --n) out += alphabet[random() % alphabet.size()];
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = text(6), name = text(8);
    const bool want = reference_match(pattern, name);
    // ASSERT rather than EXPECT ends the loop at the first disagreement instead of reporting every
    // later one.
    ASSERT_EQ(wildcard_match(pattern, name), want) << "\"" << pattern << "\" ~ \"" << name << "\"";
    // With only this pattern set and age 0, conditions_hold must give the same answer as the plain
    // match.
    Conditions c;
    c.name_patterns = {pattern};
    ASSERT_EQ(conditions_hold(c, name, 0), want) << "\"" << pattern << "\" ~ \"" << name << "\"";
    // Resetting to a default Conditions clears name_patterns, so the exclude list is tested alone
    // and must give the opposite answer.
    c = Conditions{};
    c.exclude_patterns = {pattern};
    ASSERT_EQ(conditions_hold(c, name, 0), !want) << "\"" << pattern << "\" ~ \"" << name << "\"";
  }
}

TEST(ConditionsHold, EachConditionAndTheirOrder) {
  // A default Conditions accepts every name, including the empty one, at both the smallest and the
  // largest age.
  Conditions empty;
  for (const char* name : {"", "x", ".hidden", "a.pdf"})
    for (uint64_t age : {uint64_t{0}, UINT64_MAX}) EXPECT_TRUE(conditions_hold(empty, name, age));

  Conditions exts;
  // Listed extensions are compared without regard to case and must equal the whole extension, so
  // "pdf" does not accept "pdfx".
  exts.extensions = {"PDF"};
  EXPECT_TRUE(conditions_hold(exts, "x.pdf", 0));
  EXPECT_FALSE(conditions_hold(exts, "x.pdfx", 0));
  // An empty listed extension accepts both a missing extension and the empty one after a trailing
  // dot, but not a real extension.
  exts.extensions = {""};
  EXPECT_TRUE(conditions_hold(exts, "README", 0));
  EXPECT_TRUE(conditions_hold(exts, "notes.", 0));
  EXPECT_FALSE(conditions_hold(exts, "x.txt", 0));

  Conditions other;
  // Other takes names without an extension and extensions missing from the table, such as "heif".
  // It does not take a listed extension written in another case.
  other.categories = {Category::Other};
  EXPECT_TRUE(conditions_hold(other, "README", 0));
  EXPECT_TRUE(conditions_hold(other, "photo.heif", 0));
  EXPECT_FALSE(conditions_hold(other, "photo.JPG", 0));

  Conditions named;
  // Include patterns are alternatives, so one match is enough; "Bill 3.pdf" matches "bill*"
  // regardless of case.
  named.name_patterns = {"invoice*", "bill*"};
  EXPECT_TRUE(conditions_hold(named, "Bill 3.pdf", 0));
  EXPECT_FALSE(conditions_hold(named, "receipt.pdf", 0));
  // An exclude match rejects the name even when an include pattern matches and the age is the
  // largest possible.
  named.exclude_patterns = {"*draft*"};
  EXPECT_FALSE(conditions_hold(named, "invoice draft.pdf", UINT64_MAX));
}

// Patterns are lowered once for many names, ASCII names compared in place: a
// pattern that lower-cases into ASCII still meets ASCII names, one that keeps
// another character never does, and categories that overlap in the table
// count an extension for the category that lists it first.
TEST(ConditionsHold, PatternsAndCategoriesMadeReadyAgreeWithTheDefinition) {
  const struct {
    std::vector<std::string> patterns;
    const char* name;
    bool holds;
  } cases[] = {
      {{"*\u212A*"}, "park.txt", true},  // KELVIN SIGN lowers to "k"
      {{"\u212A*"}, "Kiosk", true},
      {{"*\u0130*"}, "in.txt", false},  // lowers to "i" and a combining dot
      {{"*\u0130*"}, "\u0130n.txt", true},
      {{"*fa\u0303*"}, "fa.txt", false},
      {{"*FACTURE*", "*re\u00e7u*"}, "Re\u00c7u 3.pdf", true},
      {{"*FACTURE*", "*re\u00e7u*"}, "recu.pdf", false},
      {{"*", ""}, "", true},
      {{""}, "x", false},
      {{"**"}, "x", true},
      {{"a*b"}, "aXXb", true},
      {{"a*b"}, "aXXbc", false},
      {{"*.PART"}, "x.part", true},
      {{"Unconfirmed*"}, "unconfirmed 1.crdownload", true},
      {{"?*"}, "", false},
  };
  // Each row is checked two ways: through conditions_hold, and as any wildcard_match over the raw
  // patterns. The two results must be equal.
  for (const auto& c : cases) {
    Conditions named;
    named.name_patterns = c.patterns;
    EXPECT_EQ(conditions_hold(named, c.name, 0), c.holds) << c.name;
    const bool any = std::any_of(c.patterns.begin(), c.patterns.end(),
                                 [&](const std::string& p) { return wildcard_match(p, c.name); });
    EXPECT_EQ(any, c.holds) << c.name;
  }

  // With one category as the only condition, every table extension, in lower case and fully
  // upper-cased, must pass exactly when of_extension assigns it to that category. For an extension
  // listed twice, that is the category listing it first.
  for (const Category cat : category::kAll) {
    Conditions by_category;
    by_category.categories = {cat};
    for (const Category listed : category::kAll) {
      for (const std::string& e : category::extensions(listed)) {
        const std::string name = "x." + e;
        EXPECT_EQ(conditions_hold(by_category, name, 0), category::of_extension(e) == cat) << name;
        std::string upper = "X." + e;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(conditions_hold(by_category, upper, 0), category::of_extension(e) == cat) << upper;
      }
    }
    // An extension that no list holds counts only for Other.
    EXPECT_EQ(conditions_hold(by_category, "x.unknown", 0), cat == Category::Other);
  }
}

// older_than_days holds once the age in seconds reaches days times 86,400. So 3 days need 259,200
// seconds, and one second fewer fails. An unset limit always holds. The last row uses the largest
// day count whose seconds fit in 64 bits, and the greatest age still reaches it.
TEST(ConditionsHold, AgeInWholeDaysWithoutWrapping) {
  struct Case {
    std::optional<uint64_t> days;
    uint64_t age;
    bool holds;
  } cases[] = {
      {3, 259'200, true},
      {3, 259'199, false},
      {0, 0, true},
      {std::nullopt, 0, true},
      {1, UINT64_MAX, true},
      // Days times 86,400 would wrap to a small number of seconds here.
      {213'503'982'334'602, 17 * 3600, false},
      {UINT64_MAX, 17 * 3600, false},
      {UINT64_MAX, UINT64_MAX, false},
      {UINT64_MAX / 86'400, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    Conditions cond;
    cond.older_than_days = c.days;
    // value_or(0) only shapes the failure message; an unset limit prints as 0.
    EXPECT_EQ(conditions_hold(cond, "a.txt", c.age), c.holds) << c.days.value_or(0) << " days, age " << c.age;
  }
}

// protected_reason returns a fixed text for names a rule must leave alone, or nullopt for names it
// may act on. Hidden and folder-owned names stay protected even with include_junk. Shortcuts lose
// protection once the rule names their extension, through extensions or a name pattern, in any
// letter case. Downloads in progress lose it only with include_junk, and "Unconfirmed" names are
// caught even without an extension.
TEST(ProtectedReason, Table) {
  Rule plain;
  Rule webloc_ext;
  webloc_ext.conditions.extensions = {"WebLoc"};
  Rule webloc_pattern;
  webloc_pattern.conditions.name_patterns = {"*.WEBLOC"};
  Rule junk;
  junk.include_junk = true;
  const char* kHidden = "hidden or temporary";
  const char* kFolder = "belongs to the folder, not to you";
  const char* kShortcut = "shortcut";
  const char* kDownloading = "still downloading";
  struct Case {
    const Rule* rule;
    const char* name;
    const char* reason;  // null: not protected
  } cases[] = {
      {&plain, ".DS_Store", kHidden},
      {&plain, "~$report.docx", kHidden},
      {&plain, "$RECYCLE.BIN", kHidden},
      {&junk, "~lock.txt", kHidden},
      {&plain, "Thumbs.db", kFolder},
      {&plain, "DESKTOP.INI", kFolder},
      {&plain, "Icon\r", kFolder},
      {&plain, "Icon", nullptr},
      {&plain, "Link.WEBLOC", kShortcut},
      {&webloc_ext, "Link.WEBLOC", nullptr},
      {&webloc_pattern, "Link.webloc", nullptr},
      {&webloc_ext, "app.lnk", kShortcut},
      {&plain, "Firefox Web Browser.desktop", kShortcut},
      {&plain, "notes.desktop.txt", nullptr},
      {&plain, "movie.mkv.part", kDownloading},
      {&junk, "movie.mkv.part", nullptr},
      {&plain, "Unconfirmed 12345.crdownload", kDownloading},
      {&plain, "Unconfirmed 12345", kDownloading},
      {&junk, "Unconfirmed 12345.crdownload", nullptr},
      {&plain, "x.TMP", kDownloading},
      {&plain, "report.pdf", nullptr},
      {&plain, "", nullptr},
  };
  for (const Case& c : cases) {
    auto reason = protected_reason(*c.rule, c.name);
    if (c.reason) {
      EXPECT_EQ(reason, std::optional<std::string_view>(c.reason)) << c.name;
    } else {
      // gtest builds the streamed message only on failure, when reason has a value, so
      // dereferencing it there is defined.
      EXPECT_FALSE(reason.has_value()) << c.name << ": " << *reason;
    }
  }
}

// of_extension ignores letter case and maps both the empty extension and unlisted ones to Other.
TEST(CategoryTable, LooksUpExtensionsInAnyLetterCase) {
  EXPECT_EQ(category::of_extension("JPG"), Category::Images);
  EXPECT_EQ(category::of_extension("7z"), Category::Archives);
  EXPECT_EQ(category::of_extension("key"), Category::Documents);
  EXPECT_EQ(category::of_extension("AppImage"), Category::Installers);
  EXPECT_EQ(category::of_extension(""), Category::Other);
  EXPECT_EQ(category::of_extension("heif"), Category::Other);

  // 62 extensions, none in two lists, each list in table order and lower case.
  std::set<std::string> seen;
  size_t total = 0;
  for (Category c : category::kAll) {
    for (const std::string& e : category::extensions(c)) {
      // insert returns false when an extension was already seen, meaning it sits in two lists.
      EXPECT_TRUE(seen.insert(e).second) << e;
      // Every listed extension maps back to the list that holds it, so lookup and lists agree.
      EXPECT_EQ(category::of_extension(e), c) << e;
      ++total;
    }
  }
  // The table holds 62 entries in all; any change to a list must change this count.
  EXPECT_EQ(total, 62u);
  EXPECT_TRUE(category::extensions(Category::Other).empty());
  // The first Images entry and the last Documents entry pin the table order.
  EXPECT_EQ(category::extensions(Category::Images).front(), "png");
  EXPECT_EQ(category::extensions(Category::Documents).back(), "key");
}

// match_by_name decides from name and age alone. A pass of every name condition, or an age too
// young, is final. Only a PDF that passes the age check but fails a name condition returns
// NeedsText, and only when pdf_text is on and pdf_words is not empty.
TEST(MatchByName, PdfWordsDecideOnlyForPdfsWhoseNameDoesNotMatch) {
  Rule rule;
  rule.conditions.pdf_text = true;
  rule.conditions.pdf_words = {"invoice"};
  rule.conditions.name_patterns = {"invoice*"};
  rule.conditions.older_than_days = 1;
  // old is two days, beyond the one-day limit. The 60-second rows fail the age check, so they
  // return No before the PDF words are considered.
  const uint64_t old = 2 * 86'400;
  struct Case {
    const char* name;
    uint64_t age;
    bool is_pdf;
    NameMatch verdict;
  } cases[] = {
      {"invoice-march.pdf", old, true, NameMatch::Yes}, {"scan.pdf", old, true, NameMatch::NeedsText},
      {"invoice.jpg", old, false, NameMatch::Yes},      {"photo.jpg", old, false, NameMatch::No},
      {"invoice-march.pdf", 60, true, NameMatch::No},   {"scan.pdf", 60, true, NameMatch::No},
  };
  for (const Case& c : cases) EXPECT_EQ(plan::match_by_name(rule, c.name, c.age, c.is_pdf), c.verdict) << c.name;

  Rule no_patterns = rule;
  no_patterns.conditions.name_patterns.clear();
  // With no name patterns, a PDF of the right age still needs its text read.
  EXPECT_EQ(plan::match_by_name(no_patterns, "scan.pdf", old, true), NameMatch::NeedsText);
  Rule no_words = rule;
  no_words.conditions.pdf_words.clear();
  // An empty word list, like pdf_text switched off, leaves nothing to search, so the verdict falls
  // back to the name alone.
  EXPECT_EQ(plan::match_by_name(no_words, "scan.pdf", old, true), NameMatch::No);
  Rule text_off = rule;
  text_off.conditions.pdf_text = false;
  EXPECT_EQ(plan::match_by_name(text_off, "scan.pdf", old, true), NameMatch::No);
  EXPECT_EQ(plan::match_by_name(text_off, "invoice.pdf", old, true), NameMatch::Yes);
}

// conditions_hold must follow the current text of each pattern, even after an element is
// reassigned in place. Patterns with a cedilla, in Arabic script, or holding the Kelvin sign must
// all match as wildcard_match would.
TEST(ConditionsHold, PatternsAgreeWhateverTheirScriptAndWhenChangedInPlace) {
  Conditions c;
  c.name_patterns = {"*\u212A*"};  // KELVIN SIGN lowers to an ASCII k
  EXPECT_TRUE(conditions_hold(c, "bank.txt", 0));
  EXPECT_TRUE(conditions_hold(c, "BANK.TXT", 0));
  c.name_patterns = {"*re\u00e7u*"};
  EXPECT_TRUE(conditions_hold(c, "Re\u00c7u 12.pdf", 0));
  // A c with cedilla is a different letter from a plain c; accents are not folded away.
  EXPECT_FALSE(conditions_hold(c, "recu.pdf", 0));
  // The same pattern object given another text is matched by its new text.
  c.name_patterns[0] = "*FACTURE*";
  EXPECT_TRUE(conditions_hold(c, "la facture.pdf", 0));
  c.name_patterns[0] = "*re\u00e7u*";
  // Putting the cedilla pattern back must drop the earlier match on "facture".
  EXPECT_FALSE(conditions_hold(c, "la facture.pdf", 0));
  c.name_patterns[0] = "*\u0641\u0627\u062a\u0648\u0631\u0629*";
  EXPECT_TRUE(conditions_hold(c, "\u0641\u0627\u062a\u0648\u0631\u0629 1.pdf", 0));
  EXPECT_FALSE(conditions_hold(c, "invoice.pdf", 0));
}

}  // namespace
}  // namespace drawlyne
