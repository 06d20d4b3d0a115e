#pragma once
// The XDG autostart entry that starts this program when the user logs in:
// $XDG_CONFIG_HOME/autostart/<bundle id>.desktop. It is ours when it carries
// the key X-Drawlyne-Autostart=true; an entry of anyone else at that path is
// read but never replaced or removed. Both roads to start at login (the login
// item of the bridge and the launcher of the unsandboxed program) use it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "rules/result.h"

namespace drawlyne::autostart {

/// The status codes of bridge/login_item.h.
enum Code : int32_t {
  kUnreadable = -2,
  kNone = 0,
  kEnabled = 1,
  kSwitchedOff = 2,
  kProgramGone = 3,
};

/// The entry's path: $XDG_CONFIG_HOME (when absolute), else $HOME/.config,
/// then "autostart/<bundle id>.desktop". An error when neither is set.
Result<std::filesystem::path> entry_path();

/// This program as the entry should start it: /proc/self/exe.
Result<std::filesystem::path> this_program();

/// What the entry at `entry` says; `path` is searched for a program named
/// without a slash ($PATH when not given).
Code status_at(const std::filesystem::path& entry, std::string_view path_var);

/// Writes our entry starting `program`, atomically. Refused when an entry
/// that is not ours stands there, or when the user switched ours off (their
/// choice stands until they change it where they made it).
Status enable_at(const std::filesystem::path& entry, const std::filesystem::path& program);

/// Removes our entry; nothing when there is none. Refused for an entry that
/// is not ours.
Status disable_at(const std::filesystem::path& entry);

/// The text of our entry for the program.
Result<std::string> entry_text(const std::filesystem::path& program);

/// The program an Exec line starts: its first argument, unquoted; empty when
/// the line holds none.
std::string exec_program(std::string_view exec);

}  // namespace drawlyne::autostart
