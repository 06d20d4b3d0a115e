#pragma once
// The pass engine: one rule over one folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/src/paths.h"
#include "rules/naming.h"
#include "rules/rule.h"

namespace drawlyne::engine {

/// Today's date in the local time zone, read afresh on every call.
Day today();

/// The destination folder of a move: "{watch}" becomes the watch folder, then
/// the user's folders are expanded (backslashes turned into slashes), then
/// "{category}" takes the category's folder name in `language` and "{year}"
/// and "{month}" today's date. Callers pass the rule's folder language, or
/// "en" when it has none.
std::string resolve_dest(std::string_view dest, const std::filesystem::path& watch, const Folders& folders,
                         Category category, std::string_view language);

}  // namespace drawlyne::engine
