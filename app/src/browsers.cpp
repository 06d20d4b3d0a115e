/*
 * Finds the custom download folder a browser was told to use, reading only its preference files.
 * `user_layout` or `layout_in` lists where each Chromium Preferences file and each Firefox
 * profiles.ini folder lie. `detect` reads each file under a size cap and pulls out the folder:
 * JSON for Chromium, and for Firefox profiles.ini and then the chosen profile's prefs.js.
 * `consider` keeps the candidate whose preference file has the newest modification time. Only a
 * strictly newer time replaces the best, so on equal times the browser listed first in the layout
 * wins. An unreadable or malformed file only drops its own browser.
 */
#include "app/src/browsers.h"

#include <sys/stat.h>

#include <cstdlib>
#include <limits>

#include "app/src/files.h"
#include "app/src/paths.h"
#include "rules/jsonio.h"
#include "rules/naming.h"
#include "rules/unicode.h"

namespace drawlyne::browsers {

namespace fs = std::filesystem;

namespace {

// Splits at "\n", dropping a "\r" before it, and trims each line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t start = 0;
  // Looping while start <= size means text ending in "\n" yields a final empty line, and empty
  // text yields one empty line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(unicode::trim(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// An optional sign and one or more ASCII digits, nothing else.
std::optional<long long> whole_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The check rejects a digit before v*10+digit could pass LLONG_MAX. Negatives are built as -v,
    // so "-9223372036854775808" is refused.
    if (v > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::chrono::system_clock::time_point modified(const fs::path& p) {
  struct stat st {};
  // A failed stat gives the epoch, so that file loses against any readable time in `consider`.
  if (::stat(p.c_str(), &st) != 0) return std::chrono::system_clock::time_point{};
  // Seconds and nanoseconds are combined before the cast, so files changed within the same second
  // still order correctly.
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

fs::path under(fs::path base, const std::vector<std::string>& components) {
  for (const std::string& c : components) base /= c;
  return base;
}

Layout::Chromium chromium_entry(const fs::path& base, const ChromiumBrowser& b) {
  // For example, Chrome under base gives base/Google/Chrome/Default/Preferences.
  return {b.name, under(base, b.components) / "Default" / "Preferences"};
}

}  // namespace

const std::vector<ChromiumBrowser>& chromium_browsers() {
  static const std::vector<ChromiumBrowser> table = {
      {"Chrome", {"Google", "Chrome"}},
      {"Edge", {"Microsoft Edge"}},
      {"Brave", {"BraveSoftware", "Brave-Browser"}},
  };
  return table;
}

const std::vector<ChromiumBrowser>& linux_chromium_browsers() {
  static const std::vector<ChromiumBrowser> table = {
      {"Chrome", {"google-chrome"}},
      {"Edge", {"microsoft-edge"}},
      {"Brave", {"BraveSoftware", "Brave-Browser"}},
      {"Chromium", {"chromium"}},
  };
  return table;
}

Layout layout_in(const fs::path& chromium_base, const fs::path& firefox_base) {
  Layout l;
  for (const ChromiumBrowser& b : chromium_browsers()) l.chromium.push_back(chromium_entry(chromium_base, b));
  l.firefox.push_back(firefox_base / "Firefox");
  return l;
}

Layout linux_layout(const fs::path& home, const fs::path& config_home) {
  Layout l;
  for (const ChromiumBrowser& b : linux_chromium_browsers()) l.chromium.push_back(chromium_entry(config_home, b));
  l.firefox = {
      home / ".mozilla" / "firefox",
      home / "snap" / "firefox" / "common" / ".mozilla" / "firefox",
      home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox",
  };
  return l;
}

std::optional<Layout> user_layout(const fs::path& home) {
  // Any value, even an empty one, selects the AppData-style layout and skips the Linux locations
  // entirely.
  if (const char* test_home = std::getenv("DRAWLYNE_HOME")) {
    const fs::path base = fs::path(test_home) / "AppData";
    return layout_in(base / "Local", base / "Roaming");
  }
  if (!home.is_absolute()) return std::nullopt;
  return linux_layout(home, paths::config_home(home));
}

std::optional<std::string> read_capped(const fs::path& path) {
  auto bytes = files::read_capped(path, kMaxPreferenceBytes);
  // An empty file is refused as well, so callers never parse blank text.
  if (!bytes || bytes->empty() || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> pref_value(std::string_view line, std::string_view name) {
  const std::string trimmed = unicode::trim(line);
  std::string prefix = "user_pref(\"";
  prefix.append(name).append("\",");
  // The line must be longer than the prefix to hold a value before the closing ';'. For example,
  // `user_pref("a.b", 2);` leaves " 2)" after the prefix, which becomes "2" once trimmed and its
  // ')' dropped.
  if (trimmed.size() <= prefix.size() || !trimmed.starts_with(prefix) || !trimmed.ends_with(';')) return std::nullopt;
  std::string inner =
      unicode::trim(std::string_view(trimmed).substr(prefix.size(), trimmed.size() - prefix.size() - 1));
  if (inner.empty() || inner.back() != ')') return std::nullopt;
  inner.pop_back();
  return inner;
}

std::optional<std::string> chromium_download_dir(std::string_view preferences) {
  auto parsed = jsonio::parse(preferences);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto download = parsed->find("download");
  if (download == parsed->end() || !download->is_object()) return std::nullopt;
  auto dir = download->find("default_directory");
  if (dir == download->end() || !dir->is_string()) return std::nullopt;
  std::string folder = unicode::trim(dir->get_ref<const std::string&>());
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::optional<fs::path> firefox_profile(std::string_view profiles_ini, const fs::path& firefox_folder) {
  std::string section;
  bool section_default = false;
  std::optional<std::string> section_path;
  std::optional<std::string> install_default;
  std::optional<std::string> profile_default;
  auto close_section = [&] {
    // Only a profile section with both Default=1 and a Path counts. A later such section
    // overwrites an earlier one.
    if (section.starts_with("profile") && section_default && section_path) profile_default = section_path;
    section_default = false;
    section_path.reset();
  };
  for_each_line(profiles_ini, [&](const std::string& line) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      close_section();
      // Section names are lowercased, so "[Install…]" and "[Profile0]" match the prefixes below.
      section = unicode::ascii_lower(std::string_view(line).substr(1, line.size() - 2));
      return;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = unicode::ascii_lower(unicode::trim(std::string_view(line).substr(0, eq)));
    std::string value = unicode::trim(std::string_view(line).substr(eq + 1));
    if (section.starts_with("install")) {
      // The last non-empty install default wins. Lines in other sections are ignored.
      if (key == "default" && !value.empty()) install_default = std::move(value);
    } else if (section.starts_with("profile")) {
      // Any value other than "1" clears an earlier Default=1 in the same section.
      if (key == "default") section_default = value == "1";
      if (key == "path") section_path = std::move(value);
    }
  });
  close_section();
  // An install section's default takes precedence over a profile marked Default=1.
  std::optional<std::string> chosen = install_default ? install_default : profile_default;
  if (!chosen) return std::nullopt;
  // Windows writes the path with backslashes; an absolute one stands alone.
  return firefox_folder / plan::replace_all(*chosen, "\\", "/");
}

std::optional<std::string> firefox_download_dir(std::string_view prefs_js) {
  std::optional<long long> folder_list;
  std::optional<std::string> folder;
  for_each_line(prefs_js, [&](const std::string& line) {
    if (auto v = pref_value(line, "browser.download.folderList")) {
      // The last folderList line wins. An unparsable value leaves it none, which later yields no
      // folder.
      folder_list = whole_number(unicode::trim(*v));
    } else if (auto d = pref_value(line, "browser.download.dir")) {
      std::string dir = unicode::trim(*d);
      // Only a quoted value counts, and each doubled backslash collapses to one. For example, the
      // text "C:\\Users\\me" becomes C:\Users\me.
      if (dir.size() > 1 && dir.front() == '"' && dir.back() == '"') {
        folder = plan::replace_all(dir.substr(1, dir.size() - 2), "\\\\", "\\");
      } else {
        // An unquoted dir line discards any folder read from an earlier line.
        folder.reset();
      }
    }
  });
  // Folder list 2 means "save to the folder I chose"; 0 and 1 are the
  // desktop and the Downloads folder, which need no extra watching.
  if (folder_list != 2 || !folder) return std::nullopt;
  // The folder is trimmed after unquoting, so a quoted blank value yields none.
  std::string trimmed = unicode::trim(*folder);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void consider(std::optional<Candidate>& best, const fs::path& pref_file, std::string_view browser,
              const fs::path& folder, const fs::path& downloads) {
  // A NUL would make the check below look at a shorter, other folder.
  if (folder.native().find('\0') != std::string::npos) return;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  // An empty tail means the folder is the Downloads folder itself, which is skipped.
  if (auto tail = paths::tail_under(downloads, folder); tail && tail->empty()) return;
  auto time = modified(pref_file);
  // On equal times the earlier candidate stays, which gives the layout's order its meaning.
  if (best && time <= best->time) return;
  best = Candidate{BrowserFolder{std::string(browser), folder}, time};
}

std::optional<BrowserFolder> detect(const Layout& layout, const fs::path& downloads) {
  std::optional<Candidate> best;
  for (const Layout::Chromium& c : layout.chromium) {
    // Each Chromium browser is tried on its own. A missing, oversized or invalid file only skips
    // that browser.
    auto text = read_capped(c.preferences);
    if (!text) continue;
    if (auto dir = chromium_download_dir(*text)) consider(best, c.preferences, c.name, *dir, downloads);
  }
  for (const fs::path& firefox : layout.firefox) {
    auto ini = read_capped(firefox / "profiles.ini");
    if (!ini) continue;
    // Each Firefox folder (native, snap, flatpak) chooses its own profile, and the profiles
    // compete like any other browser.
    auto profile = firefox_profile(*ini, firefox);
    if (!profile) continue;
    const fs::path prefs = *profile / "prefs.js";
    auto text = read_capped(prefs);
    if (!text) continue;
    if (auto dir = firefox_download_dir(*text)) consider(best, prefs, "Firefox", *dir, downloads);
  }
  if (!best) return std::nullopt;
  // Only the folder and browser name are returned; the time served only to compare candidates.
  return std::move(best->found);
}

std::optional<BrowserFolder> detect_in(const fs::path& chromium_base, const fs::path& firefox_base,
                                       const fs::path& downloads) {
  return detect(layout_in(chromium_base, firefox_base), downloads);
}

}  // namespace drawlyne::browsers
