#pragma once
// The files the user chooses in a dialog: exports are written whole or not at
// all, imports are read only up to a size limit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/files.h"
#include "rules/result.h"

namespace drawlyne::chosen_file {

/// Largest recipe file taken in, in bytes.
inline constexpr uint64_t kMaxRecipeBytes = 2'000'000;

/// Writes `content` to `path` byte for byte, creating or replacing the file,
/// through a temporary file beside it that is renamed into place: a failure
/// part-way (a full disk) leaves the file that was there untouched. The error
/// is the system's description.
Status write(const std::filesystem::path& path, std::string_view content, files::Io& io = files::real_io());

/// The text of a regular file of at most `kMaxRecipeBytes` that is valid
/// UTF-8; none for anything else (missing, unreadable, larger, growing past
/// the limit while read, a pipe or a device), without ever blocking.
std::optional<std::string> read_recipe_text(const std::filesystem::path& path);

}  // namespace drawlyne::chosen_file
