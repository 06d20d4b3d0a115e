#include "app/src/engine.h"

#include <ctime>

#include "app/src/model.h"

namespace drawlyne::engine {

Day today() {
  tzset();  // a changed TZ is seen at once
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Day{local.tm_year + 1900, static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday)};
}

std::string resolve_dest(std::string_view dest, const std::filesystem::path& watch, const Folders& folders,
                         Category category, std::string_view language) {
  const std::string watch_text = paths::text_of(watch);
  const std::string text = plan::replace_all(std::string(dest), "{watch}", watch_text);
  const std::string expanded = paths::text_of(folders.resolve(text));
  return plan::fill_dest(expanded, model::category_folder_name_in(category, language), today());
}

}  // namespace drawlyne::engine
