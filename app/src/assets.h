#pragma once
// The pages, built into the executable: a table from request path to the
// brotli-compressed bytes of each file of web/, made at build time (the
// scripts' and styles' names carry a hash of their content, and the pages name
// exactly the files of their own build). Nothing is read from disk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drawlyne::assets {

struct Asset {
  std::string bytes;               // decompressed
  std::string_view content_type;   // "text/html", "text/css" or "text/javascript"
};

/// The decompressed file at the request path ("/index.html",
/// "/assets/main-<hash>.js", ...), or none when the table has no such path.
std::optional<Asset> find(std::string_view path);

/// Every request path in the table, sorted.
std::vector<std::string_view> paths();

/// The page bridge script the shell places into every page (web/bridge.js).
std::string_view bridge_script();

}  // namespace drawlyne::assets
