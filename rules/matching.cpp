#include "rules/matching.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "rules/unicode.h"

namespace drawlyne {

namespace {

constexpr uint64_t kSecondsPerDay = 86'400;

// The one category table, indexed by Category; Other has no list.
const std::array<std::vector<std::string>, 7>& table() {
  static const std::array<std::vector<std::string>, 7> lists = {{
      {"png", "jpg", "jpeg", "gif", "webp", "svg", "heic", "bmp", "tif", "tiff", "ico", "avif"},
      {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md", "csv", "rtf", "odt", "ods", "odp", "epub",
       "pages", "numbers", "key"},
      {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "iso"},
      {"exe", "msi", "msix", "appx", "dmg", "pkg", "deb", "appimage"},
      {"mp3", "wav", "m4a", "flac", "ogg", "aac", "wma", "aiff"},
      {"mp4", "mov", "mkv", "avi", "webm", "wmv", "m4v", "mpg"},
      {},
  }};
  return lists;
}

std::u32string lowered(std::string_view text) { return unicode::code_points(unicode::to_lower(text)); }

// A rule's patterns are matched against every file of a folder, so each
// thread keeps the lowered form of the patterns it has seen, found by where
// the pattern lives and checked against its text (a place reused by another
// pattern gets that pattern's form). The memo is dropped whole when it grows
// past a few hundred patterns.
const std::u32string& lowered_pattern(const std::string& pattern) {
  struct Lowered {
    std::string text;
    std::u32string folded;
  };
  thread_local std::unordered_map<const std::string*, Lowered> memo;
  auto it = memo.find(&pattern);
  if (it != memo.end() && it->second.text == pattern) return it->second.folded;
  if (memo.size() >= 512) memo.clear();
  Lowered& slot = memo[&pattern];
  slot = Lowered{pattern, lowered(pattern)};
  return slot.folded;
}

// The wildcard walk over two texts already in one letter case (or folded
// character by character by `fold`, which must agree with `unicode::to_lower`
// on every character it meets).
template <class Text, class Fold>
bool match_folded(const Text& pattern, const Text& name, Fold fold) {
  size_t p = 0, t = 0;
  std::optional<size_t> star;  // pattern position of the last "*" seen
  size_t mark = 0;             // name position that star currently stands up to
  while (t < name.size()) {
    // A "*" in the pattern is always the wildcard, whatever the name holds at
    // that place (a "*" too): taken as a literal it would never backtrack.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p;
      mark = t;
      ++p;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[t]))) {
      ++p;
      ++t;
    } else if (star) {
      p = *star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A function object rather than a function, so the walk inlines it.
constexpr auto ascii_fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };

// Where pattern and name are both ASCII, full lower-casing is A to Z alone,
// so they are compared in place; anything else goes through the full mapping.
bool any_matches(const std::vector<std::string>& patterns, std::string_view name) {
  const bool ascii_name = unicode::is_ascii(name);
  std::optional<std::u32string> folded_name;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    if (ascii_name && unicode::is_ascii(p)) return match_folded(std::string_view(p), name, ascii_fold);
    if (!folded_name) folded_name = lowered(name);
    return match_folded(lowered_pattern(p), *folded_name, [](char32_t c) { return c; });
  });
}

bool contains(std::initializer_list<std::string_view> set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

Category category::of_extension(std::string_view extension) {
  if (extension.empty()) return Category::Other;
  // Asked for every file of every folder: the table is indexed once. Where an
  // extension stood in two lists the first would win, as emplace keeps it.
  static const std::unordered_map<std::string, Category> index = [] {
    std::unordered_map<std::string, Category> m;
    for (Category c : kAll) {
      for (const std::string& e : extensions(c)) m.emplace(e, c);
    }
    return m;
  }();
  auto it = index.find(unicode::ascii_lower(extension));
  return it == index.end() ? Category::Other : it->second;
}

const std::vector<std::string>& category::extensions(Category c) { return table()[static_cast<size_t>(c)]; }

NameParts split_name(std::string_view name) {
  if (name == "." || name == "..") return {name, std::nullopt};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string extension_of(std::string_view name) {
  return unicode::ascii_lower(split_name(name).extension.value_or(std::string_view()));
}

bool wildcard_match(std::string_view pattern_text, std::string_view name_text) {
  return match_folded(lowered(pattern_text), lowered(name_text), [](char32_t c) { return c; });
}

namespace {

bool hold(const Conditions& c, std::string_view name, uint64_t age_seconds, bool test_names) {
  const std::string e = extension_of(name);
  if (any_matches(c.exclude_patterns, name)) return false;
  if (!c.extensions.empty() && std::none_of(c.extensions.begin(), c.extensions.end(),
                                            [&](const std::string& x) { return unicode::ascii_iequals(x, e); }))
    return false;
  if (!c.categories.empty() &&
      std::find(c.categories.begin(), c.categories.end(), category::of_extension(e)) == c.categories.end())
    return false;
  if (test_names && !c.name_patterns.empty() && !any_matches(c.name_patterns, name)) return false;
  // Compared in whole days: days times 86,400 would wrap for the largest day counts.
  if (c.older_than_days) return age_seconds / kSecondsPerDay >= *c.older_than_days;
  return true;
}

}  // namespace

bool conditions_hold(const Conditions& c, std::string_view name, uint64_t age_seconds) {
  return hold(c, name, age_seconds, true);
}

std::optional<std::string_view> protected_reason(const Rule& rule, std::string_view name) {
  const std::string n = unicode::to_lower(name);
  const std::string_view e = split_name(n).extension.value_or(std::string_view());

  if (!n.empty() && (n[0] == '$' || n[0] == '.' || n[0] == '~')) return "hidden or temporary";
  if (n == "thumbs.db" || n == "desktop.ini" || n == "icon\r") return "belongs to the folder, not to you";
  if (contains({"lnk", "url", "alias", "webloc"}, e)) {
    const std::string suffix = "." + std::string(e);
    const auto& c = rule.conditions;
    const bool asked = std::any_of(c.extensions.begin(), c.extensions.end(),
                                   [&](const std::string& x) { return unicode::ascii_iequals(x, e); }) ||
                       std::any_of(c.name_patterns.begin(), c.name_patterns.end(),
                                   [&](const std::string& p) { return unicode::to_lower(p).ends_with(suffix); });
    if (!asked) return "shortcut";
  }
  if (!rule.include_junk) {
    if (contains({"tmp", "part", "partial", "download", "crdownload"}, e)) return "still downloading";
    if (n.starts_with("unconfirmed")) return "still downloading";
  }
  return std::nullopt;
}

NameMatch plan::match_by_name(const Rule& rule, std::string_view name, uint64_t age_seconds, bool is_pdf) {
  const Conditions& c = rule.conditions;
  if (!c.pdf_text || !is_pdf || c.pdf_words.empty())
    return conditions_hold(c, name, age_seconds) ? NameMatch::Yes : NameMatch::No;

  if (!hold(c, name, age_seconds, false)) return NameMatch::No;
  // A PDF whose name already matches is taken without reading its text.
  if (any_matches(c.name_patterns, name)) return NameMatch::Yes;
  return NameMatch::NeedsText;
}

}  // namespace drawlyne
