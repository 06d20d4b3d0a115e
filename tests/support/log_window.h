#pragma once
// A logbook too large to read whole, made small: lowered read limits for the
// length of a test, and a head of older lines in every form a logbook can
// hold, which no rewrite may change by a byte.

#include <string>

#include "app/src/undo.h"

namespace drawlyne::testing {

/// Lowers the logbook's read limits for one test, and puts back the usual ones.
class LoweredLogLimits {
 public:
  explicit LoweredLogLimits(undo::ReadLimits lowered) { undo::set_read_limits(lowered); }
  ~LoweredLogLimits() { undo::set_read_limits({}); }
  LoweredLogLimits(const LoweredLogLimits&) = delete;
  LoweredLogLimits& operator=(const LoweredLogLimits&) = delete;
};

/// `count` older lines, ids "0-<n>": the writer's own form, an extra key, a
/// "\r\n" ending, the array form, a blank line, a line that reads as nothing
/// and a text in another script, in turn. A rewrite that read them and wrote
/// them again would change all but the first.
inline std::string older_lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string id = "\"0-" + std::to_string(i) + "\"";
    const std::string common = R"(,"ts":1600000000,"rule":"Old","kind":"moved","from":"/h/a)" + std::to_string(i) +
                               R"(","to":"/h/b)" + std::to_string(i) + "\"";
    switch (i % 7) {
      case 0: out += "{\"id\":" + id + common + R"(,"undone":false,"redone":false,"purged":false})" "\n"; break;
      case 1: out += "{\"id\":" + id + common + R"(,"note":"from a newer version"})" "\n"; break;
      case 2: out += "{\"id\":" + id + common + "}\r\n"; break;
      case 3: out += "[" + id + R"(,1600000000,"Old","staged","/h/c","/h/d",false])" "\n"; break;
      case 4: out += "\n"; break;
      case 5: out += "half a line that a crash left\n"; break;
      default:
        out += "{\"id\":" + id + R"(,"ts":1600000000,"rule":"قديم","kind":"renamed","from":"/h/é","to":"/h/ü"})" "\n";
    }
  }
  return out;
}

}  // namespace drawlyne::testing
