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

  bool operator==(const UndoEntry&) const = default;
};

}  // namespace drawlyne
