#pragma once
// The data the program keeps between runs: the configuration and the
// logbook record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/jsonio.h"
#include "rules/result.h"
#include "rules/rule.h"

namespace drawlyne {

// ---- configuration --------------------------------------------------------

/// Appearance of both pages. Written as "system", "light" or "dark".
enum class Theme { System, Light, Dark };

/// The user's settings. Ranges are not checked here: the commands decide what
/// they accept for zoom and language.
struct Settings {
  uint64_t settle_seconds = 10;
  uint64_t rescan_minutes = 15;
  uint64_t staging_age_out_days = 30;
  bool close_to_tray = true;
  bool close_prompted = false;
  Theme theme = Theme::System;
  uint16_t zoom_percent = 100;
  std::string language = "system";

  bool operator==(const Settings&) const = default;

  jsonio::Value serialize() const;
  /// "settle_seconds", "rescan_minutes" and "staging_age_out_days" are required.
  static Result<Settings> read(const jsonio::Value& v);
};

/// The review-prompt log.
struct RatingLog {
  std::vector<int64_t> asked;
  std::vector<std::string> versions;
  int64_t last_undo = 0;

  bool operator==(const RatingLog&) const = default;

  /// Notes an ask made at `now` in `version`: the time is appended, asks a
  /// year old or older are dropped, and the version is added once. Defined
  /// beside the rule that decides when to ask (rating.cpp).
  void record_ask(int64_t now, std::string_view version);

  /// Nothing asked, no versions, no undo: such a log is not written at all.
  bool empty() const { return asked.empty() && versions.empty() && last_undo == 0; }
  jsonio::Value serialize() const;
  static Result<RatingLog> read(const jsonio::Value& v);
};

/// The configuration kept in "config.json". Reading refuses a repeated key, a
/// wrong type, an out-of-range number, an unknown theme and any bad rule:
/// one bad element fails the whole read.
struct Config {
  static constexpr uint32_t kCurrentVersion = 3;

  uint32_t version = 0;
  Settings settings;
  std::vector<Rule> rules;  // shipped recipes and the user's own, in run order
  std::vector<std::string> pinned;
  std::map<std::string, std::string> folder_grants;  // path -> Base64 bookmark, byte order
  RatingLog rating;

  bool operator==(const Config&) const = default;

  /// "folder_grants" and "rating" are left out when empty.
  jsonio::Value to_value() const;
  /// The form of "config.json": two-space indent, no final line feed.
  std::string to_pretty() const;
  /// The same without white space ("get_config").
  std::string to_compact() const;

  /// "settings" and "rules" are required; "version" reads as 0 when missing.
  static Result<Config> from_value(const jsonio::Value& v);
  /// One JSON value, only white space after it.
  static Result<Config> from_json(std::string_view text);
};

namespace model {

/// The theme's text.
std::string_view theme_text(Theme t);
/// A JSON string holding one of the three theme texts; anything else is refused.
Result<Theme> read_theme(const jsonio::Value& v);

/// The language choice a missing "language" reads as: "system".
std::string follow_system();

/// The folder name of a category in a language ("folder.category.images").
std::string category_folder_name_in(Category c, std::string_view language);

}  // namespace model


// ---- logbook record -------------------------------------------------------

/// One logged action. Its JSON form is the compact object of the logbook file.
struct UndoEntry {
  std::string id;    // the action id: pass seconds, "-", process-wide sequence number
  int64_t ts = 0;    // start of the pass, whole seconds since 1970
  std::string rule;  // the rule's name at the time
  std::string kind;  // moved, renamed, staged (would_* in previews); free text on reading
  std::string from;
  std::string to;
  bool undone = false;
  bool redone = false;
  bool purged = false;
  std::string run;  // id of the first entry of the same rule in the same pass
  std::string why;  // the PDF word that decided, as stored in the rule

  /// The logbook's one JSON form, also sent to the pages: id, ts, rule, kind,
  /// from, to, undone, redone, purged always, in that order; run and why only
  /// when not empty.
  jsonio::Value to_json() const;
  /// `to_json` as compact text, without a line feed.
  std::string serialize() const;

  /// Reads one logbook line. id, ts, rule, kind, from and to are required;
  /// the rest default to false and empty. Refused: a key given twice, a null
  /// or any value of the wrong type, a ts that is a fraction or beyond 64
  /// signed bits, and anything but white space after the object. Unknown keys
  /// are skipped. The eleven values may also come as an array in key order,
  /// of six to eleven elements.
  static Result<UndoEntry> from_json(std::string_view line);

  bool operator==(const UndoEntry&) const = default;
};

}  // namespace drawlyne
