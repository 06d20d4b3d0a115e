/*
 * Works out the user's home and four standard folders from the environment, the password database
 * and the XDG user-dirs file, and handles paths as text. Paths are split into components, which
 * are then used to compare paths, sort them and find the part of a path below a base folder.
 * `Folders::detect` fills the fields that `resolve` and `label` later read: `resolve` expands
 * placeholders into those folders, and `label` names a path after the deepest folder that holds
 * it.
 */
#include "app/src/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "app/src/files.h"
#include "app/src/i18n.h"
#include "rules/naming.h"
#include "rules/unicode.h"

namespace drawlyne {

namespace fs = std::filesystem;

namespace paths {

fs::path config_home(const fs::path& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is ignored, as is an unset one.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return home / ".config";
}

std::string text_from_home(const fs::path& p) {
  const char* home = std::getenv("HOME");
  // A home of "/" is skipped because every absolute path would then print as "~/…".
  if (home != nullptr && home[0] == '/' && !same_path(home, "/")) {
    // With HOME=/h, "/h/Docs/x" gives "~/Docs/x". The match ignores case, so "/H/Docs/x" gives the
    // same text.
    if (std::optional<std::vector<std::string>> below = tail_under(home, p)) {
      std::string out = "~";
      for (const std::string& part : *below) out += "/" + part;
      return text_of(out);
    }
  }
  return text_of(p);
}

std::string text_of(const fs::path& p) { return unicode::decode_lossy(p.native()); }

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  // Leading slashes collapse into one root component, so "//a" splits as ["/", "a"].
  if (!path.empty() && path[0] == '/') {
    out.emplace_back("/");
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool dropped_dot = false;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    // ".." is kept and never resolved against the name before it, so "a/../b" does not split like
    // "b".
    if (part == ".")
      dropped_dot = true;
    else
      out.emplace_back(part);
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  // "./." gives ["."]. "/." gives just ["/"], and "" gives no components.
  if (out.empty() && dropped_dot) out.emplace_back(".");
  return out;
}

// Names are compared by their bytes, so case matters here, unlike in `tail_under`. "./a" and "a/"
// both equal "a".
bool same_path(const fs::path& a, const fs::path& b) { return components(a.native()) == components(b.native()); }

namespace {

// Components sort by kind before text: the root, then ".", then "..", then
// names, so "/z" comes before " a" and "a/.." before "a/-b".
int kind_of(const std::string& component) {
  if (component == "/") return 0;
  if (component == ".") return 1;
  if (component == "..") return 2;
  return 3;
}

bool component_less(const std::string& a, const std::string& b) {
  const int ka = kind_of(a), kb = kind_of(b);
  // For example, "." sorts before "..", and ".." sorts before "-b".
  return ka != kb ? ka < kb : a < b;
}

}  // namespace

bool path_less(const fs::path& a, const fs::path& b) {
  const std::vector<std::string> ca = components(a.native()), cb = components(b.native());
  // A path that is a prefix of another sorts first: "/a" comes before "/a/b".
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(), component_less);
}

std::optional<std::vector<std::string>> tail_under(const fs::path& base, const fs::path& path) {
  // An empty base has no components and would otherwise match every path.
  if (base.empty()) return std::nullopt;
  std::vector<std::string> b = components(base.native());
  std::vector<std::string> p = components(path.native());
  if (p.size() < b.size()) return std::nullopt;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == p[i]) continue;
    // A relative path never matches an absolute base, because "/" differs from any name even after
    // lower-casing.
    if (unicode::to_lower(unicode::decode_lossy(b[i])) != unicode::to_lower(unicode::decode_lossy(p[i])))
      return std::nullopt;
  }
  std::vector<std::string> tail;
  // Each tail name is decoded, so the result is valid UTF-8 text.
  for (size_t i = b.size(); i < p.size(); ++i) tail.push_back(unicode::decode_lossy(p[i]));
  return tail;
}

}  // namespace paths

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

fs::path platform_home() {
  // A HOME that is set but empty falls through to the password database.
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it knows no limit; 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0')
    return found->pw_dir;
  // With ".", the folders below home are relative to the working directory.
  return ".";
}

// One value of the user-dirs file: a quoted text that starts with "$HOME" or
// "/", with backslash escapes. Anything else is not a folder we can use.
std::optional<fs::path> user_dir_value(std::string_view raw, const fs::path& home) {
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  if (i >= raw.size() || raw[i] != '"') return std::nullopt;
  std::string value;
  bool closed = false;
  for (++i; i < raw.size(); ++i) {
    char c = raw[i];
    // A backslash takes the next character literally, so `"a\"b"` gives a"b. A backslash as the
    // last character is kept as it is, and any text after the closing quote is ignored.
    if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return std::nullopt;
  // The system would stop reading the path at a NUL and name another folder
  // than the one every comparison here sees.
  if (value.find('\0') != std::string::npos) return std::nullopt;
  if (value.rfind("$HOME", 0) == 0) {
    // "$HOME/Pics" becomes home + "/Pics". A bare "$HOME" gives home itself, which
    // `read_user_dirs` then drops.
    std::string rest = value.substr(5);
    if (!rest.empty() && rest[0] != '/') return std::nullopt;  // "$HOMEWORK" is no home folder
    return fs::path(home.native() + rest);
  }
  if (!value.empty() && value[0] == '/') return fs::path(value);
  return std::nullopt;
}

// The user-dirs file holds a line per folder; anything near this size is no such file.
constexpr uint64_t kMaxUserDirsBytes = 64 << 10;

struct UserDirs {
  std::optional<fs::path> desktop, downloads, documents, pictures;
};

UserDirs read_user_dirs(const fs::path& home) {
  UserDirs dirs;
  // A file we cannot read, or one that is no regular file, names no folders.
  const std::optional<std::string> text =
      files::read_capped(paths::config_home(home) / "user-dirs.dirs", kMaxUserDirsBytes);
  if (!text) return dirs;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // Blank lines and "#" comment lines name nothing.
    if (start == std::string::npos || line[start] == '#') continue;
    size_t eq = line.find('=', start);
    if (eq == std::string::npos) continue;
    std::string key = line.substr(start, eq - start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::optional<fs::path>* slot = key == "XDG_DESKTOP_DIR"     ? &dirs.desktop
                                    : key == "XDG_DOWNLOAD_DIR"  ? &dirs.downloads
                                    : key == "XDG_DOCUMENTS_DIR" ? &dirs.documents
                                    : key == "XDG_PICTURES_DIR"  ? &dirs.pictures
                                                                 : nullptr;
    if (slot == nullptr) continue;
    auto value = user_dir_value(std::string_view(line).substr(eq + 1), home);
    // xdg-user-dirs marks a switched-off folder by pointing it at home itself;
    // that is no folder of its own, so the English fallback applies.
    if (value && paths::same_path(*value, home)) value.reset();
    *slot = value;
  }
  return dirs;
}

}  // namespace

Folders Folders::detect() {
  Folders f;
  UserDirs dirs;  // none under DRAWLYNE_HOME: the English names below it
  // Even an empty value is taken. Home is then "", and the folders become relative names such as
  // "Desktop".
  if (auto h = env("DRAWLYNE_HOME")) {
    f.home = *h;
  } else {
    f.home = platform_home();
    dirs = read_user_dirs(f.home);
  }
  f.desktop = dirs.desktop.value_or(f.home / "Desktop");
  f.downloads = dirs.downloads.value_or(f.home / "Downloads");
  f.documents = dirs.documents.value_or(f.home / "Documents");
  f.pictures = dirs.pictures.value_or(f.home / "Pictures");
  return f;
}

fs::path Folders::resolve(std::string_view text) const {
  std::string out(text);
  const std::pair<std::string_view, const fs::path*> order[] = {
      {"{downloads}", &downloads}, {"{documents}", &documents}, {"{pictures}", &pictures},
      {"{desktop}", &desktop},     {"{home}", &home},
  };
  // Placeholders are replaced one after another, so each pass also sees the folder text inserted
  // by the passes before it.
  for (const auto& [placeholder, folder] : order)
    out = plan::replace_all(std::move(out), placeholder, paths::text_of(*folder));
  // This also turns backslashes inside the inserted folder texts into slashes.
  std::replace(out.begin(), out.end(), '\\', '/');
  return fs::path(out);
}

std::optional<std::string> Folders::label(const fs::path& path) const {
  // The language is read once for each call.
  const std::string lang(i18n::interface_language());
  const std::pair<const char*, const fs::path*> order[] = {
      {"place.downloads", &downloads}, {"place.documents", &documents}, {"place.pictures", &pictures},
      {"place.desktop", &desktop},     {"place.home", &home},
  };
  std::optional<std::string> best;
  size_t best_depth = 0;
  for (const auto& [key, folder] : order) {
    auto tail = paths::tail_under(*folder, path);
    if (!tail) continue;
    size_t depth = paths::components(folder->native()).size();
    // Only a strictly deeper folder replaces the best so far, so an earlier entry wins a tie. With
    // home /h and documents /h/Docs, "/h/Docs/a" gets the Documents label followed by "/a".
    if (best && depth <= best_depth) continue;
    std::string label = i18n::t_in(lang, key);
    for (const std::string& part : *tail) label += "/" + part;
    best = std::move(label);
    best_depth = depth;
  }
  return best;
}

}  // namespace drawlyne
