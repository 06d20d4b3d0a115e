/*
 * Tests the web asset table that the app serves. find maps an exact request path to the file's
 * text and content type, paths lists every served path, and bridge_script returns bridge.js, which
 * is kept out of the table. The tests compare the table with the web folder on disk, check that
 * each assets/ reference inside a served file resolves to a served file, and check that the theme
 * module has its string tables filled in.
 */
#include "app/src/assets.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace drawlyne::assets {
namespace {

namespace fs = std::filesystem;

// The web folder sits two levels above DRAWLYNE_TEST_DATA, so /repo/tests/data gives /repo/web.
fs::path web_dir() { return fs::path(DRAWLYNE_TEST_DATA).parent_path().parent_path() / "web"; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Assets, PagesAreServedDecompressedWithTheirTypes) {
  auto index = find("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->content_type, "text/html");
  EXPECT_NE(index->bytes.find("<title>Drawlyne</title>"), std::string::npos) << index->bytes;

  auto pill = find("/pill.html");
  ASSERT_TRUE(pill.has_value());
  EXPECT_EQ(pill->content_type, "text/html");

  // Lookups are exact: a missing leading slash, a trailing slash, the bare root, an empty path and
  // bridge.js all miss.
  for (std::string_view missing : {"/nope.html", "index.html", "/index.html/", "/", "", "/bridge.js"}) {
    EXPECT_FALSE(find(missing).has_value()) << missing;
  }
}

TEST(Assets, EveryFileOfWebIsInTheTableUnderItsNameOrAHashedOne) {
  auto table = paths();
  ASSERT_TRUE(std::is_sorted(table.begin(), table.end()));
  std::set<std::string> served(table.begin(), table.end());
  size_t expected = 0;
  for (const auto& e : fs::recursive_directory_iterator(web_dir())) {
    if (!e.is_regular_file()) continue;
    std::string rel = e.path().lexically_relative(web_dir()).generic_string();
    std::string ext = e.path().extension().string();
    // bridge.js and anything other than html, js or css is not expected in the table.
    if (rel == "bridge.js" || (ext != ".html" && ext != ".js" && ext != ".css")) continue;
    ++expected;
    if (ext == ".html") {
      ASSERT_TRUE(served.contains("/" + rel)) << rel;
      continue;
    }
    // For assets/app.js the stem is /assets/app, and the pattern accepts /assets/app-Ab3_x9Zq.js.
    // Regex metacharacters in the stem are escaped first.
    std::string stem = "/" + rel.substr(0, rel.size() - ext.size());
    std::regex hashed("^" + std::regex_replace(stem, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                      "-[A-Za-z0-9_-]{8}\\" + ext + "$");
    bool found = std::any_of(served.begin(), served.end(), [&](const std::string& s) { return std::regex_match(s, hashed); });
    EXPECT_TRUE(found) << rel;
  }
  // Each counted file matched some entry, so equal sizes leave no room for extra entries.
  EXPECT_EQ(served.size(), expected);
}

TEST(Assets, PagesNameOnlyFilesOfTheTable) {
  std::set<std::string> served;
  for (auto p : paths()) served.insert(std::string(p));
  std::regex named(R"re(["'`(](/?(?:\.{1,2}/)*assets/[^"'`)\s?#]+))re");
  for (const auto& path : served) {
    auto asset = find(path);
    ASSERT_TRUE(asset.has_value()) << path;
    for (std::sregex_iterator it(asset->bytes.begin(), asset->bytes.end(), named), end; it != end; ++it) {
      std::string ref = (*it)[1];
      // Only the last segment is compared, so ../assets/app-Ab3_x9Zq.js counts if a served path
      // ends in /app-Ab3_x9Zq.js.
      std::string leaf = ref.substr(ref.rfind('/') + 1);
      bool known = std::any_of(served.begin(), served.end(), [&](const std::string& s) {
        return s.size() > leaf.size() && s.ends_with("/" + leaf);
      });
      EXPECT_TRUE(known) << path << " names " << ref;
    }
  }
}

TEST(Assets, TheSharedModuleCarriesTheBackEndsStringTables) {
  std::optional<Asset> theme;
  for (auto path : paths()) {
    if (path.starts_with("/assets/theme-") && path.ends_with(".js")) theme = find(path);
  }
  ASSERT_TRUE(theme.has_value());
  // The empty placeholder must have been replaced, and a real entry must appear in its place.
  EXPECT_EQ(theme->bytes.find("/* @drawlyne-string-tables */ {}"), std::string::npos);
  EXPECT_NE(theme->bytes.find("\"tray.tooltip\": \"Drawlyne is watching your folders\""), std::string::npos);
}

TEST(Assets, TheBridgeScriptIsTheFileOfWeb) {
  EXPECT_EQ(bridge_script(), read_file(web_dir() / "bridge.js"));
  EXPECT_NE(bridge_script().find("__drawlyne_bridge"), std::string::npos);
}

}  // namespace
}  // namespace drawlyne::assets
