#pragma once
// The ten shipped recipes, the destinations the moving ones ship with in each
// interface language, and the one legacy destination still recognised.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule.h"

namespace drawlyne::presets {

/// A switched-off watching rule that is the shipped recipe `id`.
Rule rule(std::string id, std::string name, std::vector<std::string> watches, Conditions conditions, RuleAction action);

/// The ten recipes in their order, freshly made: switched off, English names
/// and English destinations whatever the interface language.
std::vector<Rule> default_rules();

/// The shipped destination of a moving recipe with its folder word in
/// `language` (English for a language without a table); none for any other id.
std::optional<std::string> shipped_dest(std::string_view id, std::string_view language);

/// A move to the English shipped destination. Only for the seven moving
/// recipes; any other id stops the program.
RuleAction shipped_move(std::string_view id);

/// Destinations an earlier release shipped for the recipe, in `language`.
std::vector<std::string> legacy_dests(std::string_view id, std::string_view language);

}  // namespace drawlyne::presets
