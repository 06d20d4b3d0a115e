#pragma once
// Clashes between rules: two enabled watching rules that could both claim one
// file in a folder they share, where whichever ran first would win.
//
// Everything here is pure: example names are tried through the same name
// matching a pass uses, but nothing is read from disk, so a clash is found
// even before its folder exists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/paths.h"
#include "rules/jsonio.h"
#include "rules/rule.h"

namespace drawlyne {

/// Two rules that would both claim `example` in `folder`.
struct Conflict {
  std::string a;  // the first rule's id
  std::string b;  // the second rule's id
  std::string a_name;
  std::string b_name;
  std::string folder;    // as `conflicts::folder_word` shows it
  std::string example;   // a file name both rules claim there
  std::string sentence;  // what to do, in the interface language when made

  /// Keys "a", "b", "a_name", "b_name", "folder", "example", "sentence".
  jsonio::Value to_json() const;
  /// `to_json` without white space.
  std::string serialize() const;

  bool operator==(const Conflict&) const = default;
};

namespace conflicts {

/// A JSON array of the conflicts in order.
jsonio::Value to_json(const std::vector<Conflict>& list);

/// Every clashing pair (i, j), i < j, in the rules' order.
std::vector<Conflict> conflicts_among(const std::vector<Rule>& rules, const Folders& folders);

/// The clash of `rule`, judged exactly as given, with the first other rule
/// (by id) of the list.
std::optional<Conflict> first_clash(const std::vector<Rule>& rules, const Rule& rule, const Folders& folders);

/// Whether the pair clashes: both enabled, watching and configured, with
/// distinct ids, and one example name both claim in a folder both watch.
std::optional<Conflict> collision(const Rule& a, const Rule& b, const Folders& folders);

/// The example names to try, sorted by bytes, without duplicates.
std::vector<std::string> candidate_names(const Rule& a, const Rule& b);

/// `a`'s non-blank entries, as written, that resolve to a folder one of `b`'s
/// non-blank entries resolves to (paths compared component by component, exact
/// case, links not followed).
std::vector<std::string> shared_folders(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                        const Folders& folders);

/// The folder's label, or the entry exactly as written when it has none.
std::string folder_word(std::string_view entry, const Folders& folders);

/// The explanation, in the interface language: how to let the narrower rule
/// have the files when one rule is broader and names its files by patterns,
/// otherwise how to narrow one. Rules are named as shown (`i18n::recipe_name`),
/// and every filled value is isolated, in every language.
std::string clash_sentence(const Rule& a, const Rule& b, std::string_view folder_word, std::string_view example);

}  // namespace conflicts
}  // namespace drawlyne
