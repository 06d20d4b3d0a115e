// The folder and facts commands: which folders a rule still needs granted, a
// browser's own download folder, and the facts of this computer. Read only.

#include "app/src/appcore.h"
#include "app/src/browsers.h"
#include "app/src/facts.h"
#include "app/src/handlers.h"

namespace drawlyne::commands {

Answer folders_to_grant(Call& c) {
  auto folders = c.core().folders_to_grant(c.text("id"));
  if (!folders) return Answer::error(folders.error());
  jsonio::Value list = jsonio::Value::array();
  for (const auto& f : *folders) list.push_back(paths::text_of(f));
  return Answer::value(list);
}

Answer browser_download_folder(Call& c) {
  const Folders& folders = c.core().folders();
  auto layout = browsers::user_layout(folders.home);
  if (!layout) return Answer::null();
  auto found = browsers::detect(*layout, folders.downloads);
  if (!found) return Answer::null();
  return Answer::value(BrowserFolderFact::of(*found).to_json());
}

Answer get_facts(Call& c) {
  AppCore& core = c.core();
  return Answer::value(AppFacts::of(core.folders(), core.grants().sandboxed()).to_json());
}

}  // namespace drawlyne::commands
