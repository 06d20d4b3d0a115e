/*
 * Tests for the asset packer: which paths are served and with what content type, how hashed names
 * are formed, and how `pack` rewrites references in pages, scripts and stylesheets to those names.
 * `pack` takes `Source` files with paths relative to web/ and returns `Packed` entries, each with
 * a leading-slash URL, a content type and rewritten text, or an error. Helpers index the result by
 * URL and find a hashed name from its unhashed stem, so tests can check rewritten text without
 * knowing any hash value.
 */
#include "tools/assetpack.h"

#include <map>
#include <regex>

#include <gtest/gtest.h>

namespace drawlyne::assetpack {
namespace {

// Later entries with the same URL overwrite earlier ones; the tests only look up URLs, so the
// packer's order does not matter here.
std::map<std::string, Packed> by_url(const std::vector<Packed>& packed) {
  std::map<std::string, Packed> out;
  for (const auto& p : packed) out[p.url] = p;
  return out;
}

// The served name of a source file, found by its stem.
std::string served(const std::vector<Packed>& packed, const std::string& stem) {
  // A hashed name is the stem, a dash, exactly eight characters from [A-Za-z0-9_-], then .js or
  // .css. For example, "/assets/main-AbCd1234.js" matches the stem "/assets/main". The stem goes
  // into the pattern unescaped.
  std::regex hashed("^" + stem + "-[A-Za-z0-9_-]{8}\\.(js|css)$");
  for (const auto& p : packed) {
    if (std::regex_match(p.url, hashed)) return p.url;
  }
  // The fallback is not a URL in the pack, so a later `contains` assertion fails and prints the
  // stem that was looked for.
  return "(none for " + stem + ")";
}

TEST(AssetPack, ContentTypesAndWhatIsServed) {
  struct Case {
    std::string path;
    std::string type;
    bool served;
  };
  // The same path can pass or fail `is_served` depending on its folder: bridge.js at the root is
  // not served, but assets/bridge.js is. An empty type marks a file with no known content type.
  for (const Case& c : std::vector<Case>{
           {"index.html", "text/html", true},
           {"assets/main.css", "text/css", true},
           {"assets/theme.js", "text/javascript", true},
           {"bridge.js", "text/javascript", false},  // the shell injects it
           {"assets/bridge.js", "text/javascript", true},
           {"README.md", "", false},
           {"assets/logo.svg", "", false},
           {"assets/x.json", "", false},
       }) {
    EXPECT_EQ(content_type_of(c.path), c.type) << c.path;
    EXPECT_EQ(is_served(c.path), c.served) << c.path;
  }
  // The hash goes before the last extension only. "main.min.css" becomes "main.min-h.css", and the
  // dot in the folder "v1.2" is not taken as an extension.
  EXPECT_EQ(hashed_name("assets/main.js", "AbCd1234"), "assets/main-AbCd1234.js");
  EXPECT_EQ(hashed_name("assets/v1.2/main.min.css", "h"), "assets/v1.2/main.min-h.css");
}

TEST(AssetPack, PagesAndScriptsNameTheHashedFiles) {
  std::vector<Source> web = {
      {"index.html",
       "<link rel=\"stylesheet\" href=\"/assets/main.css\">\n"
       "<link rel=\"modulepreload\" href=\"/assets/theme.js\">\n"
       "<script type=\"module\" src=\"./assets/main.js?v=1\"></script>\n"
       "<a href=\"https://example.org/x.js\">elsewhere</a>"},
      {"pill.html", "<script type='module' src='assets/pill.js'></script>"},
      {"assets/main.js",
       "import { t } from './theme.js';\nimport('./lazy.js');\n// don't touch 'theme.js is great'\n"
       "const s = `./theme.js`;\n"},
      {"assets/theme.js", "export const t = 1;\n"},
      {"assets/lazy.js", "export default 2;\n"},
      {"assets/pill.js", "import { t } from \"/assets/theme.js\";\n"},
      {"assets/main.css", "@import url(./extra.css);\n@import \"extra.css\";\nbody{}\n"},
      {"assets/extra.css", "p{}\n"},
      {"bridge.js", "window.x = 1;"},
      {"notes.txt", "'/assets/missing.js'"},
  };
  auto packed = pack(web);
  ASSERT_TRUE(packed.ok()) << packed.error();
  auto files = by_url(*packed);

  // Ten sources go in and eight come out: the two pages and six files under assets/.
  ASSERT_EQ(packed->size(), 8u);  // bridge.js and notes.txt are not served
  EXPECT_TRUE(files.contains("/index.html"));
  EXPECT_TRUE(files.contains("/pill.html"));
  EXPECT_FALSE(files.contains("/bridge.js"));
  EXPECT_EQ(files["/index.html"].content_type, "text/html");

  std::string main_js = served(*packed, "/assets/main");
  std::string theme = served(*packed, "/assets/theme");
  std::string lazy = served(*packed, "/assets/lazy");
  std::string pill = served(*packed, "/assets/pill");
  std::string main_css = served(*packed, "/assets/main");
  std::string extra = served(*packed, "/assets/extra");
  for (const auto& name : {main_js, theme, lazy, pill, extra}) ASSERT_TRUE(files.contains(name)) << name;
  // Rewritten references keep their own prefix ("/assets/", "./", "assets/" or none), so the tests
  // compare only the last path segment of the served URL.
  auto leaf = [](const std::string& url) { return url.substr(url.rfind('/') + 1); };

  const std::string& index = files["/index.html"].text;
  EXPECT_NE(index.find("href=\"/assets/" + leaf(theme) + "\""), std::string::npos) << index;
  // The "./" prefix and the "?v=1" query both survive the rename.
  EXPECT_NE(index.find("src=\"./assets/" + leaf(main_js) + "?v=1\""), std::string::npos) << index;
  EXPECT_NE(index.find("https://example.org/x.js"), std::string::npos) << "another host is left alone";
  EXPECT_NE(files["/pill.html"].text.find("src='assets/" + leaf(pill) + "'"), std::string::npos);

  const std::string& js = files[main_js].text;
  EXPECT_NE(js.find("from './" + leaf(theme) + "'"), std::string::npos) << js;
  EXPECT_NE(js.find("import('./" + leaf(lazy) + "')"), std::string::npos) << js;
  EXPECT_NE(js.find("`./" + leaf(theme) + "`"), std::string::npos) << js;
  // A quoted string that contains blanks is prose, not a path, so the packer leaves it as it is.
  EXPECT_NE(js.find("'theme.js is great'"), std::string::npos) << "prose with blanks is not a path";
  EXPECT_NE(files[pill].text.find("\"/assets/" + leaf(theme) + "\""), std::string::npos);

  std::string css;
  // The stylesheet is found by its text, "body{}", rather than through `served`, which takes the
  // first match for a stem whatever its extension.
  for (const auto& p : *packed) {
    if (p.content_type == "text/css" && p.text.find("body{}") != std::string::npos) css = p.text;
  }
  // Both `url(...)` and quoted `@import` forms are rewritten, each keeping its own prefix.
  EXPECT_NE(css.find("url(./" + leaf(extra) + ")"), std::string::npos) << css;
  EXPECT_NE(css.find("\"" + leaf(extra) + "\""), std::string::npos) << css;
}

TEST(AssetPack, HashesFollowContentThroughImports) {
  std::vector<Source> web = {
      {"index.html", "<script type=module src=\"/assets/main.js\"></script>"},
      {"assets/main.js", "import './theme.js';"},
      {"assets/theme.js", "export const a = 1;"},
      {"assets/other.js", "export const b = 1;"},
  };
  auto first = pack(web);
  ASSERT_TRUE(first.ok()) << first.error();
  auto again = pack(web);
  ASSERT_TRUE(again.ok());
  // Packing the same input twice must give the same names. The first key of each map is the lowest
  // URL.
  EXPECT_EQ(by_url(*first).begin()->first, by_url(*again).begin()->first);
  // The comparison is index by index, so the order of the output must also repeat.
  for (size_t i = 0; i < first->size(); ++i) EXPECT_EQ((*first)[i].url, (*again)[i].url) << "stable names";

  // web[2] is assets/theme.js. main.js imports it, so main's rewritten text and therefore its hash
  // change too, while other.js keeps its name.
  web[2].text = "export const a = 2;";  // theme changes: theme and main get new names, other keeps its own
  auto changed = pack(web);
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(served(*first, "/assets/theme"), served(*changed, "/assets/theme"));
  EXPECT_NE(served(*first, "/assets/main"), served(*changed, "/assets/main"));
  EXPECT_EQ(served(*first, "/assets/other"), served(*changed, "/assets/other"));
  // The page must point at main's new name after the change.
  EXPECT_NE(by_url(*changed)["/index.html"].text.find(served(*changed, "/assets/main")), std::string::npos);
}

// Two scripts that import each other must still pack, each naming the other's hashed file.
TEST(AssetPack, ImportCyclesArePacked) {
  std::vector<Source> web = {
      {"assets/a.js", "import './b.js';"},
      {"assets/b.js", "import './a.js';"},
  };
  auto packed = pack(web);
  ASSERT_TRUE(packed.ok()) << packed.error();
  auto files = by_url(*packed);
  std::string a = served(*packed, "/assets/a");
  std::string b = served(*packed, "/assets/b");
  ASSERT_TRUE(files.contains(a) && files.contains(b));
  // substr(8) strips "/assets/" (eight characters), leaving the leaf that the relative import "./"
  // names.
  EXPECT_EQ(files[a].text, "import './" + b.substr(8) + "';");
  EXPECT_EQ(files[b].text, "import './" + a.substr(8) + "';");
}

TEST(AssetPack, APathToNoFileIsRefused) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Only references that start with "/", "./" or "../" are checked against the files of web/. A
  // bare name, a protocol-relative URL and a data: URL are left alone.
  for (const Case& c : std::vector<Case>{
           {"<script src=\"/assets/missing.js\"></script>",
            "web/index.html names /assets/missing.js, which is not a file of web/"},
           {"import x from './nope.js'", "web/index.html names ./nope.js, which is not a file of web/"},
           {"'../../outside.css'", "web/index.html names ../../outside.css, which is not a file of web/"},
           {"<script src=\"plain-name.js\"></script>", ""},  // may be prose: left alone
           {"<script src=\"//cdn.example.org/a.js\"></script>", ""},
           {"<script src=\"data:text/javascript,1.js\"></script>", ""},
       }) {
    auto packed = pack({{"index.html", c.text}});
    if (c.error.empty()) {
      EXPECT_TRUE(packed.ok()) << c.text << ": " << packed.error();
      if (packed.ok()) {
        // With a single source, entry 0 is that page, and its text must come back unchanged.
        EXPECT_EQ((*packed)[0].text, c.text);
      }
    } else {
      ASSERT_FALSE(packed.ok()) << c.text;
      EXPECT_EQ(packed.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace drawlyne::assetpack
