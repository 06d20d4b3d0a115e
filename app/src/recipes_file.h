#pragma once
// The file in which recipes travel from one computer to another
// ("drawlyne-recipes.json"): which rules go out, the file's form, how a chosen
// file is checked and taken in, and which folders an imported recipe lacks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/paths.h"
#include "rules/jsonio.h"
#include "rules/rule.h"

namespace drawlyne {

struct RecipeFile {
  static constexpr std::string_view kFormat = "drawlyne-recipes";
  static constexpr uint32_t kVersion = 1;
  static constexpr size_t kMaxRecipes = 200;

  std::string format{kFormat};
  uint32_t version = kVersion;
  std::vector<Rule> recipes;

  /// Two-space indent, no final line feed.
  std::string serialize() const;
};

/// What one imported recipe still lacks on this computer.
struct Needs {
  std::string id;
  std::string name;
  std::vector<std::string> missing;  // sorted, no duplicates

  bool operator==(const Needs&) const = default;
  jsonio::Value to_value() const;
};

namespace recipes_file {

/// The rules that belong in an export, in order: the user's own, those
/// switched on, those whose id no shipped recipe has, and shipped recipes
/// whose shape differs from the shipped one.
std::vector<Rule> export_recipes(const std::vector<Rule>& rules, const std::vector<Rule>& shipped);

/// The parts of a rule that count when comparing it with its shipped recipe:
/// name, watches, conditions, action, mode, include_junk.
jsonio::Value shape(const Rule& rule);

/// The recipes of a valid recipe file (leading byte-order marks ignored,
/// 1 to 200 recipes); none for anything else, whatever the reason.
std::optional<std::vector<Rule>> parse(std::string_view text);

/// Makes parsed rules ready to append: fresh "imported-N" ids not in use,
/// switched off, no preset, destinations with slashes.
std::vector<Rule> adopt(std::vector<Rule> rules, const std::vector<std::string>& ids_in_use);

/// The rule's folders that are not on this computer: a watch folder that is
/// not an existing folder, a destination that is relative or whose nearest
/// existing ancestor is the root.
Needs needs(const Rule& rule, const Folders& folders);

}  // namespace recipes_file

}  // namespace drawlyne
