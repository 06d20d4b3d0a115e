/*
 * Tests how Folders finds the user's standard folders from DRAWLYNE_HOME, HOME, a user-dirs file
 * or the password database, how it expands folder placeholders and labels paths, and how the paths
 * helpers split, order and compare paths. Each EnvVar object sets or clears a variable for as long
 * as it lives, and the nested scopes here rely on that. UserDirsTest puts HOME under a temporary
 * folder and clears the other two variables, so detect reads the user-dirs file under that home.
 */
#include "app/src/paths.h"

#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::TempDir;
using testing::write_file;

// Expected result when every folder has its English default name directly under home; an empty
// home gives bare relative names.
Folders folders_at(const fs::path& home) {
  return Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"};
}

TEST(FoldersDetect, DrawlyneHomeReplacesEverything) {
  TempDir tmp;
  // A user-dirs file that would point elsewhere is not consulted.
  write_file(tmp / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/elsewhere\"\n");
  // Points the config folder at the file above, so any fallback to it would show up in downloads.
  EnvVar cfg("XDG_CONFIG_HOME", (tmp / "cfg").string());
  {
    EnvVar h("DRAWLYNE_HOME", "/tmp/h");
    EXPECT_EQ(Folders::detect(), folders_at("/tmp/h"));
  }
  {
    // An empty DRAWLYNE_HOME still counts as set: home becomes the empty path and each folder its
    // bare name, with no fallback to HOME.
    EnvVar h("DRAWLYNE_HOME", "");
    Folders f = Folders::detect();
    EXPECT_EQ(f.home, fs::path());
    EXPECT_EQ(f.desktop, fs::path("Desktop"));
    EXPECT_EQ(f.downloads, fs::path("Downloads"));
    EXPECT_EQ(f.documents, fs::path("Documents"));
    EXPECT_EQ(f.pictures, fs::path("Pictures"));
  }
}

class UserDirsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // std::nullopt clears the variable, so the machine's own override and config folder cannot reach
  // the tests.
  EnvVar no_override{"DRAWLYNE_HOME", std::nullopt};
  EnvVar home{"HOME", (tmp / "home").string()};
  EnvVar cfg{"XDG_CONFIG_HOME", std::nullopt};
  fs::path h() const { return tmp / "home"; }
  // With XDG_CONFIG_HOME cleared, the file is looked up in $HOME/.config.
  void dirs_file(const std::string& text) { write_file(h() / ".config/user-dirs.dirs", text); }
};

TEST_F(UserDirsTest, NoFileFallsBackToEnglishNamesUnderHome) { EXPECT_EQ(Folders::detect(), folders_at(h())); }

TEST_F(UserDirsTest, ReadsQuotedHomeRelativeAndAbsoluteValues) {
  dirs_file(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/T\\\"l\\\\chargements\"\n"
      "  XDG_DOCUMENTS_DIR = \"/srv/docs\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Musique\"\n");
  Folders f = Folders::detect();
  EXPECT_EQ(f.home, h());
  EXPECT_EQ(f.desktop, h() / "Bureau");
  EXPECT_EQ(f.downloads, h() / "T\"l\\chargements");
  EXPECT_EQ(f.documents, fs::path("/srv/docs"));
  EXPECT_EQ(f.pictures, h() / "Pictures");
}

TEST_F(UserDirsTest, AFolderPointingAtHomeIsNoFolder) {
  // xdg-user-dirs disables a folder by pointing it at home; Desktop must not
  // become the whole home folder, however the value is written.
  dirs_file(
      "XDG_DESKTOP_DIR=\"$HOME/\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME\"\n"
      "XDG_DOCUMENTS_DIR=\"" +
      h().string() +
      "/.\"\n"
      "XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n");
  // "$HOME/", "$HOME" and "<home>/." all name home itself. "$HOMEWORK/x" is not taken as a
  // home-relative value. Every folder therefore keeps its default.
  EXPECT_EQ(Folders::detect(), folders_at(h()));
}

// A NUL inside a value, raw or escaped, would leave the system a shorter
// path than the one compared: such a value is no folder.
TEST_F(UserDirsTest, AValueHoldingANulIsNoFolder) {
  using namespace std::string_literals;
  // One value holds a raw NUL and one an escaped NUL. The documents line after them shows that
  // reading goes on past both.
  dirs_file("XDG_DOWNLOAD_DIR=\"$HOME/Down\0loads\"\n"s + "XDG_DESKTOP_DIR=\"/srv/\\\0desk\"\n"s +
            "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  const Folders f = Folders::detect();
  EXPECT_EQ(f.downloads, h() / "Downloads");
  EXPECT_EQ(f.desktop, h() / "Desktop");
  EXPECT_EQ(f.documents, fs::path("/srv/docs"));
}

TEST_F(UserDirsTest, FollowsXdgConfigHome) {
  write_file(tmp / "xdg/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  dirs_file("XDG_PICTURES_DIR=\"$HOME/Wrong\"\n");
  // A set XDG_CONFIG_HOME replaces ~/.config, so the file under home is ignored, while $HOME still
  // expands to the fixture's home.
  EnvVar x("XDG_CONFIG_HOME", (tmp / "xdg").string());
  EXPECT_EQ(Folders::detect().pictures, h() / "Bilder");
}

TEST_F(UserDirsTest, EmptyHomeFallsBackToPasswordDatabase) {
  EnvVar empty("HOME", "");
  Folders f = Folders::detect();
  EXPECT_FALSE(f.home.empty());
  // The exact entry depends on the account running the tests, so only non-empty and not "." are
  // checked.
  EXPECT_NE(f.home, fs::path("."));  // tests run as a user with a home entry
}

TEST(FoldersResolve, ExpandsPlaceholdersAndSlashes) {
  Folders f = folders_at("/Users/ann");
  f.downloads = "C:\\dl";  // a backslash that arrives with a folder is turned too
  // Only the lowercase folder names in braces are replaced, at every occurrence; other or
  // differently cased braces stay literal. Backslashes become slashes, so "C:\dl" gives "C:/dl".
  // No separator is added, so "{pictures}{desktop}" simply joins the two folders.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{downloads}\\Sorted", "C:/dl/Sorted"},
      {"{Downloads}/{watch}/{x}", "{Downloads}/{watch}/{x}"},
      {"{home}/a/{home}", "/Users/ann/a//Users/ann"},
      {"{documents}/Money/{year}", "/Users/ann/Documents/Money/{year}"},
      {"{pictures}{desktop}", "/Users/ann/Pictures/Users/ann/Desktop"},
      {"/plain/path", "/plain/path"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.resolve(c.text), fs::path(c.want)) << c.text;
}

TEST(FoldersResolve, InvalidUtf8InAFolderBecomesReplacementCharacter) {
  Folders f = folders_at("/h");
  f.downloads = "/h/dl\xff";
  // The 0xFF byte is not valid UTF-8 and comes out as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(f.resolve("{downloads}/x"), fs::path("/h/dl\xEF\xBF\xBD/x"));
}

TEST(Components, SplitsLikeThePlatform) {
  using V = std::vector<std::string>;
  // Empty and "." parts are dropped but ".." is kept; a leading slash is its own "/" part.
  EXPECT_EQ(paths::components("/a//b/"), (V{"/", "a", "b"}));
  EXPECT_EQ(paths::components("/a/./b/."), (V{"/", "a", "b"}));
  EXPECT_EQ(paths::components("a/../b"), (V{"a", "..", "b"}));
  EXPECT_EQ(paths::components("//"), (V{"/"}));
  EXPECT_EQ(paths::components("."), (V{"."}));
  EXPECT_EQ(paths::components(""), V{});
  EXPECT_TRUE(paths::same_path("/a/b/", "/a/b"));
  EXPECT_TRUE(paths::path_less("/a/b", "/a/b/c"));
  // Byte-wise "/a/b-c" would sort first because '-' is below '/', but per component "b" precedes
  // "b-c".
  EXPECT_TRUE(paths::path_less("/a/b/c", "/a/b-c"));  // per component, not per byte
  // The root and ".." come before any name, whatever its first byte.
  EXPECT_TRUE(paths::path_less("/z", " a"));
  EXPECT_FALSE(paths::path_less(" a", "/z"));
  EXPECT_TRUE(paths::path_less("a/..", "a/-b"));
  EXPECT_TRUE(paths::path_less(".", "-"));
}

TEST(TailUnder, ComparesPerComponentIgnoringCase) {
  using V = std::vector<std::string>;
  const fs::path dl = "/Users/ann/Downloads";
  // Case is folded beyond ASCII ("ÉTÉ" matches "été"), and trailing slashes and "." are ignored.
  // nullopt comes back for a sibling with a longer name, an ancestor, a relative path under an
  // absolute base, and an empty base.
  EXPECT_EQ(paths::tail_under(dl, "/Users/ann/Downloads"), V{});
  EXPECT_EQ(paths::tail_under(dl, "/Users/ann/Downloads/"), V{});
  EXPECT_EQ(paths::tail_under(dl / "", "/Users/ann/./Downloads/x"), (V{"x"}));
  EXPECT_EQ(paths::tail_under(dl, "/users/ann/DOWNLOADS/Invoices/2024"), (V{"Invoices", "2024"}));
  EXPECT_EQ(paths::tail_under("/ÉTÉ", "/été/Ä"), (V{"Ä"}));
  EXPECT_EQ(paths::tail_under(dl, "/Users/ann/Downloads2/x"), std::nullopt);
  EXPECT_EQ(paths::tail_under(dl, "/Users/ann"), std::nullopt);
  EXPECT_EQ(paths::tail_under(dl, "Users/ann/Downloads"), std::nullopt);  // relative is not under root
  EXPECT_EQ(paths::tail_under("", "Desktop"), std::nullopt);
  EXPECT_EQ(paths::tail_under("/", "/etc"), (V{"etc"}));
}

TEST(TextFromHome, TheHomeFolderIsWrittenTildeAndNothingElse) {
  testing::EnvVar home("HOME", "/home/ana");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ana/.local/share/app/undo-log.journal", "~/.local/share/app/undo-log.journal"},
      {"/home/ana", "~"},
      {"/home/anabel/notes", "/home/anabel/notes"},  // another folder that begins alike
      {"/srv/data/undo-log.journal", "/srv/data/undo-log.journal"},
  };
  // HOME is abbreviated only at a component boundary: "/home/anabel" is not under "/home/ana".
  for (const auto& [path, shown] : cases) EXPECT_EQ(paths::text_from_home(path), shown) << path;
  // With a relative HOME, nothing is abbreviated.
  testing::EnvVar relative("HOME", "ana");
  EXPECT_EQ(paths::text_from_home("ana/x"), "ana/x");
}

TEST(FoldersLabel, DeepestFolderWinsInTheInterfaceLanguage) {
  i18n::set_choice("en");
  const Folders f = folders_at("/Users/ann");
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"/Users/ann/Downloads", "Downloads"},
      {"/Users/ann/Downloads/Invoices/2024", "Downloads/Invoices/2024"},
      {"/users/ann/DOWNLOADS/x", "Downloads/x"},
      {"/Users/ann/Downloads2/x", "Home/Downloads2/x"},
      {"/Users/ann/Pictures/", "Pictures"},
      {"/Users/ann", "Home"},
      {"/Users/bob/x", std::nullopt},
  };
  // A path is matched without regard to case, but its label takes the interface's folder name and
  // then the path's own remaining components. A path under home but under no folder gets
  // "Home/..."; one outside home gets nullopt.
  for (const Case& c : cases) EXPECT_EQ(f.label(c.path), c.want) << c.path;
  // Desktop inside Documents: the deeper folder labels it.
  Folders nested = f;
  nested.desktop = "/Users/ann/Documents/Desk";
  EXPECT_EQ(nested.label("/Users/ann/Documents/Desk/a"), "Desktop/a");
  // A label is data (the pages and the sentences isolate it where they show
  // it), so a right-to-left interface leaves it plain.
  i18n::set_choice("ar");
  EXPECT_EQ(f.label("/Users/ann/Downloads/Invoices"), i18n::t_in("ar", "place.downloads") + "/Invoices");
  // Clears the language choice so that later tests do not inherit Arabic or English.
  i18n::set_choice("");
}

TEST(FoldersLabel, EmptyHomeLabelsNothingFromHome) {
  i18n::set_choice("en");
  const Folders f = folders_at("");
  // A relative path under a relative folder still gets a label, but an empty home labels no other
  // relative path.
  EXPECT_EQ(f.label("Downloads/x"), "Downloads/x");
  EXPECT_EQ(f.label("elsewhere/x"), std::nullopt);
  i18n::set_choice("");
}

}  // namespace
}  // namespace drawlyne
