/*
 * Tests how the app finds a browser's download folder. Chromium-style browsers keep it in a JSON
 * Preferences file, and Firefox keeps it in prefs.js under the profile that profiles.ini picks. A
 * candidate counts only if its folder exists, is a directory and is not the Downloads folder.
 * Among candidates the newest preference file wins, and Chrome wins a tie. Home builds an
 * AppData-style tree in a temporary folder for detect_in. The Linux tests use user_layout and
 * linux_layout, which read the same files from XDG and home locations.
 */
#include "app/src/browsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace drawlyne::browsers {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::TempDir;
using testing::write_file;

// Sets a file's modification time to whole seconds since 1970.
void set_mtime(const fs::path& p, time_t seconds) {
  // utimes takes the access time and then the modification time; both are set to the same second.
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0) << p;
}

std::string chrome_prefs(const std::string& dir) {
  return R"({"browser":{"x":1},"download":{"default_directory":")" + dir + R"(","prompt":false}})";
}

// folderList 2 is the only value under which browser.download.dir is used. dir is not escaped, so
// callers pass JS-escaped text.
std::string firefox_prefs(int folder_list, const std::string& dir) {
  return "// Mozilla User Preferences\n"
         "user_pref(\"browser.download.folderList\", " +
         std::to_string(folder_list) +
         ");\n"
         "user_pref(\"browser.download.dir\", \"" +
         dir + "\");\n";
}

// A home folder laid out the way the AppData-style bases expect.
struct Home {
  // Members are initialised in declaration order, so tmp must come before the paths built from it.
  TempDir tmp;
  fs::path local = tmp / "AppData/Local";
  fs::path roaming = tmp / "AppData/Roaming";
  fs::path downloads = tmp / "Downloads";

  Home() { fs::create_directories(downloads); }

  // Each call overwrites the same Preferences file, so one Home can try many contents in turn.
  fs::path chrome(const std::string& prefs) {
    fs::path p = local / "Google/Chrome/Default/Preferences";
    write_file(p, prefs);
    return p;
  }
  fs::path firefox(const std::string& prefs) {
    // profiles.ini marks Profiles/abc.default as the default, so its prefs.js is the one read.
    write_file(roaming / "Firefox/profiles.ini", "[Profile0]\nName=default\nPath=Profiles/abc.default\nDefault=1\n");
    fs::path p = roaming / "Firefox/Profiles/abc.default/prefs.js";
    write_file(p, prefs);
    return p;
  }
  fs::path folder(const std::string& rel) {
    fs::create_directories(tmp / rel);
    return tmp / rel;
  }
  // The third argument is the Downloads folder that a configured folder must not equal.
  std::optional<BrowserFolder> detect() const { return detect_in(local, roaming, downloads); }
};

TEST(Browsers, ChromeFolderFound) {
  Home h;
  fs::path mine = h.folder("Mine");
  // Surrounding spaces in the value are trimmed before the folder is checked.
  h.chrome(chrome_prefs("  " + mine.string() + " "));
  auto found = h.detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (BrowserFolder{"Chrome", mine}));
}

TEST(Browsers, ChromiumCandidatesThatDoNotQualify) {
  struct Case {
    std::string name;
    std::string prefs;
  };
  Home h;
  const fs::path mine = h.folder("Mine");
  const std::string downloads_upper = (h.tmp.path() / "DOWNLOADS").string();
  // Downloads is matched ignoring letter case and a trailing slash. A repeated key rejects the
  // file even though the second copy is valid. The "a file" case points at the Preferences file
  // itself.
  const Case cases[] = {
      {"the Downloads folder itself", chrome_prefs(h.downloads.string())},
      {"Downloads in other letter case", chrome_prefs(downloads_upper)},
      {"Downloads with a trailing slash", chrome_prefs(h.downloads.string() + "/")},
      {"a folder that does not exist", chrome_prefs((h.tmp / "Gone").string())},
      {"a file, not a folder", chrome_prefs((h.tmp / "AppData/Local/Google/Chrome/Default/Preferences").string())},
      {"blank value", chrome_prefs("   ")},
      {"value not a string", R"({"download":{"default_directory":5}})"},
      {"download not an object", R"({"download":"x"})"},
      {"top level not an object", R"([1,2])"},
      {"malformed JSON", R"({"download":{"default_directory":")" + mine.string() + R"(")"},
      {"repeated key", R"({"download":{},"download":{"default_directory":")" + mine.string() + R"("}})"},
      {"not UTF-8", chrome_prefs(mine.string() + "\xFF")},
      {"a NUL inside", chrome_prefs(mine.string() + "\\u0000/x")},
      {"empty file", ""},
  };
  // The same Home is reused, with each case replacing the Preferences file.
  for (const Case& c : cases) {
    h.chrome(c.prefs);
    EXPECT_EQ(h.detect(), std::nullopt) << c.name;
  }
}

TEST(Browsers, AFolderInsideDownloadsIsAllowed) {
  Home h;
  fs::path inner = h.folder("Downloads/Browser");
  h.chrome(chrome_prefs(inner.string()));
  auto found = h.detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, inner);
}

TEST(Browsers, NewestPreferenceFileWinsAndChromeWinsATie) {
  Home h;
  fs::path a = h.folder("A");
  fs::path b = h.folder("B");
  fs::path chrome = h.chrome(chrome_prefs(a.string()));
  fs::path firefox = h.firefox(firefox_prefs(2, b.string()));

  // Firefox's file is 100 seconds newer, so Firefox wins. Chrome is then made 100 seconds newer
  // still. Finally both sit at 1'700'000'200 and the tie goes to Chrome.
  set_mtime(chrome, 1'700'000'000);
  set_mtime(firefox, 1'700'000'100);
  EXPECT_EQ(h.detect(), (BrowserFolder{"Firefox", b}));

  set_mtime(chrome, 1'700'000'200);
  EXPECT_EQ(h.detect(), (BrowserFolder{"Chrome", a}));

  set_mtime(firefox, 1'700'000'200);
  EXPECT_EQ(h.detect(), (BrowserFolder{"Chrome", a}));

  // Edge and Brave come after Chrome on a tie too, and win when newer.
  fs::path e = h.folder("E");
  // Edge's Preferences sit under Local/Microsoft Edge rather than under Google.
  fs::path edge = h.local / "Microsoft Edge/Default/Preferences";
  write_file(edge, chrome_prefs(e.string()));
  set_mtime(edge, 1'700'000'200);
  EXPECT_EQ(h.detect(), (BrowserFolder{"Chrome", a}));
  set_mtime(edge, 1'700'000'300);
  EXPECT_EQ(h.detect(), (BrowserFolder{"Edge", e}));
}

TEST(Browsers, OversizedPreferenceFileIsIgnored) {
  Home h;
  fs::path mine = h.folder("Mine");
  std::string prefs = chrome_prefs(mine.string());
  // Dropping the final brace and adding ,"pad":" (8 bytes) and "} (2 bytes) grows the text by 9
  // plus the padding. The padded size is therefore kMaxPreferenceBytes exactly.
  std::string padded = prefs.substr(0, prefs.size() - 1) + ",\"pad\":\"" +
                       std::string(kMaxPreferenceBytes - prefs.size() - 9, 'x') + "\"}";
  ASSERT_EQ(padded.size(), kMaxPreferenceBytes);
  h.chrome(padded);
  EXPECT_EQ(h.detect(), (BrowserFolder{"Chrome", mine}));  // exactly at the limit still counts
  // One byte over the limit makes the file unreadable, so the limit is inclusive.
  h.chrome(padded + " ");
  EXPECT_EQ(h.detect(), std::nullopt);
}

TEST(Browsers, ReadCappedRefusesWhatIsNoSmallTextFile) {
  TempDir tmp;
  // read_capped needs a non-empty regular file of valid UTF-8. A path holding a NUL is refused
  // rather than cut at it, a directory is refused, and so is text ending in the lone lead byte
  // \xC3.
  write_file(tmp / "ok", "hé");
  EXPECT_EQ(read_capped(tmp / "ok"), "hé");
  write_file(tmp / "empty", "");
  EXPECT_EQ(read_capped(tmp / "empty"), std::nullopt);
  EXPECT_EQ(read_capped(tmp / "missing"), std::nullopt);
  EXPECT_EQ(read_capped(tmp.str() + "/ok" + std::string(1, '\0') + "/x"), std::nullopt);
  EXPECT_EQ(read_capped(tmp.path()), std::nullopt);
  write_file(tmp / "binary", "a\xC3");
  EXPECT_EQ(read_capped(tmp / "binary"), std::nullopt);
  // A pipe where a file should be must not block the reader.
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_capped(tmp / "pipe"), std::nullopt);
}

TEST(Browsers, PrefValueReadsOnlyWellFormedLines) {
  // pref_value needs the exact name with no space after user_pref(. Only whitespace may follow the
  // semicolon. It returns the raw text after the comma, with leading space removed. An empty value
  // before ) gives an empty string, but a missing ) gives nothing.
  const std::string name = "browser.download.dir";
  struct Case {
    std::string line;
    std::optional<std::string> value;
  } cases[] = {
      {R"(user_pref("browser.download.dir", "/x/y");)", R"("/x/y")"},
      {R"(  user_pref("browser.download.dir",  "/x" )  ;  )", R"("/x" )"},  // trimmed before the ")" only
      {R"(user_pref("browser.download.dir",2);)", "2"},
      {R"(user_pref("browser.download.dir", "/x");  // note)", std::nullopt},
      {R"(user_pref("browser.download.dirX", "/x");)", std::nullopt},
      {R"(user_pref("Browser.download.dir", "/x");)", std::nullopt},
      {R"(user_pref( "browser.download.dir", "/x");)", std::nullopt},
      {R"(user_pref("browser.download.dir", "/x"))", std::nullopt},
      {R"(user_pref("browser.download.dir", "/x";)", std::nullopt},
      {R"(user_pref("browser.download.dir",);)", ""},
      {R"(user_pref("browser.download.dir",;)", std::nullopt},
      {R"(user_pref("browser.download.dir",)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pref_value(c.line, name), c.value) << c.line;
}

TEST(Browsers, FirefoxDownloadFolderNeedsFolderListTwo) {
  // folderList accepts +2 but not the string "2" or a number too large to hold. CRLF line ends
  // work. JS escapes in dir are decoded, so a doubled backslash becomes one, and a blank dir gives
  // nothing.
  struct Case {
    std::string prefs;
    std::optional<std::string> dir;
  } cases[] = {
      {firefox_prefs(2, "/data/dl"), "/data/dl"},
      {firefox_prefs(1, "/data/dl"), std::nullopt},
      {"user_pref(\"browser.download.dir\", \"/data/dl\");\n", std::nullopt},
      {"user_pref(\"browser.download.folderList\", +2);\r\nuser_pref(\"browser.download.dir\", \"/d\");\r\n", "/d"},
      // A later reading replaces an earlier one, a failed reading included.
      {firefox_prefs(2, "/d") + "user_pref(\"browser.download.folderList\", \"2\");\n", std::nullopt},
      {firefox_prefs(2, "/d") + "user_pref(\"browser.download.dir\", 5);\n", std::nullopt},
      {firefox_prefs(2, "/d") + "user_pref(\"browser.download.dir\", \"/e\");\n", "/e"},
      {firefox_prefs(2, "C:\\\\Users\\\\ann\\\\Dl"), "C:\\Users\\ann\\Dl"},
      {firefox_prefs(2, "  "), std::nullopt},
      {"user_pref(\"browser.download.folderList\", 99999999999999999999999);\n"
       "user_pref(\"browser.download.dir\", \"/d\");\n",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(firefox_download_dir(c.prefs), c.dir) << c.prefs;
}

TEST(Browsers, FirefoxProfileChoice) {
  // An Install section in any letter case overrides Default=1, unless its Default is empty. Among
  // several Default=1 profiles the last wins, C over B. A default profile without a Path gives
  // nothing rather than falling back. Keys and section names ignore case, values are trimmed,
  // backslashes become slashes and IsRelative=0 keeps an absolute path. A key before any section
  // is ignored.
  const fs::path ff = "/ff";
  struct Case {
    std::string ini;
    std::optional<fs::path> profile;
  } cases[] = {
      // The install section's default wins over the profile marked default.
      {"[Profile1]\nPath=B\nDefault=1\n[Install4F96D1932A9F858E]\nDefault=A\nLocked=1\n", ff / "A"},
      {"[install1]\nDefault=\n[Profile0]\nPath=B\nDefault=1\n", ff / "B"},
      {"[Profile0]\nPath=A\nDefault=0\n[Profile1]\nDefault=1\n", std::nullopt},
      {"[Profile0]\nPath=A\n[Profile1]\nPath=B\nDefault=1\n[Profile2]\nPath=C\nDefault=1\n", ff / "C"},
      {"[General]\nStartWithLastProfile=1\n", std::nullopt},
      {"[PROFILE0]\r\n  path = Profiles\\x.default  \r\nDEFAULT=1\r\n", ff / "Profiles/x.default"},
      {"[Profile0]\nPath=/abs/profile\nIsRelative=0\nDefault=1\n", fs::path("/abs/profile")},
      {"Default=A\n[Profile0]\nPath\nDefault=1\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(firefox_profile(c.ini, ff), c.profile) << c.ini;
}

TEST(Browsers, FirefoxThroughProfilesIni) {
  Home h;
  fs::path a = h.folder("A");
  fs::path b = h.folder("B");
  // On disk too, the Install default Profiles/a beats Profiles/b, which is marked Default=1.
  write_file(h.roaming / "Firefox/profiles.ini",
             "[Install1]\nDefault=Profiles/a\n[Profile0]\nPath=Profiles/b\nDefault=1\n");
  write_file(h.roaming / "Firefox/Profiles/a/prefs.js", firefox_prefs(2, a.string()));
  write_file(h.roaming / "Firefox/Profiles/b/prefs.js", firefox_prefs(2, b.string()));
  EXPECT_EQ(h.detect(), (BrowserFolder{"Firefox", a}));
}

TEST(Browsers, LinuxLayoutUsesTheSameReaders) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / "Downloads");
  fs::path brave = home / "Brave";
  fs::path snap = home / "Snap";
  fs::create_directories(brave);
  fs::create_directories(snap);
  // With DRAWLYNE_HOME unset and XDG_CONFIG_HOME set, Chromium files are sought under cfg and
  // Firefox under home, here its snap location.
  EnvVar no_test_home("DRAWLYNE_HOME", std::nullopt);
  EnvVar config("XDG_CONFIG_HOME", (tmp / "cfg").string());
  fs::path brave_prefs = tmp / "cfg/BraveSoftware/Brave-Browser/Default/Preferences";
  write_file(brave_prefs, chrome_prefs(brave.string()));
  fs::path ff = home / "snap/firefox/common/.mozilla/firefox";
  write_file(ff / "profiles.ini", "[Profile0]\nPath=p\nDefault=1\n");
  write_file(ff / "p/prefs.js", firefox_prefs(2, snap.string()));
  set_mtime(brave_prefs, 1'700'000'000);
  set_mtime(ff / "p/prefs.js", 1'600'000'000);

  auto layout = user_layout(home);
  ASSERT_TRUE(layout);
  EXPECT_EQ(detect(*layout, home / "Downloads"), (BrowserFolder{"Brave", brave}));
  set_mtime(ff / "p/prefs.js", 1'800'000'000);
  EXPECT_EQ(detect(*layout, home / "Downloads"), (BrowserFolder{"Firefox", snap}));

  // A relative home gives no layout at all.
  EXPECT_EQ(user_layout("relative/home"), std::nullopt);
}

TEST(Browsers, EveryLinuxLocationIsSearched) {
  struct Case {
    std::string file;  // below the temporary folder
    std::string browser;
  } cases[] = {
      {"cfg/google-chrome/Default/Preferences", "Chrome"},
      {"cfg/microsoft-edge/Default/Preferences", "Edge"},
      {"cfg/BraveSoftware/Brave-Browser/Default/Preferences", "Brave"},
      {"cfg/chromium/Default/Preferences", "Chromium"},
      {"home/.mozilla/firefox", "Firefox"},
      {"home/snap/firefox/common/.mozilla/firefox", "Firefox"},
      {"home/.var/app/org.mozilla.firefox/.mozilla/firefox", "Firefox"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case leaves exactly one candidate to find.
    TempDir tmp;
    fs::path mine = tmp / "Mine";
    fs::create_directories(mine);
    // Firefox entries name the profile folder holding profiles.ini, while Chromium entries name
    // the Preferences file itself.
    if (c.browser == "Firefox") {
      write_file(tmp / c.file / "profiles.ini", "[Profile0]\nPath=p\nDefault=1\n");
      write_file(tmp / c.file / "p/prefs.js", firefox_prefs(2, mine.string()));
    } else {
      write_file(tmp / c.file, chrome_prefs(mine.string()));
    }
    EXPECT_EQ(detect(linux_layout(tmp / "home", tmp / "cfg"), tmp / "Downloads"), (BrowserFolder{c.browser, mine}))
        << c.file;
  }
}

TEST(Browsers, TestHomeLooksOnlyBelowIt) {
  Home h;
  fs::path mine = h.folder("Mine");
  h.chrome(chrome_prefs(mine.string()));
  // With DRAWLYNE_HOME set, the /root argument is ignored. Every Chromium file and every Firefox
  // folder of the layout lies below the test home.
  EnvVar test_home("DRAWLYNE_HOME", h.tmp.path().string());
  auto layout = user_layout("/root");
  ASSERT_TRUE(layout);
  for (const auto& c : layout->chromium) EXPECT_TRUE(c.preferences.string().starts_with(h.tmp.path().string()));
  for (const auto& f : layout->firefox) EXPECT_EQ(f, h.roaming / "Firefox");
  EXPECT_EQ(detect(*layout, h.downloads), (BrowserFolder{"Chrome", mine}));
}

}  // namespace
}  // namespace drawlyne::browsers
