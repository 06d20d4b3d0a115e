/*
 * Builds the tray menu and tooltip in the interface language, and turns a chosen item's id into an
 * action on the shell or the application object.
 */
#include "app/src/tray.h"

#include "app/src/appcore.h"
#include "app/src/i18n.h"

namespace drawlyne::tray {

std::vector<Item> menu() {
  std::string_view lang = i18n::interface_language();
  // The language is read once, so every label comes from the same language even if it changes
  // while the menu is built.
  auto item = [&](std::string id) { return Item{id, i18n::t_in(lang, "tray." + id)}; };
  // `Item{}` has an empty id, which `separator()` reads as a separator.
  return {item("open"), item("find"), item("run"), Item{}, item("quit")};
}

std::string tooltip() { return i18n::t("tray.tooltip"); }

void show_main(Shell& shell) {
  if (shell.window_exists(kMainWindow)) shell.show_window(kMainWindow);
}

void on_item(std::string_view id, Shell& shell, const std::shared_ptr<AppCore>& core, commands::Runner* worker) {
  if (id == "open") {
    show_main(shell);
  } else if (id == "find") {
    show_main(shell);
    if (shell.window_exists(kMainWindow)) shell.emit("logbook-find", "null");
  } else if (id == "run") {
    if (!core) return;
    // Without a worker the pass runs on the calling thread. With one, the lambda holds its own
    // copy of `core`, which keeps the object alive until the pass ends.
    if (worker == nullptr) {
      (void)core->run_enabled_armed();
    } else {
      worker->spawn([core] { (void)core->run_enabled_armed(); });
    }
  } else if (id == "quit") {
    if (core) {
      core->quit();
    } else {
      shell.exit(0);
    }
  }
}

}  // namespace drawlyne::tray
