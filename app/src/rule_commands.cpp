// The rule and run commands: reading and changing the rules, and running them.

#include <algorithm>

#include "app/src/appcore.h"
#include "app/src/conflicts.h"
#include "app/src/grants.h"
#include "app/src/handlers.h"
#include "app/src/i18n.h"
#include "app/src/presets.h"
#include "rules/unicode.h"

namespace drawlyne::commands {
namespace {

// Finds a rule by id with a linear search; with duplicate ids the first one wins, and an unknown
// id gives nullptr. The pointer points into `config.rules`, so it is usable only while the lock is
// held and the vector is not resized.
Rule* find_rule(Config& config, std::string_view id) {
  auto it = std::find_if(config.rules.begin(), config.rules.end(), [&](const Rule& r) { return r.id == id; });
  return it == config.rules.end() ? nullptr : &*it;
}

// A run or preview result becomes its serialized report, or an error answer carrying the result's
// error text.
Answer report(const Result<RunReport>& r) { return r ? Answer{true, r->serialize()} : Answer::error(r.error()); }

/// A shipped recipe's destination in `language` when it still holds the
/// destination shipped in any language (today's or an earlier release's);
/// any other destination is the user's and stays.
void localise_dest(Rule& rule, std::string_view language) {
  auto* move = rule.action.get_if<RuleAction::MoveTo>();
  // Only shipped recipes whose action is a move have a destination to translate; every other rule
  // is left alone.
  if (!rule.preset || !move) return;
  const std::string& preset = *rule.preset;
  // The first pass compares the rule's destination with each language's current shipped
  // destination. On a match, the destination becomes the one shipped for `language`; if that
  // language ships none, it stays as it is. For example, a destination shipped in "fr" with
  // `language` "es" becomes the "es" destination.
  for (const char* code : {"en", "ar", "es", "fr"}) {
    if (presets::shipped_dest(preset, code) == move->dest) {
      if (auto local = presets::shipped_dest(preset, language)) rule.action = RuleAction::MoveTo{*local};
      return;
    }
  }
  // Legacy destinations are tried only when no current one matched. A match takes the first of
  // `language`'s legacy list, and an empty list leaves the destination unchanged.
  for (const char* code : {"en", "ar", "es", "fr"}) {
    auto legacy = presets::legacy_dests(preset, code);
    if (std::find(legacy.begin(), legacy.end(), move->dest) != legacy.end()) {
      auto local = presets::legacy_dests(preset, language);
      if (!local.empty()) rule.action = RuleAction::MoveTo{local.front()};
      return;
    }
  }
}

}  // namespace

Answer get_config(Call& c) {
  // The pages never see bookmark data.
  Config config = c.core().with_config([](const Config& cfg) { return grants::for_window(cfg); });
  return Answer{true, config.to_compact()};
}

Answer add_rule(Call& c) {
  AppCore& core = c.core();
  Rule added;
  {
    auto hold = core.lock_config();
    Config& config = core.config_locked();
    // The base name is always taken in English, whatever the interface language.
    const std::string base = i18n::t_in("en", "recipe.sort_my_folder.name");
    // Counts every name that starts with the base, including longer ones. With two such rules the
    // new one is named the base plus " 3"; with none it is named the bare base.
    size_t alike = std::count_if(config.rules.begin(), config.rules.end(),
                                 [&](const Rule& r) { return r.name.starts_with(base); });
    // Takes the lowest free "custom-N" id, starting at 1. After custom-1 is deleted while custom-2
    // remains, the next rule gets custom-1 again.
    uint64_t n = 1;
    while (Rule::find(config.rules, "custom-" + std::to_string(n))) ++n;
    added = presets::rule("custom-" + std::to_string(n), alike == 0 ? base : base + " " + std::to_string(alike + 1),
                          {}, Conditions{}, RuleAction::MoveTo{""});
    // With no preset the rule counts as the user's: `delete_rule` may remove it and
    // `localise_dest` never rewrites its destination.
    added.mode = Mode::Manual;
    added.preset.reset();
    config.rules.push_back(added);
  }
  // The save runs after the lock scope ends. If it fails, the new rule remains in the in-memory
  // configuration while the page gets the error.
  if (Status saved = core.save(); !saved) return Answer::error(saved.error());
  return Answer{true, added.to_compact()};
}

Answer update_rule(Call& c) {
  Rule edited = c.rule("rule");
  AppCore& core = c.core();
  {
    auto hold = core.lock_config();
    Config& config = core.config_locked();
    Rule* stored = find_rule(config, edited.id);
    // An edit can only replace an existing rule, never create one.
    if (!stored) return refuse("refuse.no_such_rule");
    edited.name = unicode::trim(edited.name);
    if (edited.name.empty()) return refuse("refuse.no_name");
    // The page can switch a rule off by leaving it unconfigured, never on.
    edited.enabled = stored->enabled && edited.is_configured();
    // `folder_lang` always comes from the stored rule, so the page cannot clear it and make
    // `set_rule_enabled` localise the destination a second time.
    edited.folder_lang = stored->folder_lang;
    // Checked before the stored rule is replaced, so a clash leaves the configuration as it was.
    if (auto clash = conflicts::first_clash(config.rules, edited, core.folders())) {
      return Answer::error(clash->sentence);
    }
    *stored = std::move(edited);
  }
  return answer(core.save());
}

Answer delete_rule(Call& c) {
  std::string id = c.text("id");
  AppCore& core = c.core();
  {
    auto hold = core.lock_config();
    Config& config = core.config_locked();
    Rule* stored = find_rule(config, id);
    if (!stored) return refuse("refuse.no_such_rule");
    // Shipped recipes can be switched off but never deleted.
    if (stored->preset) return refuse("refuse.shipped_recipe");
    // Turns the pointer back into an index; this is valid because `find_rule` returned an element
    // of this same vector.
    config.rules.erase(config.rules.begin() + (stored - config.rules.data()));
  }
  return answer(core.save());
}

Answer set_rule_enabled(Call& c) {
  std::string id = c.text("id");
  bool enabled = c.boolean("enabled");
  AppCore& core = c.core();
  {
    auto hold = core.lock_config();
    Config& config = core.config_locked();
    Rule* stored = find_rule(config, id);
    if (!stored) return refuse("refuse.no_such_rule");
    if (!enabled) {
      stored->enabled = false;
    } else {
      if (!stored->is_configured()) return refuse("refuse.not_configured");
      // The rule is changed on a copy, so a clash leaves the stored rule exactly as it was.
      Rule on = *stored;
      on.enabled = true;
      // A rule's folder words are put into the interface language once, the
      // first time it is switched on.
      if (!on.folder_lang) {
        std::string language(i18n::interface_language());
        localise_dest(on, language);
        on.folder_lang = language;
      }
      if (auto clash = conflicts::first_clash(config.rules, on, core.folders())) {
        return Answer::error(clash->sentence);
      }
      *stored = std::move(on);
    }
  }
  if (Status saved = core.save(); !saved) return Answer::error(saved.error());
  // Switching a rule off runs nothing and answers an empty report. Switching one on answers the
  // report of running the enabled armed rules, and that run happens only after a successful save.
  if (!enabled) return Answer{true, RunReport{}.serialize()};
  return Answer{true, core.run_enabled_armed().serialize()};
}

Answer get_conflicts(Call& c) {
  AppCore& core = c.core();
  return Answer::value(core.with_config(
      [&](const Config& config) { return conflicts::to_json(conflicts::conflicts_among(config.rules, core.folders())); }));
}

// Looks the preset up by id among the shipped default rules. It answers null when no preset was
// given or no default rule has that id.
Answer default_recipe_name(Call& c) {
  std::optional<std::string> preset = c.optional_text("preset");
  if (!preset) return Answer::null();
  for (const Rule& r : presets::default_rules()) {
    if (r.id == *preset) return Answer::value(r.name);
  }
  return Answer::null();
}

Answer run_now(Call& c) { return Answer{true, c.core().run_enabled_armed().serialize()}; }

Answer run_rule_now(Call& c) { return report(c.core().run_one(c.text("id"))); }

Answer preview_rule(Call& c) { return report(c.core().preview(c.rule("rule"))); }

}  // namespace drawlyne::commands
