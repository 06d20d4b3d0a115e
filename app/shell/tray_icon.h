#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported over dbusmenu: a left click (Activate) and the menu's items call
// back on the main thread, the tooltip is a property, and the menu opens on a
// right click. Registered with org.kde.StatusNotifierWatcher whenever one runs.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "rules/result.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace drawlyne::gtkshell {

class TrayIcon {
 public:
  struct Handlers {
    std::function<void()> activate;                  // a left click
    std::function<void(const std::string&)> item;    // a menu item, by id
  };

  /// Exports the item and its menu on `bus`, labelled in the interface
  /// language. Fails when the bus refuses the objects.
  static Result<std::unique_ptr<TrayIcon>> build(GDBusConnection* bus, Handlers handlers);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  /// Rebuilds the menu and the tooltip in the interface language.
  void refresh();

  /// The item's bus name, "org.kde.StatusNotifierItem-<pid>-1".
  const std::string& bus_name() const { return bus_name_; }

 private:
  TrayIcon(GDBusConnection* bus, Handlers handlers);
  void set_menu();
  void register_with_watcher();
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation*, gpointer);
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                               gpointer);

  GDBusConnection* bus_;
  Handlers handlers_;
  std::string bus_name_;
  std::string tooltip_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  bool host_seen_ = false;
  bool said_no_host_ = false;
  DbusmenuServer* menu_ = nullptr;
};

}  // namespace drawlyne::gtkshell
