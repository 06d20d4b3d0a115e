/*
 * Tests folder grants as the app sees them in a sandbox. Coverage decides whether a path lies
 * under a granted root or a data folder, matching whole path components, ignoring letter case and
 * following links and "..". Grants::at_startup turns stored path-to-bookmark pairs into held
 * grants and keeps a text for each one that fails. with_access opens each good bookmark for one
 * callback and stops it afterwards, and retain keeps one open while its result lives; the
 * bookmarks ledger counts these. Most tests set APP_SANDBOX_CONTAINER_ID, whose presence alone
 * turns the sandbox on.
 */
#include "app/src/grants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/src/engine.h"
#include "app/src/i18n.h"
#include "app/src/model.h"
#include "app/src/paths.h"
#include "rules/unicode.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using bookmarks::Bookmark;
using testing::EnvVar;
using testing::TempDir;

// English texts the refusals must return, since SetUp selects English; kNotGranted is the sentence
// the i18n tests give for the Linux not-granted skip, and kFolderGone that of refuse.folder_gone.
const std::string kNotGranted =
    "Drawlyne has not been given this folder, or the folder has moved since it was chosen. Open the recipe and "
    "choose the folder in the file chooser, and Drawlyne will sort it.";
const std::string kFolderGone =
    "The folder this needs is no longer there. It was moved, renamed or deleted, so Drawlyne cannot put the file "
    "back into it.";
// Held-summary text for a grant whose bookmark still opens but now leads to a different folder
// from the one at its path.
const std::string kStale =
    "the saved folder has moved, so access to it can no longer be given; choose the folder again";

// Captures a real bookmark of folder and returns the base64 text kept in stored grants; a failed
// capture fails the test and returns an empty string.
std::string base64_of(const fs::path& folder) {
  auto b = Bookmark::capture(folder.string());
  if (!b) ADD_FAILURE() << b.error().text();
  return b ? b.value().to_base64() : std::string();
}

// Open accesses the bookmarks ledger records for folder's canonical path, 0 when it has none;
// fs::canonical throws for a path that no longer exists, so call this only while the folder is
// there.
int64_t open_at(const fs::path& folder) {
  auto ledger = bookmarks::access_ledger();
  auto it = ledger.open.find(fs::canonical(folder).string());
  return it == ledger.open.end() ? 0 : it->second;
}

// A sandboxed run with a temporary home holding a few folders.
class GrantsTest : public ::testing::Test {
 protected:
  // English is chosen so refusal texts match the constants above; Downloads2 sits beside Downloads
  // to show that sharing a name prefix is not coverage.
  void SetUp() override {
    i18n::set_choice("en");
    for (const char* d : {"home/Downloads", "home/Downloads2", "home/Documents/Work", "data"}) {
      fs::create_directories(tmp / d);
    }
  }
  void TearDown() override { i18n::set_choice(""); }

  TempDir tmp;
  EnvVar sandbox{"APP_SANDBOX_CONTAINER_ID", ""};  // present, even empty, means sandboxed
  fs::path downloads = tmp / "home/Downloads";
  fs::path documents = tmp / "home/Documents";
  fs::path data = tmp / "data";
};

TEST_F(GrantsTest, CoverageByComponentAndLetterCase) {
  fs::create_directory_symlink(downloads, tmp / "dl-link");
  fs::create_directory(downloads / "Sub");
  // The first list holds data folders and the second granted folders, and both cover; Sub exists
  // on disk but is asked for below as sub, so case is ignored under the root too.
  Coverage c({data}, {downloads});
  const std::string dl = downloads.string();
  struct Case {
    fs::path path;
    bool covered;
  } cases[] = {
      {downloads, true},
      {dl + "/a.pdf", true},
      {dl + "//sub///x.txt", true},
      {dl + "/", true},
      {(tmp / "home/DOWNLOADS/Report.PDF"), true},  // other letter case
      {(tmp / "home/Downloads2/a.pdf"), false},     // a name that only starts like the root
      {(tmp / "home/Download"), false},
      {(tmp / "home"), false},
      {(tmp / "dl-link/a.pdf"), true},  // through its canonical form
      {(tmp / "home/Downloads/not/there/yet"), true},
      {(tmp / "home/Documents/../Downloads/x"), true},
      // ".." below a root climbs out of it: only where it really leads counts.
      {(tmp / "home/Downloads/../Downloads2/a.pdf"), false},
      {(tmp / "home/Downloads/../../home/Downloads2"), false},
      {(tmp / "home/Downloads/../Downloads/a.pdf"), true},
      {(tmp / "home/Downloads/Sub/../a.pdf"), true},
      {(tmp / "home/Downloads/missing/../a.pdf"), false},  // cannot be resolved, so not known to stay inside
      {(data / "undo-log.jsonl"), true},
      {"relative/path", false},
  };
  // Each case prints its path on failure; missing/../a.pdf stays uncovered because missing cannot
  // be resolved, while Sub/../a.pdf resolves back inside Downloads.
  for (const Case& k : cases) EXPECT_EQ(c.covers(k.path), k.covered) << k.path;
}

TEST_F(GrantsTest, CoverageRootsAreLowerCasedSortedAndUnique) {
  fs::create_directory_symlink(downloads, tmp / "Link");
  Coverage c({downloads}, {tmp / "Link", downloads, tmp / "home/DOWNLOADS/"});
  const std::string base = unicode::to_lower(tmp.path().string());
  // Roots are lower-cased, sorted and deduplicated: Link stays as base/link, while downloads and
  // home/DOWNLOADS/ both become base/home/downloads, and /home sorts before /link.
  EXPECT_EQ(c.roots(), (std::vector<std::string>{base + "/home/downloads", base + "/link"}));
  // An empty folder must not become a root that covers every relative path.
  Coverage empty({""}, {""});
  EXPECT_TRUE(empty.roots().empty());
  EXPECT_FALSE(empty.covers("a/b"));
}

TEST_F(GrantsTest, RealFormResolvesTheNearestExistingAncestor) {
  fs::create_directory_symlink(downloads, tmp / "dl-link");
  const fs::path real = fs::canonical(downloads);
  // real_form canonicalises the deepest existing ancestor and appends the rest as written, so
  // new/Deeper keeps its case; a path holding "..", or a relative one that does not exist, comes
  // back unchanged.
  EXPECT_EQ(grants::real_form(tmp / "dl-link"), real);
  EXPECT_EQ(grants::real_form(tmp / "dl-link/new/Deeper/file.txt"), real / "new/Deeper/file.txt");
  EXPECT_EQ(grants::real_form(tmp / "dl-link/new/../x"), tmp / "dl-link/new/../x");  // ".." cannot be kept as written
  EXPECT_EQ(grants::real_form("no-such-relative/thing"), "no-such-relative/thing");
}

TEST_F(GrantsTest, ToAskForKeepsOnlyTheOutermostExistingFolders) {
  const fs::path a = documents;
  const fs::path b = documents / "Work";
  testing::write_file(b / "file.txt", "x");
  // Files and unmade paths count as their nearest existing folder; b lies inside a and new.pdf
  // inside downloads, so only a and downloads remain.
  auto asked = grants::to_ask_for({b / "file.txt", b / "missing/deeper/x", a, downloads / "new.pdf", downloads});
  EXPECT_EQ(asked, (std::vector<fs::path>{a, downloads}));
  // A trailing double slash names the same folder, so it is asked for once.
  EXPECT_EQ(grants::to_ask_for({b, b.string() + "//"}), (std::vector<fs::path>{b}));
  // A folder reached through ".." is not inside the folder it names first.
  EXPECT_EQ(grants::to_ask_for({downloads, downloads / "../Downloads2"}),
            (std::vector<fs::path>{downloads, downloads / "../Downloads2"}));
}

TEST_F(GrantsTest, StartupHoldsBrokenGrantsAsTextsAndCoversOnlyTheGoodOnes) {
  fs::create_directories(tmp / "home/Gone");
  fs::create_directories(tmp / "home/Replaced");
  // A good grant, text that is not base64, a folder removed after capture, and one moved away with
  // a new folder made under its old name.
  std::map<std::string, std::string> stored = {
      {downloads.string(), base64_of(downloads)},
      {(tmp / "home/Bad").string(), "not base64!"},
      {(tmp / "home/Gone").string(), base64_of(tmp / "home/Gone")},
      {(tmp / "home/Replaced").string(), base64_of(tmp / "home/Replaced")},
  };
  fs::remove(tmp / "home/Gone");
  fs::rename(tmp / "home/Replaced", tmp / "home/Elsewhere");
  fs::create_directory(tmp / "home/Replaced");

  Grants g = Grants::at_startup(stored, {data});
  EXPECT_TRUE(g.sandboxed());
  auto summary = g.held_summary();
  // The summary is ordered by path (Bad, Downloads, Gone, Replaced), and a good grant carries an
  // empty text.
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[0], std::make_pair(tmp / "home/Bad", std::string("the stored folder permission is not readable")));
  EXPECT_EQ(summary[1], std::make_pair(downloads, std::string()));
  EXPECT_EQ(summary[2], std::make_pair(tmp / "home/Gone",
                                       std::string("could not reopen the saved folder: No such file or directory")));
  EXPECT_EQ(summary[3], std::make_pair(tmp / "home/Replaced", kStale));

  // Only the good grant and the data folder cover; the failed and stale grants and the
  // never-granted documents do not.
  g.with_access([&](const Coverage& c) {
    EXPECT_TRUE(c.covers(downloads / "x.pdf"));
    EXPECT_TRUE(c.covers(data / "config.json"));
    EXPECT_FALSE(c.covers(tmp / "home/Bad"));
    EXPECT_FALSE(c.covers(tmp / "home/Replaced/x"));
    EXPECT_FALSE(c.covers(documents));
  });
}

TEST_F(GrantsTest, EveryOpenedAccessIsStoppedExactlyOnce) {
  Grants g = Grants::at_startup(
      {{downloads.string(), base64_of(downloads)}, {documents.string(), base64_of(documents)}}, {data});
  const auto before = bookmarks::access_ledger();
  // Two grants over two rounds give four starts and four stops; after each callback both counts
  // are back to 0, and the callback's 7 comes back from with_access.
  for (int round = 0; round < 2; ++round) {
    int answer = g.with_access([&](const Coverage& c) {
      EXPECT_EQ(open_at(downloads), 1);
      EXPECT_EQ(open_at(documents), 1);
      return c.covers(documents / "Work") ? 7 : 0;
    });
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(open_at(downloads), 0);
    EXPECT_EQ(open_at(documents), 0);
  }
  const auto after = bookmarks::access_ledger();
  EXPECT_EQ(after.started - before.started, 4u);
  EXPECT_EQ(after.stopped - before.stopped, 4u);

  // A folder that vanished after start-up is skipped silently and stays uncovered.
  fs::remove_all(documents);
  g.with_access([&](const Coverage& c) {
    EXPECT_TRUE(c.covers(downloads));
    EXPECT_FALSE(c.covers(documents));
  });
  // The round with the vanished folder left no access open.
  EXPECT_EQ(bookmarks::access_ledger().open.size(), after.open.size());
}

TEST_F(GrantsTest, AccessThroughALinkCoversOldAndNewPath) {
  // The grant is held under the path as chosen; the bookmark resolves to the
  // folder's real place, and both are covered.
  fs::create_directory_symlink(downloads, tmp / "chosen");
  Grants g = Grants::at_startup({{(tmp / "chosen").string(), base64_of(tmp / "chosen")}}, {});
  // With the link removed, the chosen path is still covered from the held grant, not from the link
  // on disk.
  fs::remove(tmp / "chosen");
  g.with_access([&](const Coverage& c) {
    EXPECT_TRUE(c.covers(tmp / "chosen/x"));
    EXPECT_TRUE(c.covers(downloads / "x"));
  });
}

TEST_F(GrantsTest, GrantStoresWhatOpensAndReplacesAnEarlierGrant) {
  Grants g = Grants::at_startup({}, {data});
  const auto before = bookmarks::access_ledger();
  auto first = g.grant(documents);
  ASSERT_TRUE(first) << first.error();
  // The returned value is bookmark data that resolve_one can open.
  EXPECT_TRUE(grants::mac::resolve_one(first.value()));
  EXPECT_EQ(bookmarks::access_ledger().started, before.started);  // granting starts no access

  // Same path, now another folder: the new grant replaces the old one.
  fs::rename(documents, tmp / "home/OldDocuments");
  fs::create_directory(documents);
  auto second = g.grant(documents);
  ASSERT_TRUE(second) << second.error();
  // The new folder at the old path gets a different bookmark, and the summary still holds one
  // grant for that path.
  EXPECT_NE(second.value(), first.value());
  EXPECT_EQ(g.held_summary().size(), 1u);
  g.with_access([&](const Coverage& c) { EXPECT_TRUE(c.covers(documents / "a")); });

  // A folder that does not exist cannot be bookmarked; the error carries the system message and
  // the held grants stay as they were.
  auto missing = g.grant(tmp / "home/Missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not bookmark that folder: No such file or directory");
  EXPECT_EQ(g.held_summary().size(), 1u);
}

TEST_F(GrantsTest, RetainForTheWatcher) {
  Grants g = Grants::at_startup(
      {{downloads.string(), base64_of(downloads)}, {documents.string(), base64_of(documents)}}, {data});
  // A path inside a data folder needs no access: the result is ok and empty.
  auto none_needed = g.retain(data / "staging");
  ASSERT_TRUE(none_needed);
  EXPECT_FALSE(none_needed.value().has_value());

  {
    // Access lasts only while the returned value lives: documents shows 1 open in this scope and 0
    // once it ends, and downloads is never opened.
    auto kept = g.retain(documents / "Work");
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(kept.value().has_value());
    EXPECT_EQ(open_at(documents), 1);
    EXPECT_EQ(open_at(downloads), 0);
  }
  EXPECT_EQ(open_at(documents), 0);

  // A path under no grant is refused with the not-granted text, although Downloads2 exists.
  auto outside = g.retain(tmp / "home/Downloads2");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), kNotGranted);

  // Once the granted folder is gone its bookmark no longer opens, and the refusal asks for the
  // folder again.
  fs::remove(downloads);
  auto refused = g.retain(downloads);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the system refused access to the saved folder; choose the folder again");
}

TEST_F(GrantsTest, FolderRefusalForUndoAndRedo) {
  Grants g = Grants::at_startup({{downloads.string(), base64_of(downloads)}}, {data});
  g.with_access([&](const Coverage& c) {
    // A covered path need not exist (Sorted is never made); an uncovered path in a missing folder
    // gets the folder-gone text, and one in an existing ungranted folder the not-granted text.
    EXPECT_EQ(grants::folder_refusal(c, {downloads / "a.pdf", downloads / "Sorted/a.pdf"}), std::nullopt);
    EXPECT_EQ(grants::folder_refusal(c, {tmp / "home/Gone/a.pdf", downloads / "a.pdf"}), kFolderGone);
    EXPECT_EQ(grants::folder_refusal(c, {downloads / "a.pdf", documents / "a.pdf"}), kNotGranted);
  });
}

TEST_F(GrantsTest, UngrantedKeepsUncoveredFoldersInOrder) {
  Coverage c({data}, {downloads});
  // Input order is kept; the covered entries, the unmade downloads/Sorted and the data folder, are
  // dropped.
  auto missing = grants::ungranted({documents, downloads / "Sorted", tmp / "home/Downloads2", data}, c);
  EXPECT_EQ(missing, (std::vector<fs::path>{documents, tmp / "home/Downloads2"}));
}

TEST_F(GrantsTest, UngrantedFoldersOfARule) {
  const fs::path home = tmp / "home";
  Folders folders{home, home / "Desktop", downloads, documents, home / "Pictures"};
  Rule rule;
  // The blank watch is skipped and placeholders expand from folders; of the folders used, only
  // documents and home/Sorted lie outside the coverage.
  rule.watches = {"{downloads}", " ", "{documents}"};
  rule.action = RuleAction::MoveTo{"{home}/Sorted"};
  Coverage c({data}, {downloads});
  EXPECT_EQ(grants::ungranted(rule, folders, c), (std::vector<fs::path>{documents, home / "Sorted"}));
}

TEST(GrantsForWindow, DropsOnlyTheBookmarkData) {
  Config config;
  config.pinned = {"/a/b.pdf"};
  config.folder_grants = {{"/a", "QUJD"}};
  // for_window returns a copy without folder_grants; other fields such as pinned are unchanged,
  // and its compact JSON has no folder_grants key.
  Config shown = grants::for_window(config);
  EXPECT_TRUE(shown.folder_grants.empty());
  EXPECT_EQ(shown.pinned, config.pinned);
  EXPECT_EQ(shown.to_compact().find("folder_grants"), std::string::npos);
}

TEST(GrantsOutsideSandbox, NothingIsOpenedAndEverythingPasses) {
  TempDir tmp;
  fs::create_directories(tmp / "a");
  EnvVar no_sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  const auto before = bookmarks::access_ledger();
  // Outside the sandbox the stored grant is not held, every path is covered, a gone folder draws
  // no refusal, retain needs nothing and no access is started.
  Grants g = Grants::at_startup({{(tmp / "a").string(), base64_of(tmp / "a")}}, {tmp / "data"});
  EXPECT_FALSE(g.sandboxed());
  EXPECT_TRUE(g.held_summary().empty());
  g.with_access([&](const Coverage& c) {
    EXPECT_TRUE(c.covers("/anywhere/at/all"));
    EXPECT_EQ(grants::folder_refusal(c, {"/gone/for/good/x"}), std::nullopt);
  });
  auto kept = g.retain("/anywhere");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept.value().has_value());
  EXPECT_EQ(bookmarks::access_ledger().started, before.started);
}

// Builds a rule with id r and only watches and action set.
Rule rule_of(std::vector<std::string> watches, RuleAction action) {
  Rule r;
  r.id = "r";
  r.watches = std::move(watches);
  r.action = std::move(action);
  return r;
}

TEST(FoldersUsed, WatchesAndDestinationsSortedOnce) {
  const Folders f{"/Users/ann", "/Users/ann/Desktop", "/Users/ann/Downloads", "/Users/ann/Documents",
                  "/Users/ann/Pictures"};
  using P = std::vector<fs::path>;
  // Placeholders expand, duplicate and blank watches such as {downloads}/ and " " collapse, and
  // the result is sorted; {watch}/Sorted/{category} yields one destination whose category is
  // Images.
  EXPECT_EQ(grants::folders_used(
                rule_of({"{downloads}", "{downloads}/", " "}, RuleAction::MoveTo{"{watch}/Sorted/{category}"}), f),
            (P{"/Users/ann/Downloads", "/Users/ann/Downloads/Sorted/Images"}));
  // StageDelete adds no destination; /Users sorts before /a because U (0x55) precedes a (0x61) in
  // byte order.
  EXPECT_EQ(grants::folders_used(rule_of({"{desktop}", "/b", "/a"}, RuleAction::StageDelete{}), f),
            (P{"/Users/ann/Desktop", "/a", "/b"}));  // byte order within a component
  // A blank destination adds nothing, and a rename kept inside {watch} yields only the watched
  // folder.
  EXPECT_EQ(grants::folders_used(rule_of({"/in"}, RuleAction::MoveTo{" \t"}), f), (P{"/in"}));
  EXPECT_EQ(grants::folders_used(rule_of({"/in"}, RuleAction::Rename{"{watch}/x"}), f), (P{"/in"}));
  // With no real watch there are no folders at all, even with a destination set.
  EXPECT_EQ(grants::folders_used(rule_of({"", "  "}, RuleAction::MoveTo{"/out"}), f), P{});
  // The destination takes today's date and the rule's folder language.
  const Day d = engine::today();
  Rule dated = rule_of({"/in"}, RuleAction::MoveTo{"{documents}/Money/{year}"});
  // {year} takes the current year from engine::today(); /Users sorts before /in.
  EXPECT_EQ(grants::folders_used(dated, f), (P{"/Users/ann/Documents/Money/" + std::to_string(d.year), "/in"}));
  Rule other_lang = rule_of({"/in"}, RuleAction::MoveTo{"/out/{category}"});
  other_lang.folder_lang = "de";  // no table: English
  EXPECT_EQ(grants::folders_used(other_lang, f), (P{"/in", "/out/Images"}));
}

}  // namespace
}  // namespace drawlyne
