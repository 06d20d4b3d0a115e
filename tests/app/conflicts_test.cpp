/*
 * Checks conflict detection between rules: whether two rules can act on the same file in the same
 * folder, which example file name shows it, and the localised sentence that explains the clash.
 * The rule helper builds rules with only the conditions a case needs and a default move action,
 * and folder placeholders resolve against the fixed kFolders paths. collision compares one pair,
 * conflicts_among walks every pair in list order, and first_clash finds the first rule in a list
 * that clashes with a given one. Expected sentences come from the same i18n lookups, so each test
 * sets the language before comparing.
 */
#include "app/src/conflicts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/src/i18n.h"

// Conditions and records are written with only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drawlyne {
namespace {

// Nothing here touches the disk: these folders need not exist.
const Folders kFolders{"/home/ann", "/home/ann/Desktop", "/home/ann/Downloads", "/home/ann/Documents",
                       "/home/ann/Pictures"};

// Builds an enabled rule named "Rule <id>" that watches the given folders. The default action
// moves files to {documents}/Sorted, a non-blank destination; a destination of only spaces keeps a
// rule out of every clash (see RulesThatCannotRunNeverClash).
Rule rule(std::string id, std::vector<std::string> watches, Conditions c = {},
          RuleAction action = RuleAction::MoveTo{"{documents}/Sorted"}) {
  Rule r;
  r.id = id;
  r.name = "Rule " + id;
  r.enabled = true;
  r.watches = std::move(watches);
  r.conditions = std::move(c);
  r.action = std::move(action);
  return r;
}

class ConflictsTest : public ::testing::Test {
 protected:
  // Each test starts from English, and a test that compares other languages switches the choice
  // itself.
  void SetUp() override { i18n::set_choice("en"); }
};

// A rule with no conditions and a pdf-only rule on the same folder clash, even though one names
// the folder as a placeholder and the other as a path with a trailing slash. The broad rule is a
// and the narrow one b, so the exclude sentence carries *.pdf as its pattern.
TEST_F(ConflictsTest, BroadAndNarrowRuleClashWithTheExcludeSentence) {
  const Rule all = rule("all", {"{downloads}"});
  const Rule pdfs = rule("pdfs", {"/home/ann/Downloads/"}, {.extensions = {"pdf"}});
  const auto c = conflicts::collision(all, pdfs, kFolders);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->a, "all");
  EXPECT_EQ(c->b, "pdfs");
  EXPECT_EQ(c->a_name, "Rule all");
  // The folder is reported by its display word, not by either rule's path.
  EXPECT_EQ(c->folder, "Downloads");
  // The example pairs the stem x with the narrow rule's extension.
  EXPECT_EQ(c->example, "x.pdf");
  EXPECT_EQ(c->sentence, i18n::tv("conflict.sentence.exclude", {{"a", "Rule all"},
                                                                {"b", "Rule pdfs"},
                                                                {"folder", i18n::isolate_ltr("Downloads")},
                                                                {"example", "x.pdf"},
                                                                {"narrow", "Rule pdfs"},
                                                                {"broad", "Rule all"},
                                                                {"patterns", "*.pdf"}}));
  // Inside the sentence the pattern sits between U+2068 and U+2069 isolation marks, not as bare
  // text.
  EXPECT_NE(c->sentence.find("put \u2068*.pdf\u2069 in"), std::string::npos);
  // serialize writes the members in a fixed order and embeds the sentence as escaped JSON text.
  EXPECT_EQ(c->serialize(),
            R"({"a":"all","b":"pdfs","a_name":"Rule all","b_name":"Rule pdfs","folder":"Downloads","example":"x.pdf",)"
            R"("sentence":)" +
                jsonio::compact(jsonio::Value(c->sentence)) + "}");
  // to_json keeps one entry for each conflict it is given, duplicates included.
  EXPECT_EQ(conflicts::to_json({*c, *c}).size(), 2u);
}

// A manual-mode rule, a disabled rule, a rule whose destination is only spaces and a rule with the
// same id never clash, in either argument order.
TEST_F(ConflictsTest, RulesThatCannotRunNeverClash) {
  const Rule base = rule("a", {"{downloads}"});
  Rule manual = rule("b", {"{downloads}"});
  manual.mode = Mode::Manual;
  Rule off = rule("b", {"{downloads}"});
  off.enabled = false;
  const Rule unconfigured = rule("b", {"{downloads}"}, {}, RuleAction::MoveTo{"  "});
  const Rule same_id = rule("a", {"{downloads}"});
  for (const Rule* other : std::vector<const Rule*>{&manual, &off, &unconfigured, &same_id}) {
    EXPECT_FALSE(conflicts::collision(base, *other, kFolders));
    EXPECT_FALSE(conflicts::collision(*other, base, kFolders));
  }
  // first_clash also passes over the given rule when it finds that rule in the list.
  EXPECT_FALSE(conflicts::first_clash({base}, base, kFolders));
}

// Overlapping files in one folder clash. Paths are compared case-sensitively after placeholders
// are expanded. An age limit of 30 days still clashes and 5000 days does not. PDF text words imply
// pdf files. Extensions match patterns whatever their letter case. Blank watch entries are shared
// by nobody.
TEST_F(ConflictsTest, WhenRulesClash) {
  struct Case {
    const char* what;
    Rule a, b;
    bool clash;
  } cases[] = {
      {"disjoint extensions", rule("a", {"{downloads}"}, {.extensions = {"pdf"}}),
       rule("b", {"{downloads}"}, {.extensions = {"zip"}}), false},
      {"different folders", rule("a", {"{downloads}"}), rule("b", {"{desktop}"}), false},
      {"letter case of the folder", rule("a", {"/home/ann/downloads"}), rule("b", {"{downloads}"}), false},
      {"placeholder and full path", rule("a", {"{home}/Downloads"}), rule("b", {"/home/ann/Downloads"}), true},
      {"older than 30 days", rule("a", {"{downloads}"}, {.older_than_days = 30}), rule("b", {"{downloads}"}), true},
      {"older than 5000 days", rule("a", {"{downloads}"}, {.older_than_days = 5000}), rule("b", {"{downloads}"}),
       false},
      {"pdf words count as a claim", rule("a", {"{downloads}"}, {.pdf_text = true, .pdf_words = {"invoice"}}),
       rule("b", {"{downloads}"}, {.extensions = {"pdf"}}), true},
      {"unusual extension of one rule", rule("a", {"{downloads}"}, {.extensions = {"XYZ"}}),
       rule("b", {"{downloads}"}, {.name_patterns = {"*.xyz"}}), true},
      {"blank entries share nothing", rule("a", {" "}), rule("b", {" ", "{downloads}"}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(conflicts::collision(c.a, c.b, kFolders).has_value(), c.clash) << c.what;
}

// candidate_names gives sorted, unique example names for both rules: * and ? in a pattern are
// filled with x, and the rules' extensions join the names from an extension table.
TEST_F(ConflictsTest, CandidateNames) {
  const Rule invoice = rule("a", {"{downloads}"}, {.name_patterns = {"invoice*.pdf"}});
  const Rule odd = rule("b", {"{downloads}"}, {.extensions = {"XYZ", "pdf"}, .name_patterns = {"a?c"}});
  const std::vector<std::string> names = conflicts::candidate_names(invoice, odd);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // invoice*.pdf yields exactly one name, so only one candidate starts with invoice.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("invoice"); }),
            1);
  EXPECT_NE(std::find(names.begin(), names.end(), "invoicex.pdf"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "axc"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "axc.xyz"), names.end());
  // The expected names are written in lower case, so axc.xyz comes from the odd rule's XYZ
  // extension, and that extension adds just one name beyond the 62 from the table.
  EXPECT_EQ(names.size(), 1 + 1 + 62 + 1);  // invoicex.pdf, axc, 62 table extensions and xyz

  // By bytes: an upper-case letter before a lower-case one, any ASCII before
  // a letter written in more than one byte.
  const Rule mixed = rule("c", {"{downloads}"}, {.name_patterns = {"\xc3\xa9*.txt", "b*.txt", "Z*.txt"}});
  // Sorting is by raw bytes, so Z comes before b and the name starting with a multi-byte letter
  // comes last.
  EXPECT_EQ(conflicts::candidate_names(mixed, mixed),
            (std::vector<std::string>{"Zx.txt", "bx.txt", "\xc3\xa9x.txt"}));
}

// shared_folders keeps, in a's order, each entry of a that some entry of b names once
// placeholders, trailing slashes and "/." are resolved. Blanks and exact repeats are dropped, but
// two spellings of one folder both stay.
TEST_F(ConflictsTest, SharedFoldersAndFolderWords) {
  EXPECT_EQ(conflicts::shared_folders({"{downloads}", " ", "/home/ann/Downloads", "{downloads}", "/tmp"},
                                      {"/home/ann/Downloads/", "/tmp/."}, kFolders),
            (std::vector<std::string>{"{downloads}", "/home/ann/Downloads", "/tmp"}));
  // folder_word shows a known place by its display word followed by the rest of the path, and
  // leaves other paths as written.
  EXPECT_EQ(conflicts::folder_word("{downloads}/Inbox", kFolders), "Downloads/Inbox");
  EXPECT_EQ(conflicts::folder_word("/srv/share", kFolders), "/srv/share");
}

// Two rules that both filter by extension count as equally specific, and a narrow rule that picks
// the Other category still gets the narrow sentence. A rule narrowed by name patterns, or by a
// category such as Archives against an unfiltered rule, gets the exclude sentence. Its patterns
// are then the name patterns alone, or the category's extensions written as *.ext.
TEST_F(ConflictsTest, SentenceFollowsSpecificity) {
  struct Case {
    const char* what;
    Conditions a, b;
    const char* key;
    const char* patterns;
  } cases[] = {
      {"same specificity", {.extensions = {"pdf"}}, {.extensions = {"pdf", "txt"}}, "conflict.sentence.narrow", ""},
      {"narrow rule selects Other", {}, {.categories = {Category::Other}}, "conflict.sentence.narrow", ""},
      {"narrow rule by name patterns",
       {},
       {.extensions = {"pdf"}, .name_patterns = {"inv*"}},
       "conflict.sentence.exclude",
       "inv*"},
      {"narrow rule first",
       {.categories = {Category::Archives}},
       {},
       "conflict.sentence.exclude",
       "*.zip, *.rar, *.7z, *.tar, *.gz, *.bz2, *.xz, *.iso"},
  };
  for (const Case& c : cases) {
    const Rule a = rule("a", {"{downloads}"}, c.a), b = rule("b", {"{downloads}"}, c.b);
    const std::string s = conflicts::clash_sentence(a, b, "Downloads", "x.pdf");
    // Only the last case has the narrow rule as a, which swaps the narrow and broad values.
    const bool a_narrow = std::string(c.what) == "narrow rule first";
    i18n::Values v = {{"a", a.name}, {"b", b.name}, {"folder", i18n::isolate_ltr("Downloads")}, {"example", "x.pdf"}};
    if (std::string(c.key) == "conflict.sentence.exclude") {
      v.push_back({"narrow", a_narrow ? a.name : b.name});
      v.push_back({"broad", a_narrow ? b.name : a.name});
      std::string patterns;
      std::string_view rest = c.patterns;
      // Splits the expected list on ", " and isolates each pattern separately before joining,
      // since each pattern must carry its own marks.
      for (size_t cut; !rest.empty(); rest = cut == std::string_view::npos ? "" : rest.substr(cut + 2)) {
        cut = rest.find(", ");
        patterns += (patterns.empty() ? "" : ", ") + i18n::isolate(rest.substr(0, cut));
      }
      v.push_back({"patterns", patterns});
    }
    EXPECT_EQ(s, i18n::tv(c.key, v)) << c.what;
  }
}

// In four languages, a shipped recipe's stored English name is shown translated in the sentence
// but kept as stored in a_name. Each name and the example are wrapped in marks that keep their own
// direction, and the folder in left-to-right marks, in every language.
TEST_F(ConflictsTest, SentenceNamesShippedRecipesAsShownAndIsolatesEveryValue) {
  // A shipped recipe under its stored English name against a rule of the user's.
  Rule clean = rule("clean-downloads", {"{downloads}"});
  clean.name = "Keep Downloads clean";
  Rule mine = rule("mine", {"{downloads}"}, {.extensions = {"pdf", "docx"}});
  mine.name = "My papers";
  struct Case {
    const char* language;
    // How a filled value sits in the sentence: a name keeps its own direction,
    // a folder reads left to right, in every language.
    std::string (*shown)(std::string_view) = [](std::string_view v) { return "\u2068" + std::string(v) + "\u2069"; };
    std::string (*folder)(std::string_view) = [](std::string_view v) { return "\u2066" + std::string(v) + "\u2069"; };
  } cases[] = {{"en"}, {"fr"}, {"es"}, {"ar"}};
  for (const Case& c : cases) {
    i18n::set_choice(c.language);
    const auto clash = conflicts::collision(clean, mine, kFolders);
    ASSERT_TRUE(clash) << c.language;
    // Expected display texts come from the i18n tables of the language under test, not from the
    // current choice.
    const std::string clean_shown = i18n::t_in(c.language, "recipe.clean_downloads.name");
    const std::string downloads = i18n::t_in(c.language, "place.downloads");
    EXPECT_EQ(clash->a_name, "Keep Downloads clean");  // the data keeps the stored name
    EXPECT_EQ(clash->folder, downloads);
    EXPECT_EQ(clash->sentence, i18n::fill(i18n::t_in(c.language, "conflict.sentence.exclude"),
                                          {{"a", c.shown(clean_shown)},
                                           {"b", c.shown("My papers")},
                                           {"folder", c.folder(downloads)},
                                           {"example", c.shown("x.docx")},
                                           {"narrow", c.shown("My papers")},
                                           {"broad", c.shown(clean_shown)},
                                           // each pattern on its own, in the order given
                                           {"patterns", c.shown("*.pdf") + ", " + c.shown("*.docx")}}))
        << c.language;
    // The narrow sentence names them the same way.
    Rule also_all = rule("also-all", {"{downloads}"});
    // A stored name ending in a number is expected as the translated recipe.sort_my_folder name
    // followed by the same " 2".
    also_all.name = "Create My Own 2";
    const std::string own = i18n::t_in(c.language, "recipe.sort_my_folder.name") + " 2";
    EXPECT_EQ(conflicts::clash_sentence(clean, also_all, downloads, "x"),
              i18n::fill(i18n::t_in(c.language, "conflict.sentence.narrow"), {{"a", c.shown(clean_shown)},
                                                                              {"b", c.shown(own)},
                                                                              {"folder", c.folder(downloads)},
                                                                              {"example", c.shown("x")}}))
        << c.language;
  }
}

// a and b share no folder, so the pairs in list order are (a,c) then (b,c), and the second is
// reported on Desktop. first_clash puts the given rule first, so its a is c and its b is the first
// listed match, a.
TEST_F(ConflictsTest, AllPairsInOrderAndFirstClash) {
  const Rule a = rule("a", {"{downloads}"});
  const Rule b = rule("b", {"{desktop}"});
  const Rule c = rule("c", {"{downloads}", "{desktop}"}, {.extensions = {"pdf"}});
  const std::vector<Conflict> all = conflicts::conflicts_among({a, b, c}, kFolders);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].a + all[0].b, "ac");
  EXPECT_EQ(all[1].a + all[1].b, "bc");
  EXPECT_EQ(all[1].folder, "Desktop");

  const auto first = conflicts::first_clash({a, b, c}, c, kFolders);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->a, "c");
  EXPECT_EQ(first->b, "a");
  Rule c_off = c;
  c_off.enabled = false;
  // A disabled rule clashes with nothing, even with a list that holds its enabled copy.
  EXPECT_FALSE(conflicts::first_clash({a, b, c}, c_off, kFolders));
}

}  // namespace
}  // namespace drawlyne
