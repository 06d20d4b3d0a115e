#pragma once
// Rename and destination templates, the calendar day they use, and names that
// are not yet taken.
//
// Template placeholders are exact, case-sensitive texts, each replaced
// everywhere in one step; the steps run in a fixed order and each works on the
// result of the one before, so text inserted by an early step is subject to
// the later ones.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace drawlyne {

/// A calendar date.
struct Day {
  int32_t year = 1970;
  uint32_t month = 1;  // 1 to 12
  uint32_t day = 1;    // 1 to 31

  /// "2024-03-05": year padded to at least four digits, month and day to two.
  /// Names the day folders of the staging area and fills "{date}".
  std::string iso() const;

  bool operator==(const Day&) const = default;
};

namespace plan {

/// Every occurrence of `from` in `text` replaced by `to`, scanning left to
/// right past each inserted text (so the insertion is never re-read).
std::string replace_all(std::string text, std::string_view from, std::string_view to);

/// The new name for `name` by `pattern`: "{name}" becomes the stem, then
/// "{date}" the day's iso text, then "{ext}" the lower-case extension; when
/// the pattern holds no "{ext}" the extension is appended after a dot.
///
/// Patterns are untrusted: a result that holds "/" or NUL, or is "." or "..",
/// would take the file out of its folder, so it comes back empty, which
/// callers treat as "no new name" and pass the file over, as they do for a
/// result equal to the current name.
std::string resolve_rename(std::string_view pattern, std::string_view name, const Day& day);

/// "{category}" by the category folder name, then "{year}" in decimal, then
/// "{month}" with two digits.
std::string fill_dest(std::string_view text, std::string_view category_folder, const Day& day);

/// `name` when it is free, else the first free of "stem (1).ext" up to
/// "stem (999).ext" (extension kept as written; "stem (N)" without one).
/// None when all are taken: the caller must then leave the file where it is.
std::optional<std::string> collision_free_name(std::string_view name,
                                               const std::function<bool(const std::string&)>& taken);

}  // namespace plan
}  // namespace drawlyne
