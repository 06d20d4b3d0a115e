/*
 * Handles files chosen in a dialog through the shared file helpers. Exports are written via
 * `files::replace` with a hidden part-file name, and imports are read under the recipe size cap
 * and kept only when valid UTF-8.
 */
#include "app/src/chosen_file.h"

#include "rules/unicode.h"

namespace drawlyne::chosen_file {

namespace {

// ".drawlyne-recipes.json.part-<pid>-<n>": hidden, and plainly unfinished.
constexpr files::TempName kPartName{".", ".part-"};

}  // namespace

Status write(const std::filesystem::path& path, std::string_view content, files::Io& io) {
  return files::replace(path, content, kPartName, io);
}

std::optional<std::string> read_recipe_text(const std::filesystem::path& path) {
  auto text = files::read_capped(path, kMaxRecipeBytes);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace drawlyne::chosen_file
