// The folder and facts commands through the real dispatcher.

#include <gtest/gtest.h>

#include "app/src/presets.h"
#include "support/dispatch.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::write_file;

// Builds a minimal browser preferences JSON naming dir as the default download directory; dir is
// spliced in without escaping, so it must hold no quote or backslash for the text to stay valid
// JSON.
std::string chrome_prefs(const fs::path& dir) {
  return R"({"download":{"default_directory":")" + dir.string() + R"("}})";
}

class FolderCommandsTest : public testing::CommandTest {
 protected:
  // Stops the old core's threads before replacing it, then builds a new core from the current
  // folders and data and gives it the shell handle and registration again, so environment and
  // folder changes made in a test take effect.
  void restart() {
    core->stop_threads();
    core = AppCore::create(folders, data);
    core->set_handle(shell);
    core->mark_registered();
  }
};

TEST_F(FolderCommandsTest, FactsTellTheFoldersAndTheSevenCategories) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  // The key order compared below is the order items() yields, so the reply must list the facts in
  // exactly this order.
  jsonio::Value facts = ok("get_facts");
  std::vector<std::string> keys;
  for (const auto& [k, v] : facts.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sandboxed", "home", "desktop", "downloads", "documents", "pictures",
                                            "categories", "separator"}));
  EXPECT_EQ(facts["sandboxed"], false);
  EXPECT_EQ(facts["home"], folders.home.string());
  EXPECT_EQ(facts["desktop"], folders.desktop.string());
  EXPECT_EQ(facts["downloads"], folders.downloads.string());
  EXPECT_EQ(facts["documents"], folders.documents.string());
  EXPECT_EQ(facts["pictures"], folders.pictures.string());
  EXPECT_EQ(facts["separator"], "/");

  const auto& categories = facts["categories"];
  std::vector<std::string> names;
  std::vector<size_t> counts;
  for (const auto& c : categories) {
    names.push_back(c["name"]);
    counts.push_back(c["extensions"].size());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Images", "Documents", "Archives", "Installers", "Audio", "Video",
                                             "Other"}));
  // Extension counts per category, in the same order as the names; Other has an empty list, as its
  // compact form shows.
  EXPECT_EQ(counts, (std::vector<size_t>{12, 18, 8, 8, 8, 8, 0}));
  EXPECT_EQ(jsonio::compact(categories[2]),
            R"({"name":"Archives","extensions":["zip","rar","7z","tar","gz","bz2","xz","iso"]})");
  EXPECT_EQ(jsonio::compact(categories[6]), R"({"name":"Other","extensions":[]})");
}

TEST_F(FolderCommandsTest, FactsFollowTheSandboxAndReplaceBadBytes) {
  // An empty value still counts as sandboxed. The core is restarted after folders.pictures changes
  // so the new path is read; the byte 0xFF is not valid UTF-8 and comes back as EF BF BD, the
  // UTF-8 form of U+FFFD.
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
  folders.pictures = tmp / "home/Bilder\xFF";
  restart();
  jsonio::Value facts = ok("get_facts");
  EXPECT_EQ(facts["sandboxed"], true);
  EXPECT_EQ(facts["pictures"], (tmp / "home/Bilder\xEF\xBF\xBD").string());
}

TEST_F(FolderCommandsTest, BrowserFolderUnderTheTestHomeLooksOnlyThere) {
  // With DRAWLYNE_HOME set, only the AppData location under folders.home is read, so the XDG copy
  // written first must give null.
  EnvVar home("DRAWLYNE_HOME", folders.home.string());
  EnvVar config_home("XDG_CONFIG_HOME", (tmp / "config").string());
  const fs::path local_prefs = folders.home / "AppData/Local/Google/Chrome/Default/Preferences";
  const fs::path linux_prefs = tmp / "config/google-chrome/Default/Preferences";
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(tmp / "mine");

  // The Linux locations are not looked at while the test home is set.
  write_file(linux_prefs, chrome_prefs(tmp / "elsewhere"));
  // call() returns the raw reply text; null means no browser download folder was found.
  EXPECT_EQ(call("browser_download_folder")->text, "null");

  write_file(local_prefs, chrome_prefs(tmp / "mine"));
  EXPECT_EQ(call("browser_download_folder")->text,
            R"({"browser":"Chrome","path":")" + (tmp / "mine").string() + R"("})");

  // A browser that saves into Downloads itself (in any letter case) adds nothing.
  write_file(local_prefs, chrome_prefs(tmp / "home/DOWNLOADS"));
  EXPECT_EQ(call("browser_download_folder")->text, "null");
  // A folder inside it does.
  fs::create_directories(folders.downloads / "Browser");
  write_file(local_prefs, chrome_prefs(folders.downloads / "Browser"));
  // ok() parses the reply so one field can be checked; a subfolder of Downloads is reported,
  // unlike Downloads itself.
  EXPECT_EQ(ok("browser_download_folder")["path"], (folders.downloads / "Browser").string());
}

TEST_F(FolderCommandsTest, BrowserFolderWithoutTheTestHomeReadsTheLinuxLocations) {
  // Without DRAWLYNE_HOME, profiles.ini in folders.home names profile p as default, and that
  // profile's prefs.js sets the download directory that is reported.
  EnvVar home("DRAWLYNE_HOME", std::nullopt);
  EnvVar config_home("XDG_CONFIG_HOME", (tmp / "config").string());
  fs::create_directories(tmp / "dl");
  write_file(folders.home / ".mozilla/firefox/profiles.ini", "[Profile0]\nPath=p\nDefault=1\n");
  write_file(folders.home / ".mozilla/firefox/p/prefs.js",
             "user_pref(\"browser.download.folderList\", 2);\nuser_pref(\"browser.download.dir\", \"" +
                 (tmp / "dl").string() + "\");\n");
  EXPECT_EQ(call("browser_download_folder")->text,
            R"({"browser":"Firefox","path":")" + (tmp / "dl").string() + R"("})");
}

TEST_F(FolderCommandsTest, FoldersToGrantOutsideTheSandboxAreNone) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  // Outside the sandbox nothing needs granting, so even an unknown id gets an empty list; only a
  // request without the id key is refused.
  EXPECT_EQ(call("folders_to_grant", R"({"id":"sweep-screenshots"})")->text, "[]");
  EXPECT_EQ(call("folders_to_grant", R"({"id":"no such id"})")->text, "[]");
  EXPECT_EQ(refused("folders_to_grant", "{}"), "command folders_to_grant missing required key id");
}

TEST_F(FolderCommandsTest, FoldersToGrantInTheSandbox) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
  restart();
  core->with_config([](Config& c) {
    Rule r = presets::rule("custom-1", "Mine", {"{desktop}"}, {}, RuleAction::MoveTo{"{documents}/Sorted"});
    // Clears the preset field presets::rule filled in before the rule is added to the config.
    r.preset.reset();
    c.rules.push_back(r);
  });
  // In the sandbox an unknown id is refused rather than answered with an empty list.
  EXPECT_EQ(refused("folders_to_grant", R"({"id":"nope"})"), "no such rule");
  jsonio::Value ask = ok("folders_to_grant", R"({"id":"custom-1"})");
  // The desktop and documents are asked for, not documents/Sorted; each grant then drops its
  // folder from the answer until none is left.
  EXPECT_EQ(ask, jsonio::from_strings({folders.desktop.string(), folders.documents.string()}));
  ASSERT_TRUE(core->grant_folder(folders.desktop).ok());
  EXPECT_EQ(ok("folders_to_grant", R"({"id":"custom-1"})"), jsonio::from_strings({folders.documents.string()}));
  ASSERT_TRUE(core->grant_folder(folders.documents).ok());
  EXPECT_EQ(call("folders_to_grant", R"({"id":"custom-1"})")->text, "[]");
}

}  // namespace
}  // namespace drawlyne
