#include "rules/matching.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// ---- a rule's conditions, made ready for many names ----------------------------

namespace {

// Which of 64 buckets of ASCII characters a text holds (a character's bucket
// is its code modulo 64). A name that lacks a bucket of a pattern's literal
// characters cannot match it: most names are turned down by one comparison.
uint64_t buckets_of(std::string_view ascii) {
  uint64_t held = 0;
  for (const char c : ascii) held |= uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return held;
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

NameFacts::NameFacts(std::string_view name) {
  ascii = unicode::is_ascii(name);
  if (ascii) {
    for (const char c : name) buckets |= uint64_t{1} << (static_cast<unsigned char>(ascii_lower_char(c)) & 63);
  }
  const std::string_view e = split_name(name).extension.value_or(std::string_view());
  if (e.size() > sizeof extension) return;
  short_extension = true;
  extension_size = static_cast<uint8_t>(e.size());
  char lowered[sizeof extension] = {};
  for (size_t i = 0; i < e.size(); ++i) lowered[i] = ascii_lower_char(e[i]);
  std::memcpy(&extension, lowered, sizeof extension);
}

// A pattern lower-cased once. Where that leaves it ASCII, the common shapes
// (a text, a text and a star, a star and a text, a text between stars) are
// plain comparisons of the lowered name; a pattern holding any other
// character can never match an ASCII name, whose lowered characters are all
// ASCII.
struct NameMatcher::Pattern {
  enum Kind { Everything, Equal, Prefix, Suffix, Contains, General };
  Kind kind = General;
  bool ascii = false;
  uint64_t needs = 0;     // ascii: the buckets of its characters other than "*" and "?"
  std::string text;       // ascii: the literal of the simple kinds, the whole pattern for General
  std::u32string folded;  // the whole pattern, lowered

  explicit Pattern(std::string_view pattern) : folded(lowered(pattern)) {
    ascii = std::all_of(folded.begin(), folded.end(), [](char32_t c) { return c < 0x80; });
    if (!ascii) return;
    text.assign(folded.begin(), folded.end());
    std::string literals = text;
    std::erase_if(literals, [](char c) { return c == '*' || c == '?'; });
    needs = buckets_of(literals);
    if (text.empty()) {
      kind = Equal;
      return;
    }
    const size_t first = text.find_first_not_of('*');
    if (first == std::string::npos) {
      kind = Everything;
      return;
    }
    const size_t last = text.find_last_not_of('*');
    const std::string_view literal = std::string_view(text).substr(first, last - first + 1);
    if (literal.find_first_of("*?") != std::string_view::npos) return;
    const bool lead = first > 0, trail = last + 1 < text.size();
    kind = lead ? (trail ? Contains : Suffix) : (trail ? Prefix : Equal);
    text = std::string(literal);
  }

  // Whether the name matches; an ASCII name only once `any` found that the
  // pattern is ASCII and its buckets are all in the name.
  bool matches(const Name& name) const;
};

namespace {

// A text with A to Z lowered, kept in place when it is short, as names and
// extensions nearly always are: asked about every file, it allocates nothing.
class AsciiLowered {
 public:
  explicit AsciiLowered(std::string_view s) {
    if (s.size() > sizeof short_) {
      long_ = unicode::ascii_lower(s);
      view_ = long_;
      return;
    }
    for (size_t i = 0; i < s.size(); ++i) short_[i] = ascii_lower_char(s[i]);
    view_ = std::string_view(short_, s.size());
  }
  AsciiLowered(const AsciiLowered&) = delete;
  AsciiLowered& operator=(const AsciiLowered&) = delete;

  std::string_view view() const { return view_; }

 private:
  char short_[64];
  std::string long_;
  std::string_view view_;
};

}  // namespace

// A name as the conditions need it: its facts, and the other forms made at
// most once and only when a condition asks for them.
struct NameMatcher::Name {
  std::string_view text;
  const NameFacts& facts;
  mutable std::optional<AsciiLowered> lowered_extension;
  mutable std::optional<AsciiLowered> ascii_lowered;
  mutable std::optional<std::u32string> folded;

  Name(std::string_view t, const NameFacts& f) : text(t), facts(f) {}
  bool ascii() const { return facts.ascii; }
  // `extension_of` the name.
  std::string_view extension() const {
    if (!lowered_extension) {
      if (facts.short_extension) {
        char bytes[sizeof facts.extension];
        std::memcpy(bytes, &facts.extension, sizeof bytes);
        lowered_extension.emplace(std::string_view(bytes, facts.extension_size));
      } else {
        lowered_extension.emplace(split_name(text).extension.value_or(std::string_view()));
      }
    }
    return lowered_extension->view();
  }
  std::string_view lowered_ascii() const {
    if (!ascii_lowered) ascii_lowered.emplace(text);
    return ascii_lowered->view();
  }
  const std::u32string& lowered_full() const {
    if (!folded) folded = lowered(text);
    return *folded;
  }
};

bool NameMatcher::Pattern::matches(const Name& name) const {
  const auto same = [](auto c) { return c; };
  if (!name.ascii()) return match_folded(folded, name.lowered_full(), same);
  const std::string_view n = name.lowered_ascii();
  switch (kind) {
    case Everything: return true;
    case Equal: return n == text;
    case Prefix: return n.starts_with(text);
    case Suffix: return n.ends_with(text);
    case Contains: return n.find(text) != std::string_view::npos;
    case General: break;
  }
  return match_folded(std::string_view(text), n, same);
}

namespace {

// The bytes of a text of at most eight characters as one number, the rest zero.
uint64_t packed(std::string_view s) {
  uint64_t n = 0;
  std::memcpy(&n, s.data(), s.size());
  return n;
}

}  // namespace

void NameMatcher::Extensions::add(std::string_view lowered) {
  if (lowered.size() <= sizeof(uint64_t)) {
    short_.push_back({packed(lowered), lowered.size()});
  } else {
    long_.emplace_back(lowered);
  }
}

bool NameMatcher::Extensions::contains(const NameFacts& facts) const {
  return std::find(short_.begin(), short_.end(), Short{facts.extension, facts.extension_size}) != short_.end();
}

bool NameMatcher::Extensions::contains(std::string_view lowered) const {
  if (lowered.size() <= sizeof(uint64_t)) {
    return std::find(short_.begin(), short_.end(), Short{packed(lowered), lowered.size()}) != short_.end();
  }
  return std::find(long_.begin(), long_.end(), lowered) != long_.end();
}

NameMatcher::NameMatcher(const Conditions& conditions) : c_(conditions) {
  for (const std::string& p : c_.exclude_patterns) excludes_.emplace_back(p);
  for (const std::string& p : c_.name_patterns) names_.emplace_back(p);
  for (const std::string& e : c_.extensions) extensions_.add(unicode::ascii_lower(e));
  by_index_ = std::find(c_.categories.begin(), c_.categories.end(), Category::Other) != c_.categories.end();
  if (by_index_) return;
  // Every extension whose category the conditions name: one of these, or
  // none at all.
  for (Category c : c_.categories) {
    for (const std::string& e : category::extensions(c)) {
      if (category::of_extension(e) == c) category_extensions_.add(e);
    }
  }
}

NameMatcher::~NameMatcher() = default;

bool NameMatcher::any(const std::vector<Pattern>& patterns, const Name& name) {
  const NameFacts& f = name.facts;
  return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& p) {
    // The buckets turn most names down before any character is compared.
    if (f.ascii && (!p.ascii || (p.needs & ~f.buckets) != 0)) return false;
    return p.matches(name);
  });
}

// Every condition must hold, so the cheapest are asked first: the age, then
// the extension, then the patterns.
bool NameMatcher::hold(const Name& name, uint64_t age_seconds, bool test_names) const {
  // Compared in whole days: days times 86,400 would wrap for the largest day counts.
  if (c_.older_than_days && age_seconds / kSecondsPerDay < *c_.older_than_days) return false;
  if (!extensions_.empty() && !extension_named(extensions_, name)) return false;
  if (!c_.categories.empty()) {
    const bool named = by_index_ ? std::find(c_.categories.begin(), c_.categories.end(),
                                             category::of_extension(name.extension())) != c_.categories.end()
                                 : extension_named(category_extensions_, name);
    if (!named) return false;
  }
  if (any(excludes_, name)) return false;
  return !test_names || names_.empty() || any(names_, name);
}

bool NameMatcher::extension_named(const Extensions& set, const Name& name) {
  return name.facts.short_extension ? set.contains(name.facts) : set.contains(name.extension());
}

bool NameMatcher::holds(std::string_view name, uint64_t age_seconds) const {
  const NameFacts facts(name);
  return hold(Name(name, facts), age_seconds, true);
}

NameMatch NameMatcher::match(std::string_view name, uint64_t age_seconds, bool is_pdf) const {
  const NameFacts facts(name);
  return verdict(Name(name, facts), age_seconds, is_pdf);
}

NameMatch NameMatcher::match(std::string_view name, const NameFacts& facts, uint64_t age_seconds) const {
  return verdict(Name(name, facts), age_seconds, std::nullopt);
}

NameMatch NameMatcher::verdict(const Name& n, uint64_t age_seconds, std::optional<bool> is_pdf) const {
  const bool words_decide = c_.pdf_text && !c_.pdf_words.empty() && (is_pdf ? *is_pdf : n.extension() == "pdf");
  if (!words_decide) return hold(n, age_seconds, true) ? NameMatch::Yes : NameMatch::No;

  if (!hold(n, age_seconds, false)) return NameMatch::No;
  // A PDF whose name already matches is taken without reading its text.
  if (any(names_, n)) return NameMatch::Yes;
  return NameMatch::NeedsText;
}

bool conditions_hold(const Conditions& c, std::string_view name, uint64_t age_seconds) {
  return NameMatcher(c).holds(name, age_seconds);
}

std::optional<std::string_view> protected_reason(const Rule& rule, std::string_view name) {
  const std::string n = unicode::to_lower(name);
  const std::string_view e = split_name(n).extension.value_or(std::string_view());

  if (!n.empty() && (n[0] == '$' || n[0] == '.' || n[0] == '~')) return "hidden or temporary";
  if (n == "thumbs.db" || n == "desktop.ini" || n == "icon\r") return "belongs to the folder, not to you";
  // A desktop's launchers (.desktop) are its shortcuts.
  if (contains({"lnk", "url", "alias", "webloc", "desktop"}, e)) {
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
  return NameMatcher(rule.conditions).match(name, age_seconds, is_pdf);
}

}  // namespace drawlyne
