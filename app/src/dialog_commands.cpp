// The commands that ask the user for a file or folder: exporting the logbook
// and the recipes, importing recipes, choosing a folder. They run on the
// background runner; the shell shows the dialog on the main thread while the
// runner's thread waits, holding no lock.

#include <string>
#include <vector>

#include "app/src/appcore.h"
#include "app/src/chosen_file.h"
#include "app/src/handlers.h"
#include "app/src/i18n.h"
#include "app/src/presets.h"
#include "app/src/recipes_file.h"

namespace drawlyne::commands {
namespace {

namespace fs = std::filesystem;

const FileFilter& csv_filter() {
  static const FileFilter filter{"CSV", {"csv"}};
  return filter;
}

const FileFilter& recipe_filter() {
  static const FileFilter filter{"Drawlyne", {"json"}};
  return filter;
}

/// What "export_recipes" answers: where the file went and how many recipes.
struct Exported {
  std::string path;
  size_t count = 0;

  jsonio::Value to_json() const {
    jsonio::Value v = jsonio::Value::object();
    v["path"] = path;
    v["count"] = count;
    return v;
  }
};

}  // namespace

Answer export_logbook(Call& c) {
  const std::string title = c.text("title");
  const std::string csv = c.text("csv");
  Result<Chosen> chosen = c.shell().save_file(title, "drawlyne-logbook.csv", csv_filter());
  if (!chosen) return Answer::error(chosen.error());
  if (!*chosen) return Answer::null();
  const fs::path& path = **chosen;
  if (Status written = chosen_file::write(path, csv); !written) return Answer::error(written.error());
  return Answer::value(paths::text_of(path));
}

Answer export_recipes(Call& c) {
  const std::string title = c.text("title");
  AppCore& core = c.core();
  RecipeFile file;
  {
    const std::vector<Rule> shipped = presets::default_rules();
    file.recipes = core.with_config(
        [&](const Config& config) { return recipes_file::export_recipes(config.rules, shipped); });
  }
  if (file.recipes.empty()) return refuse("recipes.export.none");
  Result<Chosen> chosen = c.shell().save_file(title, "drawlyne-recipes.json", recipe_filter());
  if (!chosen) return Answer::error(chosen.error());
  if (!*chosen) return Answer::null();
  const fs::path& path = **chosen;
  if (Status written = chosen_file::write(path, file.serialize()); !written) return Answer::error(written.error());
  return Answer::value(Exported{paths::text_of(path), file.recipes.size()}.to_json());
}

Answer import_recipes(Call& c) {
  const std::string title = c.text("title");
  AppCore& core = c.core();
  Result<Chosen> chosen = c.shell().open_file(title, recipe_filter());
  if (!chosen) return Answer::error(chosen.error());
  if (!*chosen) return Answer::null();
  auto text = chosen_file::read_recipe_text(**chosen);
  if (!text) return refuse("recipes.import.bad");
  auto parsed = recipes_file::parse(*text);
  if (!parsed) return refuse("recipes.import.bad");

  std::vector<Rule> adopted;
  {
    auto hold = core.lock_config();
    Config& config = core.config_locked();
    std::vector<std::string> ids;
    for (const Rule& r : config.rules) ids.push_back(r.id);
    adopted = recipes_file::adopt(std::move(*parsed), ids);
    config.rules.insert(config.rules.end(), adopted.begin(), adopted.end());
  }
  // The rules stay in the running configuration when this fails; the next
  // save that works writes them.
  if (Status saved = core.save(); !saved) return Answer::error(saved.error());
  jsonio::Value list = jsonio::Value::array();
  for (const Rule& r : adopted) list.push_back(recipes_file::needs(r, core.folders()).to_value());
  return Answer::value(list);
}

Answer choose_folder(Call& c) {
  const std::string title = c.text("title");
  std::optional<fs::path> start;
  if (auto given = c.optional_text("start")) start = fs::path(*given);
  Result<Chosen> chosen = c.shell().pick_folder(title, start);
  if (!chosen) return Answer::error(chosen.error());
  if (!*chosen) return Answer::null();
  const fs::path& folder = **chosen;
  if (Status granted = c.core().grant_folder(folder); !granted) return Answer::error(granted.error());
  return Answer::value(paths::text_of(folder));
}

}  // namespace drawlyne::commands
