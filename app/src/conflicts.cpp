/*
 * Finds pairs of enabled watching rules that could both take one file in a folder they share, by
 * making up example file names and running them through the pass's name matcher with an old
 * modification time. `conflicts_among` and `first_clash` walk pairs into `collision`. `collision`
 * tries every candidate name in every shared folder and stops at the first name both rules claim.
 * The resulting `Conflict` carries a translated sentence from `clash_sentence`, which picks its
 * wording from how many kinds of condition each rule sets.
 */
#include "app/src/conflicts.h"

#include <algorithm>
#include <chrono>

#include "app/src/engine.h"
#include "app/src/i18n.h"
#include "rules/matching.h"
#include "rules/unicode.h"

namespace drawlyne {

namespace fs = std::filesystem;

jsonio::Value Conflict::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["a"] = a;
  v["b"] = b;
  v["a_name"] = a_name;
  v["b_name"] = b_name;
  v["folder"] = folder;
  v["example"] = example;
  v["sentence"] = sentence;
  return v;
}

std::string Conflict::serialize() const { return jsonio::compact(to_json()); }

namespace conflicts {

namespace {

// How old the example files are: old enough for any sensible age condition.
constexpr std::chrono::seconds kExampleAge{345'600'000};  // 4,000 days

// Only such a rule acts by itself on a folder, so any other rule clashes with nothing.
bool can_run_on_its_own(const Rule& r) { return r.enabled && r.mode == Mode::Watch && r.is_configured(); }

bool claims(const Rule& rule, const fs::path& example, Clock::time_point mtime, Clock::time_point now) {
  // A name the rule protects is claimed by no rule, whatever its conditions say.
  if (protected_reason(rule, example.filename().native())) return false;
  // Words in a PDF decide only once a real file is read, so that too is a claim.
  return engine::match_by_name(rule, example, mtime, now) != NameMatch::No;
}

// Counts how many of the three condition kinds are set, 0 to 3: patterns and extensions without
// categories give 2. A lower count is the broader rule.
size_t specificity(const Rule& r) {
  const Conditions& c = r.conditions;
  return !c.name_patterns.empty() + !c.extensions.empty() + !c.categories.empty();
}

// The patterns that name the narrow rule's files; none when it selects by
// the category Other, which has no extensions to name.
std::vector<std::string> narrow_patterns(const Rule& narrow) {
  const Conditions& c = narrow.conditions;
  // Patterns win: when set they are returned alone, even if extensions or categories are set too.
  if (!c.name_patterns.empty()) return c.name_patterns;
  std::vector<std::string> out;
  if (!c.extensions.empty()) {
    for (const std::string& e : c.extensions) out.push_back("*." + e);
    return out;
  }
  for (Category cat : c.categories) {
    // Other anywhere in the list also drops the patterns already gathered from earlier categories.
    if (cat == Category::Other) return {};
    for (const std::string& e : category::extensions(cat)) out.push_back("*." + e);
  }
  return out;
}

// The patterns for a sentence, each isolated on its own: isolated together, a
// list whose first pattern is Arabic would read backwards in a Latin sentence.
std::string isolated_patterns(const std::vector<std::string>& patterns) {
  std::string out;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i) out += ", ";
    out += i18n::isolate(patterns[i]);
  }
  return out;
}

}  // namespace

// Keeps the list's order, one object per conflict.
jsonio::Value to_json(const std::vector<Conflict>& list) {
  jsonio::Value v = jsonio::Value::array();
  for (const Conflict& c : list) v.push_back(c.to_json());
  return v;
}

// Each unordered pair is tried once: three rules give (0,1), (0,2), (1,2).
std::vector<Conflict> conflicts_among(const std::vector<Rule>& rules, const Folders& folders) {
  std::vector<Conflict> out;
  for (size_t i = 0; i < rules.size(); ++i) {
    for (size_t j = i + 1; j < rules.size(); ++j) {
      if (auto c = collision(rules[i], rules[j], folders)) out.push_back(std::move(*c));
    }
  }
  return out;
}

std::optional<Conflict> first_clash(const std::vector<Rule>& rules, const Rule& rule, const Folders& folders) {
  // List order, skipping any entry with the same id, so the rule is never compared with its own
  // stored copy.
  for (const Rule& other : rules) {
    if (other.id == rule.id) continue;
    if (auto c = collision(rule, other, folders)) return c;
  }
  return std::nullopt;
}

std::optional<Conflict> collision(const Rule& a, const Rule& b, const Folders& folders) {
  if (a.id == b.id || !can_run_on_its_own(a) || !can_run_on_its_own(b)) return std::nullopt;
  const std::vector<std::string> candidates = candidate_names(a, b);
  const Clock::time_point now = Clock::now();
  // Examples are 4,000 days old, so an older-than condition of up to that many days still holds; a
  // rule asking more days claims no example.
  const Clock::time_point mtime = now - kExampleAge;
  // Folders go in `a`'s order and names in sorted order, so the example reported is the
  // byte-smallest name in the first shared folder.
  for (const std::string& entry : shared_folders(a.watches, b.watches, folders)) {
    const fs::path folder = folders.resolve(entry);
    for (const std::string& name : candidates) {
      const fs::path example = folder / name;
      if (!claims(a, example, mtime, now) || !claims(b, example, mtime, now)) continue;
      const std::string word = folder_word(entry, folders);
      return Conflict{a.id, b.id, a.name, b.name, word, name, clash_sentence(a, b, word, name)};
    }
  }
  return std::nullopt;
}

std::vector<std::string> candidate_names(const Rule& a, const Rule& b) {
  std::vector<std::string> exts;
  // Every known category extension is tried, so a rule that selects by category still meets names
  // of its kind.
  for (Category c : category::kAll) {
    for (const std::string& e : category::extensions(c)) exts.push_back(e);
  }
  for (const Rule* r : {&a, &b}) {
    for (const std::string& e : r->conditions.extensions) {
      std::string lower = unicode::ascii_lower(e);
      // A rule's own extensions are added in lower case, once each.
      if (std::find(exts.begin(), exts.end(), lower) == exts.end()) exts.push_back(std::move(lower));
    }
  }
  std::vector<std::string> out;
  // A rule without patterns stands for any name, sampled as "x".
  const std::vector<std::string> any = {"*"};
  for (const Rule* r : {&a, &b}) {
    const std::vector<std::string>& patterns = r->conditions.name_patterns.empty() ? any : r->conditions.name_patterns;
    for (std::string sample : patterns) {
      // Each wildcard becomes one "x": "scan?_*" gives "scanx_x".
      std::replace_if(
          sample.begin(), sample.end(), [](char c) { return c == '*' || c == '?'; }, 'x');
      // Only a sample without a dot gets every extension: "*.pdf" yields just "x.pdf", while
      // "invoice*" yields "invoicex", "invoicex.pdf" and so on.
      if (sample.find('.') == std::string::npos) {
        for (const std::string& e : exts) out.push_back(sample + "." + e);
      }
      out.push_back(std::move(sample));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> shared_folders(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                        const Folders& folders) {
  std::vector<fs::path> theirs;
  for (const std::string& entry : b) {
    // `b`'s entries are resolved once, outside the loop over `a`.
    if (!unicode::is_blank(entry)) theirs.push_back(folders.resolve(entry));
  }
  std::vector<std::string> out;
  for (const std::string& entry : a) {
    if (unicode::is_blank(entry)) continue;
    const fs::path mine = folders.resolve(entry);
    const bool shared =
        std::any_of(theirs.begin(), theirs.end(), [&](const fs::path& t) { return paths::same_path(mine, t); });
    // The same text is listed once; two different texts that resolve to one folder are both kept.
    if (shared && std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
  }
  return out;
}

std::string folder_word(std::string_view entry, const Folders& folders) {
  if (auto label = folders.label(folders.resolve(entry))) return *label;
  return std::string(entry);
}

std::string clash_sentence(const Rule& a, const Rule& b, std::string_view folder_word, std::string_view example) {
  // Only strictly fewer kinds make `b` the broader one; on a tie `a` counts as broad and `b` as
  // narrow.
  const bool b_broader = specificity(b) < specificity(a);
  const Rule& broad = b_broader ? b : a;
  const Rule& narrow = b_broader ? a : b;
  // Shipped recipes are stored under their English names; the sentence names
  // them as their cards do.
  i18n::Values values = {{"a", i18n::recipe_name(a.name)},
                         {"b", i18n::recipe_name(b.name)},
                         {"folder", i18n::isolate_ltr(folder_word)},
                         {"example", std::string(example)}};
  // A 2-against-1 pair takes the exclude wording; a tie, or a narrow rule selecting Other, falls
  // through to the narrowing wording.
  if (specificity(broad) < specificity(narrow)) {
    const std::vector<std::string> patterns = narrow_patterns(narrow);
    if (!patterns.empty()) {
      values.push_back({"narrow", i18n::recipe_name(narrow.name)});
      values.push_back({"broad", i18n::recipe_name(broad.name)});
      values.push_back({"patterns", isolated_patterns(patterns)});
      return i18n::tv("conflict.sentence.exclude", values);
    }
  }
  return i18n::tv("conflict.sentence.narrow", values);
}

}  // namespace conflicts
}  // namespace drawlyne
