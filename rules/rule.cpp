/*
 * Reads and writes rules and their parts as jsonio values. Each record type has a key table whose
 * positions are field indices, and one switch per type reads the field at an index. The object
 * form (key looked up in the table) and the positional form (element i is field i) therefore share
 * the same field readers. Writers emit keys in table order, and every reader stops at the first
 * failing field and passes its error text on.
 */
#include "rules/rule.h"

#include "rules/unicode.h"

namespace drawlyne {

using jsonio::Value;

namespace {

// Indexed by the Category value in category::name, so the order must follow the enum's
// declaration.
constexpr std::string_view kCategoryNames[] = {"Images", "Documents", "Archives", "Installers",
                                               "Audio",  "Video",     "Other"};
// Expected-length wording used when a positional list holds more elements than the record has
// fields.
constexpr const char* kTooLong = "fewer elements in array";

// Readers of the member types, in the usual wording.

// Null, or a value the typed reader takes.
template <class T, class Read>
Result<std::optional<T>> read_optional(const Value& v, Read read) {
  // Null reads as absent; any other value goes through the typed reader, whose error is passed on
  // as is.
  if (v.is_null()) return std::optional<T>();
  Result<T> r = read(v);
  if (!r) return fail(r.error());
  return std::optional<T>(std::move(r).value());
}

// "watches" takes null, one text or a list of texts.
Result<std::vector<std::string>> read_one_or_many(const Value& v) {
  if (v.is_null()) return std::vector<std::string>();
  if (v.is_string()) return std::vector<std::string>{v.get<std::string>()};
  // A list with any non-text element falls through to the general error below, so the list
  // reader's own message is not shown.
  if (v.is_array()) {
    auto list = jsonio::as_string_list(v);
    if (list) return list;
  }
  return fail("data did not match any variant of untagged enum OneOrMany");
}

// ---- Conditions ------------------------------------------------------------

constexpr std::string_view kConditionKeys[] = {"extensions",      "categories", "name_patterns", "exclude_patterns",
                                               "older_than_days", "pdf_text",   "pdf_words"};
// Seven positional slots; a longer list is refused only after its first seven elements are read.
constexpr size_t kConditionFields = std::size(kConditionKeys);

// `field` is a position in kConditionKeys, so each case number must match that table; the default
// case is index 6, pdf_words. The callers here pass only indices below kConditionFields.
Status read_condition(Conditions& c, size_t field, const Value& v) {
  switch (field) {
    case 0:
      return assign(c.extensions, jsonio::as_string_list(v));
    case 1:
      return assign(c.categories, jsonio::as_list<Category>(v, category::from_value));
    case 2:
      return assign(c.name_patterns, jsonio::as_string_list(v));
    case 3:
      return assign(c.exclude_patterns, jsonio::as_string_list(v));
    case 4:
      return assign(c.older_than_days, read_optional<uint64_t>(v, jsonio::as_u64));
    case 5:
      return assign(c.pdf_text, jsonio::as_bool(v));
    default:
      return assign(c.pdf_words, jsonio::as_string_list(v));
  }
}

// ---- Rule ------------------------------------------------------------------

constexpr std::string_view kRuleKeys[] = {"id",     "name", "enabled",      "watches", "conditions",
                                          "action", "mode", "include_junk", "preset",  "folder_lang"};
constexpr size_t kRuleFields = std::size(kRuleKeys);
// Index of "watches", which the object reader also uses for the "watch" key.
constexpr size_t kWatches = 3;
// A positional rule must reach this index, so it needs at least six elements, enough to include
// the action.
constexpr size_t kAction = 5;
// In key order: id, name, enabled and action must appear in the object form.
constexpr bool kRuleRequired[kRuleFields] = {true, true, true, false, false, true, false, false, false, false};

// Same index convention as read_condition, over kRuleKeys; the default case is index 9,
// folder_lang.
Status read_rule_field(Rule& r, size_t field, const Value& v) {
  switch (field) {
    case 0:
      return assign(r.id, jsonio::as_string(v));
    case 1:
      return assign(r.name, jsonio::as_string(v));
    case 2:
      return assign(r.enabled, jsonio::as_bool(v));
    case 3:
      return assign(r.watches, read_one_or_many(v));
    case 4:
      return assign(r.conditions, Conditions::from_value(v));
    case 5:
      return assign(r.action, RuleAction::from_value(v));
    case 6:
      return assign(r.mode, mode::from_value(v));
    case 7:
      return assign(r.include_junk, jsonio::as_bool(v));
    case 8:
      return assign(r.preset, read_optional<std::string>(v, jsonio::as_string));
    default:
      return assign(r.folder_lang, read_optional<std::string>(v, jsonio::as_string));
  }
}

// Exact, case-sensitive linear search; an unknown key gives none, which the object readers skip.
template <size_t N>
std::optional<size_t> field_of(const std::string_view (&keys)[N], std::string_view key) {
  for (size_t i = 0; i < N; ++i)
    if (keys[i] == key) return i;
  return std::nullopt;
}

}  // namespace

// ---- Category and Mode -------------------------------------------------------

std::string_view category::name(Category c) { return kCategoryNames[static_cast<size_t>(c)]; }

// Compares against the exact names, so "images" is refused, and the error lists all seven names.
Result<Category> category::from_text(std::string_view text) {
  for (Category c : kAll)
    if (name(c) == text) return c;
  return fail(jsonio::unknown_variant(text, kCategoryNames));
}

Result<Category> category::from_value(const Value& v) {
  if (!v.is_string()) return fail(jsonio::invalid_type(v, "enum Category"));
  return from_text(v.get_ref<const std::string&>());
}

std::string_view mode::name(Mode m) { return m == Mode::Watch ? "watch" : "manual"; }

Result<Mode> mode::from_text(std::string_view text) {
  if (text == "watch") return Mode::Watch;
  if (text == "manual") return Mode::Manual;
  return fail(jsonio::unknown_variant(text, {"watch", "manual"}));
}

Result<Mode> mode::from_value(const Value& v) {
  if (!v.is_string()) return fail(jsonio::invalid_type(v, "enum Mode"));
  return from_text(v.get_ref<const std::string&>());
}

// ---- Conditions ------------------------------------------------------------

Value Conditions::serialize() const {
  // The first five keys are always written, older_than_days as null when absent; pdf_text and
  // pdf_words are left out at their defaults, which the reader restores when they are missing.
  Value out = Value::object();
  out["extensions"] = jsonio::from_strings(extensions);
  Value cats = Value::array();
  for (Category c : categories) cats.push_back(std::string(category::name(c)));
  out["categories"] = std::move(cats);
  out["name_patterns"] = jsonio::from_strings(name_patterns);
  out["exclude_patterns"] = jsonio::from_strings(exclude_patterns);
  out["older_than_days"] = older_than_days ? Value(*older_than_days) : Value(nullptr);
  if (pdf_text) out["pdf_text"] = true;
  if (!pdf_words.empty()) out["pdf_words"] = jsonio::from_strings(pdf_words);
  return out;
}

Result<Conditions> Conditions::from_value(const Value& v) {
  Conditions c;
  // Keys not in the table are skipped and keys not present keep their defaults, so an empty object
  // gives Conditions that test nothing.
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto field = field_of(kConditionKeys, it.key());
      if (!field) continue;
      if (Status s = read_condition(c, *field, it.value()); !s) return fail(s.error());
    }
    return c;
  }
  if (v.is_array()) {
    // Elements are read before the length is checked, so a list of eight with a bad first element
    // reports that element rather than the length; a short list leaves the remaining fields at
    // their defaults.
    const size_t n = std::min(v.size(), kConditionFields);
    for (size_t i = 0; i < n; ++i)
      if (Status s = read_condition(c, i, v[i]); !s) return fail(s.error());
    if (v.size() > kConditionFields) return fail(jsonio::invalid_length(v.size(), kTooLong));
    return c;
  }
  return fail(jsonio::invalid_type(v, "struct Conditions"));
}

// ---- RuleAction --------------------------------------------------------------

std::string_view RuleAction::kind_text() const {
  if (get_if<MoveTo>()) return "move_to";
  if (get_if<Rename>()) return "rename";
  return "stage_delete";
}

Value RuleAction::serialize() const {
  Value out = Value::object();
  out["kind"] = std::string(kind_text());
  if (auto m = get_if<MoveTo>()) out["dest"] = m->dest;
  if (auto r = get_if<Rename>()) out["pattern"] = r->pattern;
  return out;
}

Result<RuleAction> RuleAction::from_value(const Value& v) {
  const bool positional = v.is_array();
  // Positional form is [kind] or [kind, member]; object form holds "kind" beside the kind's
  // member.
  if (!positional && !v.is_object()) return fail(jsonio::invalid_type(v, "internally tagged enum RuleAction"));

  const Value* kind = nullptr;
  if (positional) {
    // An empty list has no kind and is reported as a missing field, the same as an object without
    // "kind".
    if (!v.empty()) kind = &v[0];
  } else if (auto it = v.find("kind"); it != v.end()) {
    kind = &*it;
  }
  if (!kind) return fail(jsonio::missing_field("kind"));
  if (!kind->is_string()) return fail(jsonio::invalid_type(*kind, "variant identifier"));
  const std::string& k = kind->get_ref<const std::string&>();

  // The one member the kind carries: "dest" for a move, "pattern" for a rename.
  auto member = [&](std::string_view key, std::string_view variant) -> Result<std::string> {
    if (positional) {
      // A one-element list for a kind that needs a member reports length 0 with the expected
      // shape.
      if (v.size() < 2)
        return fail(jsonio::invalid_length(0, "struct variant " + std::string(variant) + " with 1 element"));
      auto s = jsonio::as_string(v[1]);
      if (!s) return s;
      if (v.size() > 2) return fail(jsonio::invalid_length(v.size(), kTooLong));
      return s;
    }
    // In the object form any other members are ignored.
    auto it = v.find(std::string(key));
    if (it == v.end()) return fail(jsonio::missing_field(key));
    return jsonio::as_string(*it);
  };

  if (k == "move_to") {
    auto dest = member("dest", "RuleAction::MoveTo");
    if (!dest) return fail(dest.error());
    return RuleAction(MoveTo{std::move(*dest)});
  }
  if (k == "rename") {
    auto pattern = member("pattern", "RuleAction::Rename");
    if (!pattern) return fail(pattern.error());
    return RuleAction(Rename{std::move(*pattern)});
  }
  if (k == "stage_delete") {
    // A delete carries no member, so a positional list must be exactly [kind].
    if (positional && v.size() > 1) return fail(jsonio::invalid_length(v.size(), kTooLong));
    return RuleAction(StageDelete{});
  }
  // Any other text, including another letter case such as "Rename", is refused.
  return fail(jsonio::unknown_variant(k, {"move_to", "rename", "stage_delete"}));
}

// ---- Rule ------------------------------------------------------------------

bool Rule::is_configured() const {
  // A rename or stage_delete needs only one watch entry that is not blank; a move also needs a
  // dest that is not blank. An empty watches list is unconfigured.
  bool watches_something = false;
  for (const std::string& w : watches)
    if (!unicode::is_blank(w)) watches_something = true;
  if (!watches_something) return false;
  if (auto m = action.get_if<RuleAction::MoveTo>()) return !unicode::is_blank(m->dest);
  return true;
}

Value Rule::to_value() const {
  Value out = Value::object();
  out["id"] = id;
  out["name"] = name;
  out["enabled"] = enabled;
  out["watches"] = jsonio::from_strings(watches);
  out["conditions"] = conditions.serialize();
  out["action"] = action.serialize();
  out["mode"] = std::string(mode::name(mode));
  out["include_junk"] = include_junk;
  // preset is written as null when absent, whereas folder_lang is left out entirely.
  out["preset"] = preset ? Value(*preset) : Value(nullptr);
  if (folder_lang) out["folder_lang"] = *folder_lang;
  return out;
}

std::string Rule::to_pretty() const { return jsonio::pretty(to_value()); }

std::string Rule::to_compact() const { return jsonio::compact(to_value()); }

Result<Rule> Rule::from_value(const Value& v) {
  Rule r;
  // Fields are tracked by index, so two keys that map to one index count as a repeat.
  bool seen[kRuleFields] = {};
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto field = it.key() == "watch" ? std::optional<size_t>(kWatches) : field_of(kRuleKeys, it.key());
      if (!field) continue;
      // "watch" and "watches" are one key, so a rule that holds both is refused.
      if (seen[*field]) return fail(jsonio::duplicate_field(kRuleKeys[*field]));
      seen[*field] = true;
      if (Status s = read_rule_field(r, *field, it.value()); !s) return fail(s.error());
    }
    // Checked only after every key is read, so a field's read error is reported first; among
    // missing fields, the first in key order is named.
    for (size_t i = 0; i < kRuleFields; ++i)
      if (kRuleRequired[i] && !seen[i]) return fail(jsonio::missing_field(kRuleKeys[i]));
    return r;
  }
  if (v.is_array()) {
    const size_t n = std::min(v.size(), kRuleFields);
    for (size_t i = 0; i < n; ++i)
      if (Status s = read_rule_field(r, i, v[i]); !s) return fail(s.error());
    // A list of five or fewer is refused only after its elements are read, with the ten-element
    // shape as the expected text; six to ten elements are accepted, and later fields keep their
    // defaults.
    if (v.size() <= kAction) return fail(jsonio::invalid_length(v.size(), "struct Rule with 10 elements"));
    if (v.size() > kRuleFields) return fail(jsonio::invalid_length(v.size(), kTooLong));
    return r;
  }
  return fail(jsonio::invalid_type(v, "struct Rule"));
}

Result<Rule> Rule::from_json(std::string_view text) {
  auto v = jsonio::parse(text);
  if (!v) return fail(v.error());
  return from_value(*v);
}

// Each element is read by from_value in either form.
Result<std::vector<Rule>> Rule::list_from_value(const Value& v) { return jsonio::as_list<Rule>(v, from_value); }

Value Rule::list_to_value(const std::vector<Rule>& rules) {
  Value out = Value::array();
  for (const Rule& r : rules) out.push_back(r.to_value());
  return out;
}

// Linear search; when ids repeat, the earliest rule wins.
const Rule* Rule::find(const std::vector<Rule>& rules, std::string_view id) {
  for (const Rule& r : rules)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace drawlyne
