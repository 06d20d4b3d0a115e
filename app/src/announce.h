#pragma once
// The notice in the pill: what a full pass tells the user in a few words, and
// where the pill window sits on the screen.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/entries.h"
#include "app/src/journal.h"
#include "app/src/model.h"
#include "app/src/paths.h"
#include "app/src/shell.h"
#include "rules/jsonio.h"

namespace drawlyne {

/// The notice's heading and sentence, already translated and filled.
struct PillMessage {
  std::string title;
  std::string body;

  bool operator==(const PillMessage&) const = default;
  /// {"title":…,"body":…}
  jsonio::Value to_json() const;
};

namespace announce {

/// The notice for the new entries of a pass (those neither undone nor
/// purged); none when there are none.
std::optional<PillMessage> summary(const UndoEntries& entries, const Folders& folders);

/// The notice for folders newly without access, as (folder text, rule name)
/// pairs; none when there are none.
std::optional<PillMessage> ungranted_summary(const std::vector<std::pair<std::string, std::string>>& pairs);

/// What the window says of a pass whose record could not all be kept: that
/// it stopped before a file, and how many of its actions are not in the
/// Logbook yet, each with its cause (which names the file in the data
/// folder). Empty when the record was kept.
std::string record_sentence(const RecordNote& note);

/// The notice for such a pass: how many actions are not in the Logbook yet
/// (never offered for undoing), else that it stopped moving files, with the
/// cause; none when the record was kept.
std::optional<PillMessage> record_notice(const RecordNote& note);

/// Why an undo or redo was refused before its file moved: its record cannot
/// be kept, for the cause given.
std::string record_refusal(const std::string& cause);

/// The names each in the interface language's quotation marks
/// ("describe.quoted", as the window quotes a word), joined by `i18n::and_list`;
/// each name is isolated inside its marks, in every language.
std::string quoted_list(const std::vector<std::string>& names);

/// The pill's size in logical pixels, and its distance from the edges.
inline constexpr int kPillWidth = 340;
inline constexpr int kPillHeight = 104;
inline constexpr int kPillMargin = 24;

/// Where the pill's top-left corner goes: 24 pixels inside the bottom-right
/// corner of the area (the primary monitor's work area, logical pixels).
std::pair<int, int> pill_origin(const Rect& area);

}  // namespace announce
}  // namespace drawlyne
