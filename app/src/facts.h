#pragma once
// What the pages are told about this computer: the user's folders, the file
// categories, and a browser's own download folder. Built for one answer and
// written to compact JSON once.

#include <optional>
#include <string>
#include <vector>

#include "app/src/browsers.h"
#include "app/src/paths.h"
#include "rules/jsonio.h"

namespace drawlyne {

/// One file category and its fixed extensions (none for Other).
struct CategoryFact {
  std::string name;
  std::vector<std::string> extensions;

  /// {"name":…,"extensions":[…]}
  jsonio::Value to_json() const;
};

/// The answer of "get_facts".
struct AppFacts {
  bool sandboxed = false;
  std::string home;
  std::string desktop;
  std::string downloads;
  std::string documents;
  std::string pictures;
  std::vector<CategoryFact> categories;  // all seven, Images first, Other last
  std::string separator = "/";

  /// The folders as text (invalid UTF-8 replaced by U+FFFD) and the category
  /// table in its order.
  static AppFacts of(const Folders& folders, bool sandboxed);
  /// Members in the order declared, none left out.
  jsonio::Value to_json() const;
};

/// The answer of "browser_download_folder" when a browser keeps its own.
struct BrowserFolderFact {
  std::string browser;
  std::string path;

  static BrowserFolderFact of(const BrowserFolder& found);
  /// {"browser":…,"path":…}
  jsonio::Value to_json() const;
};

}  // namespace drawlyne
