/*
 * Exposes the login item through C-linkage calls that locate the autostart entry and answer its
 * status code. Setting switches the entry on or off first, writes any failure to standard error,
 * and then reads the status again.
 */
#include "bridge/login_item.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/autostart.h"

namespace {

using namespace drawlyne;

std::string_view path_var() {
  const char* p = std::getenv("PATH");
  // With PATH unset, a fixed search list still lets a program named without a slash be found.
  return p == nullptr ? "/usr/local/bin:/usr/bin:/bin" : p;
}

void say(const std::string& why) {
  std::string line = "login item: " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

extern "C" int32_t drawlyne_login_item_status(void) {
  auto entry = autostart::entry_path();
  if (!entry) return autostart::kUnreadable;
  return autostart::status_at(*entry, path_var());
}

extern "C" int32_t drawlyne_login_item_set(int32_t on) {
  auto entry = autostart::entry_path();
  if (!entry) {
    say(entry.error());
    return autostart::kUnreadable;
  }
  Status done = ok_status();
  if (on == 0) {
    done = autostart::disable_at(*entry);
  } else if (autostart::status_at(*entry, path_var()) != autostart::kSwitchedOff) {
    // Switched off by the user: their choice stands, and the status says so.
    auto program = autostart::this_program();
    done = program ? autostart::enable_at(*entry, *program) : Status(fail(program.error()));
  }
  if (!done) say(done.error());
  // The status is read afresh, so a refused or failed change shows as whatever the entry now
  // holds.
  return autostart::status_at(*entry, path_var());
}

extern "C" int32_t drawlyne_mac_request_review(void) { return 0; }
