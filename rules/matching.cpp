#include "rules/matching.h"

#include <algorithm>
#include <array>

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

bool any_matches(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return wildcard_match(p, name); });
}

bool contains(std::initializer_list<std::string_view> set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

Category category::of_extension(std::string_view extension) {
  if (extension.empty()) return Category::Other;
  const std::string e = unicode::ascii_lower(extension);
  for (Category c : kAll) {
    const auto& list = extensions(c);
    if (std::find(list.begin(), list.end(), e) != list.end()) return c;
  }
  return Category::Other;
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
  const std::u32string pattern = unicode::code_points(unicode::to_lower(pattern_text));
  const std::u32string name = unicode::code_points(unicode::to_lower(name_text));
  size_t p = 0, t = 0;
  std::optional<size_t> star;  // pattern position of the last "*" seen
  size_t mark = 0;             // name position that star currently stands up to
  while (t < name.size()) {
    // A literal match comes first, so a "*" in the pattern meets a "*" in the name as that character.
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p;
      mark = t;
      ++p;
    } else if (star) {
      p = *star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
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
