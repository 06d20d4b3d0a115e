/*
 * Decides which rules go into a recipe export, checks and takes in an imported file, and reports
 * which folders an imported rule lacks here. export_recipes compares preset rules with their
 * shipped form through shape. parse accepts text only when format, version and recipe count match
 * RecipeFile; adopt renumbers and switches off the parsed rules; needs checks their resolved
 * folders on this computer.
 */
#include "app/src/recipes_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/src/grants.h"
#include "rules/unicode.h"

namespace drawlyne {

namespace fs = std::filesystem;
using jsonio::Value;

std::string RecipeFile::serialize() const {
  Value v = Value::object();
  v["format"] = format;
  v["version"] = version;
  v["recipes"] = Rule::list_to_value(recipes);
  return jsonio::pretty(v);
}

Value Needs::to_value() const {
  Value v = Value::object();
  v["id"] = id;
  v["name"] = name;
  v["missing"] = jsonio::from_strings(missing);
  return v;
}

namespace recipes_file {

namespace {

bool is_folder(const fs::path& p) {
  // The error_code overload makes an absent or unreadable path count as not a folder instead of
  // throwing.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A destination that does not exist yet is fine when moving can create it:
// some folder on its way, below the root, is already there.
bool destination_reachable(const fs::path& dest) {
  if (!dest.is_absolute()) return false;
  // Walks up from the destination: for "/home/u/Sorted/new" where only "/home/u" exists, the two
  // absent levels are passed and the walk returns true at "/home/u".
  for (fs::path p = dest;; p = p.parent_path()) {
    if (paths::components(p.native()).size() <= 1) return false;  // reached the root
    if (is_folder(p)) return true;
  }
}

}  // namespace

Value shape(const Rule& rule) {
  Value v = Value::object();
  v["name"] = rule.name;
  v["watches"] = jsonio::from_strings(rule.watches);
  v["conditions"] = rule.conditions.serialize();
  v["action"] = rule.action.serialize();
  v["mode"] = std::string(mode::name(rule.mode));
  v["include_junk"] = rule.include_junk;
  return v;
}

std::vector<Rule> export_recipes(const std::vector<Rule>& rules, const std::vector<Rule>& shipped) {
  std::vector<Rule> out;
  for (const Rule& r : rules) {
    const Rule* original = r.preset ? Rule::find(shipped, r.id) : nullptr;
    // A rule is left out only when all of these hold: it is a preset, it is switched off, it is
    // found among the shipped rules, and its shape is unchanged.
    if (!r.preset || r.enabled || original == nullptr || shape(r) != shape(*original)) out.push_back(r);
  }
  return out;
}

std::optional<std::vector<Rule>> parse(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  auto parsed = jsonio::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Value& v = *parsed;
  auto format = v.find("format");
  auto version = v.find("version");
  auto recipes = v.find("recipes");
  if (format == v.end() || version == v.end() || recipes == v.end()) return std::nullopt;
  if (!format->is_string() || *format != RecipeFile::kFormat) return std::nullopt;
  auto number = jsonio::as_u32(*version);
  if (!number.ok() || *number != RecipeFile::kVersion) return std::nullopt;
  auto rules = Rule::list_from_value(*recipes);
  // An empty list, or one longer than kMaxRecipes, is refused like a malformed file.
  if (!rules.ok() || rules->empty() || rules->size() > RecipeFile::kMaxRecipes) return std::nullopt;
  return std::move(rules).value();
}

std::vector<Rule> adopt(std::vector<Rule> rules, const std::vector<std::string>& ids_in_use) {
  std::vector<std::string> taken = ids_in_use;
  for (Rule& r : rules) {
    // Counting restarts at 1 for each rule, but taken grows as ids are handed out; with
    // "imported-1" in use, two rules get "imported-2" and "imported-3".
    for (unsigned n = 1;; ++n) {
      std::string id = "imported-" + std::to_string(n);
      if (std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
      r.id = id;
      taken.push_back(std::move(id));
      break;
    }
    r.enabled = false;
    // Without a preset, export_recipes treats the rule as the user's own, so it always goes out in
    // later exports.
    r.preset.reset();
    if (auto* move = std::get_if<RuleAction::MoveTo>(&r.action.value))
      std::replace(move->dest.begin(), move->dest.end(), '\\', '/');
  }
  return rules;
}

Needs needs(const Rule& rule, const Folders& folders) {
  std::vector<fs::path> watches;
  for (const std::string& w : rule.watches)
    if (!unicode::is_blank(w)) watches.push_back(folders.resolve(w));
  std::vector<std::string> missing;
  for (const fs::path& candidate : grants::folders_used(rule, folders)) {
    // A folder that is also a watch must already exist; any other folder is a destination, and
    // moving may create it.
    const bool is_watch =
        std::any_of(watches.begin(), watches.end(), [&](const fs::path& w) { return paths::same_path(w, candidate); });
    const bool there = is_watch ? is_folder(candidate) : destination_reachable(candidate);
    if (!there) missing.push_back(paths::text_of(candidate));
  }
  // std::unique removes only adjacent repeats, so the sort has to come first.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return Needs{rule.id, rule.name, std::move(missing)};
}

}  // namespace recipes_file

}  // namespace drawlyne
