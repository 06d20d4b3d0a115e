#pragma once
// Whether a rule wants a file, from the file's name and age alone.
//
// Everything here is a pure function of its arguments (no file access, no
// locks; the only state is the category index built once), so any thread may
// call it. A file name is always the last component of a path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule.h"

namespace drawlyne {

/// The verdict of plan::match_by_name.
enum class NameMatch {
  NeedsText,  // name and age allow the file; the words in its PDF text decide
  Yes,
  No,
};

namespace category {
/// The category of an extension (any ASCII letter case); an empty or unknown
/// extension is Other.
Category of_extension(std::string_view extension);
/// The category's lower-case extensions in table order; empty for Other.
const std::vector<std::string>& extensions(Category c);
}  // namespace category

/// A name cut at its last dot. A name with no dot, whose only dot is its first
/// character, or that is "." or "..", has no extension and is its own stem; a
/// name that ends in a dot has an empty extension.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;  // exactly as written
};
NameParts split_name(std::string_view name);

/// The part after the last dot with A to Z lowered; empty when there is none
/// (no dot, only a leading dot as in ".bashrc", ".", "..", or a trailing dot).
std::string extension_of(std::string_view name);

/// Whole-name match after full Unicode lower-casing: "?" is one character,
/// "*" any run including none; no classes, no escapes.
bool wildcard_match(std::string_view pattern, std::string_view name);

/// Excludes, extensions, categories, name patterns and age all hold.
/// The PDF word conditions are left to plan::match_by_name.
bool conditions_hold(const Conditions& conditions, std::string_view name, uint64_t age_seconds);

/// Why no rule may touch this name (hidden, folder file, shortcut, unfinished
/// download), or none. Only whether a reason is given matters to callers.
std::optional<std::string_view> protected_reason(const Rule& rule, std::string_view name);

/// What conditions look at first in a name, worked out once for all the rules
/// that ask about it: whether it is ASCII, its extension lowered (A to Z) when
/// it has at most eight characters, and which of 64 buckets of characters
/// (a character's code modulo 64) its lowered form holds.
struct NameFacts {
  NameFacts() = default;
  explicit NameFacts(std::string_view name);

  uint64_t extension = 0;  // its bytes, the rest zero
  uint64_t buckets = 0;    // of the lowered name, when it is ASCII
  bool ascii = false;
  bool short_extension = false;  // `extension` holds the lowered extension ("" when none)
  uint8_t extension_size = 0;
};

/// A rule's conditions made ready to be asked about many names: its patterns
/// lower-cased once, its categories turned into their extensions. Answers
/// exactly as `conditions_hold` and `plan::match_by_name` (which use it),
/// asking the cheapest conditions first. Holds the conditions by reference.
class NameMatcher {
 public:
  explicit NameMatcher(const Conditions& conditions);
  ~NameMatcher();
  NameMatcher(const NameMatcher&) = delete;
  NameMatcher& operator=(const NameMatcher&) = delete;

  /// `conditions_hold`.
  bool holds(std::string_view name, uint64_t age_seconds) const;
  /// `plan::match_by_name`.
  NameMatch match(std::string_view name, uint64_t age_seconds, bool is_pdf) const;
  /// The same, where the name's own extension tells whether it is a PDF, and
  /// `facts` are the name's.
  NameMatch match(std::string_view name, const NameFacts& facts, uint64_t age_seconds) const;

 private:
  struct Pattern;
  struct Name;
  static bool any(const std::vector<Pattern>& patterns, const Name& name);
  bool hold(const Name& name, uint64_t age_seconds, bool test_names) const;
  NameMatch verdict(const Name& name, uint64_t age_seconds, std::optional<bool> is_pdf) const;

  // Lower-cased extensions, the short ones (nearly all) each held in one number.
  class Extensions {
   public:
    void add(std::string_view lowered);
    bool empty() const { return short_.empty() && long_.empty(); }
    bool contains(std::string_view lowered) const;
    bool contains(const NameFacts& facts) const;

   private:
    struct Short {
      uint64_t bytes;
      size_t size;
      bool operator==(const Short&) const = default;
    };
    std::vector<Short> short_;
    std::vector<std::string> long_;
  };

  static bool extension_named(const Extensions& set, const Name& name);

  const Conditions& c_;
  std::vector<Pattern> excludes_, names_;
  Extensions extensions_;
  Extensions category_extensions_;  // of the categories, unless `by_index_`
  bool by_index_ = false;           // Other is named: every unknown extension counts
};

namespace plan {
/// Whether the rule wants the file. `age_seconds` counts from the last
/// modification; `is_pdf` tells whether the extension is "pdf".
NameMatch match_by_name(const Rule& rule, std::string_view name, uint64_t age_seconds, bool is_pdf);
}  // namespace plan

}  // namespace drawlyne
