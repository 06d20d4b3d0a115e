/*
 * Builds what the pages are told about this computer and writes it as JSON objects. `AppFacts::of`
 * takes the folders as text and the category table in the order of `category::kAll`, and each
 * `to_json` writes its members under fixed keys.
 */
#include "app/src/facts.h"

#include "rules/matching.h"
#include "rules/rule.h"

namespace drawlyne {

jsonio::Value CategoryFact::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["name"] = name;
  v["extensions"] = jsonio::from_strings(extensions);
  return v;
}

// Only the five folders given are copied. The separator keeps its default "/".
AppFacts AppFacts::of(const Folders& folders, bool sandboxed) {
  AppFacts f;
  f.sandboxed = sandboxed;
  f.home = paths::text_of(folders.home);
  f.desktop = paths::text_of(folders.desktop);
  f.downloads = paths::text_of(folders.downloads);
  f.documents = paths::text_of(folders.documents);
  f.pictures = paths::text_of(folders.pictures);
  for (Category c : category::kAll) {
    f.categories.push_back({std::string(category::name(c)), category::extensions(c)});
  }
  return f;
}

jsonio::Value AppFacts::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["sandboxed"] = sandboxed;
  v["home"] = home;
  v["desktop"] = desktop;
  v["downloads"] = downloads;
  v["documents"] = documents;
  v["pictures"] = pictures;
  jsonio::Value list = jsonio::Value::array();
  for (const CategoryFact& c : categories) list.push_back(c.to_json());
  // Moved in, so the built array is not copied.
  v["categories"] = std::move(list);
  v["separator"] = separator;
  return v;
}

// Keeps the browser's label and its folder as text.
BrowserFolderFact BrowserFolderFact::of(const BrowserFolder& found) {
  return {found.browser, paths::text_of(found.folder)};
}

jsonio::Value BrowserFolderFact::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["browser"] = browser;
  v["path"] = path;
  return v;
}

}  // namespace drawlyne
