#pragma once
// Turns the files of web/ into the pages the executable serves: every script
// and style gets a name that carries a hash of its content (so a cache never
// serves an old copy under a new build), and every page and script that names
// one of them is rewritten to name the hashed file. The pages and the names
// they use come out of one call, so they always agree.

#include <string>
#include <string_view>
#include <vector>

#include "rules/result.h"

namespace drawlyne::assetpack {

/// One file of web/: its path below web/ with '/' separators, and its bytes.
struct Source {
  std::string path;
  std::string text;
};

/// One served file: its request path ("/index.html", "/assets/main-<hash>.js"),
/// its bytes after rewriting, and its content type.
struct Packed {
  std::string url;
  std::string text;
  std::string_view content_type;
};

/// The content type served for a path, by its extension: "text/html",
/// "text/css" or "text/javascript"; empty for every other file, which is not
/// served.
std::string_view content_type_of(std::string_view path);

/// True for the files that become pages: html, css and js files, except the
/// bridge script at the top of web/, which the shell places into every page
/// itself.
bool is_served(std::string_view path);

/// "assets/main.js" with the hash "AbCd1234" -> "assets/main-AbCd1234.js".
std::string hashed_name(std::string_view path, std::string_view hash);

/// Packs the files; sources that `is_served` refuses are left out. Pages keep
/// their names; scripts and styles are renamed by `hashed_name` with a hash of
/// their own bytes and of every file they name, directly or through others,
/// so a change anywhere below a script renames it. A quoted path (or a CSS
/// url()) that names one of the scripts or styles, relative to the naming
/// file or from the root, is rewritten to the new name; a path that starts
/// with "/", "./" or "../" and names no file of web/ is an error naming both
/// files. The result is sorted by request path.
Result<std::vector<Packed>> pack(const std::vector<Source>& sources);

}  // namespace drawlyne::assetpack
