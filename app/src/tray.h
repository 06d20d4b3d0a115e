#pragma once
// The tray icon's menu and what its items and a click on the icon do. The
// shell draws the icon and the menu from this and calls back here on the main
// thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/commands.h"
#include "app/src/shell.h"

namespace drawlyne {

class AppCore;

namespace tray {

/// The tray icon's id.
inline constexpr std::string_view kTrayId = "drawlyne-tray";

/// One entry of the menu: an item with its id and label, or a separator
/// (empty id and label).
struct Item {
  std::string id;
  std::string label;
  bool separator() const { return id.empty(); }
};

/// "open", "find", "run", a separator, "quit", labelled in the interface
/// language as it is now.
std::vector<Item> menu();

/// The tooltip in the interface language as it is now.
std::string tooltip();

/// Shows, un-minimises and focuses the main window, when it exists: every
/// road back to the main window (the icon, the menu, a second launch, the
/// pill) goes through here.
void show_main(Shell& shell);

/// A menu item was chosen. "open" shows the main window; "find" also sends
/// "logbook-find"; "run" runs a full pass when the application object is
/// registered (`core` not null), on the commands' worker when given (after
/// the commands sent before it, and without holding up the main thread);
/// "quit" ends the program with status 0 through the object's safe quit (or
/// at once before it exists). Other ids do nothing.
void on_item(std::string_view id, Shell& shell, const std::shared_ptr<AppCore>& core,
             commands::Runner* worker = nullptr);

}  // namespace tray
}  // namespace drawlyne
