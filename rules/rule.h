#pragma once
// What a rule is, and its one JSON form.
//
// Every place that stores or exchanges rules (the configuration file, the
// recipe file, command arguments and answers) goes through the readers and
// writers here, so the keys, their order and the omissions stay the same
// everywhere. Readers refuse a repeated key, a wrong type, a missing required
// key and any category, mode or action-kind text they do not know, with the
// usual reader wording ("missing field `id`"); keys they do not know are
// skipped. A record may also be given as a JSON list of its values in write
// order (the positional form).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/jsonio.h"
#include "rules/result.h"

namespace drawlyne {

/// The kind of a file, decided by its extension (see rules/matching.h for the
/// table). Declaration order is the order every list and table follows.
enum class Category { Images, Documents, Archives, Installers, Audio, Video, Other };

/// When a rule runs: on folder events and rescans, or only when the user runs it.
enum class Mode { Watch, Manual };

namespace category {
/// Every category in declaration order.
inline constexpr std::array<Category, 7> kAll = {Category::Images,     Category::Documents, Category::Archives,
                                                 Category::Installers, Category::Audio,     Category::Video,
                                                 Category::Other};
/// The JSON text, which is the value's name with its capital letter ("Images").
std::string_view name(Category c);
/// Exactly one of the seven names; anything else is an unknown variant.
Result<Category> from_text(std::string_view text);
/// A JSON text holding one of the seven names.
Result<Category> from_value(const jsonio::Value& v);
}  // namespace category

namespace mode {
/// "watch" or "manual".
std::string_view name(Mode m);
Result<Mode> from_text(std::string_view text);
Result<Mode> from_value(const jsonio::Value& v);
}  // namespace mode

/// The tests a file must pass. Every condition is optional: an empty list, an
/// absent number or a false flag means the test is not made.
struct Conditions {
  std::vector<std::string> extensions;  // without the dot, compared ignoring ASCII case
  std::vector<Category> categories;
  std::vector<std::string> name_patterns;     // wildcards; the name must match one
  std::vector<std::string> exclude_patterns;  // wildcards; a match is never selected
  std::optional<uint64_t> older_than_days;
  bool pdf_text = false;  // let the words of a PDF's text decide
  std::vector<std::string> pdf_words;

  /// Object form; "pdf_text" only when true, "pdf_words" only when it holds a word.
  jsonio::Value serialize() const;
  /// Object or positional form; null is refused.
  static Result<Conditions> from_value(const jsonio::Value& v);

  bool operator==(const Conditions&) const = default;
};

/// What a rule does with a selected file. JSON: an object whose "kind" names
/// the kind ("move_to", "rename", "stage_delete") beside that kind's member.
struct RuleAction {
  struct MoveTo {
    std::string dest;  // destination template
    bool operator==(const MoveTo&) const = default;
  };
  struct Rename {
    std::string pattern;  // rename template
    bool operator==(const Rename&) const = default;
  };
  struct StageDelete {
    bool operator==(const StageDelete&) const = default;
  };

  std::variant<MoveTo, Rename, StageDelete> value = StageDelete{};

  RuleAction() = default;
  RuleAction(MoveTo a) : value(std::move(a)) {}
  RuleAction(Rename a) : value(std::move(a)) {}
  RuleAction(StageDelete a) : value(a) {}

  /// The kind, or null when the action is of another kind.
  template <class Kind>
  const Kind* get_if() const {
    return std::get_if<Kind>(&value);
  }
  /// "move_to", "rename" or "stage_delete".
  std::string_view kind_text() const;

  /// "kind" first, then "dest" or "pattern".
  jsonio::Value serialize() const;
  /// Object form (other members skipped) or positional form [kind, member].
  static Result<RuleAction> from_value(const jsonio::Value& v);

  bool operator==(const RuleAction&) const = default;
};

/// One shipped recipe or one rule of the user's; both have the same shape.
struct Rule {
  std::string id;  // compared exactly
  std::string name;
  bool enabled = false;
  std::vector<std::string> watches;  // stored folder texts; blank entries are allowed
  Conditions conditions;
  RuleAction action;
  Mode mode = Mode::Watch;
  bool include_junk = false;               // may also act on files that look unfinished
  std::optional<std::string> preset;       // id of the shipped recipe this rule is
  std::optional<std::string> folder_lang;  // language its folder names were filled in

  /// True when some watch entry is not blank and, for a move, the destination
  /// is not blank. Unconfigured rules are never run.
  bool is_configured() const;

  /// The ten keys in order: "watches" always a list, "preset" a text or null,
  /// "folder_lang" only when present. Never fails.
  jsonio::Value to_value() const;
  /// Two-space indent, one member or element per line.
  std::string to_pretty() const;
  /// The same members without white space.
  std::string to_compact() const;

  /// Reads an object (where "watch" is a second name for "watches") or the
  /// positional form. "id", "name", "enabled" and "action" are required.
  static Result<Rule> from_value(const jsonio::Value& v);
  /// The same from JSON text, through the strict reader.
  static Result<Rule> from_json(std::string_view text);

  /// A JSON list of rules; one bad element fails the whole list.
  static Result<std::vector<Rule>> list_from_value(const jsonio::Value& v);
  static jsonio::Value list_to_value(const std::vector<Rule>& rules);

  /// The first rule of the list whose id is exactly `id`, or null.
  static const Rule* find(const std::vector<Rule>& rules, std::string_view id);

  bool operator==(const Rule&) const = default;
};

}  // namespace drawlyne
