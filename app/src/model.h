#pragma once
// The data the program keeps between runs: the configuration and the
// logbook record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/jsonio.h"
#include "rules/result.h"

namespace drawlyne {

// ---- configuration --------------------------------------------------------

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
  static Result<UndoEntry> parse(std::string_view line);

  bool operator==(const UndoEntry&) const = default;
};

}  // namespace drawlyne
