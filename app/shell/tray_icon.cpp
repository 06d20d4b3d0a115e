/*
 * Publishes the program's tray icon over D-Bus as a StatusNotifierItem, with its menu served by a
 * dbusmenu server. build registers the item object, creates the menu server, takes a bus name
 * unique to the process and watches for the StatusNotifierWatcher; each time a watcher appears,
 * the item's name is sent to it. Hosts then read properties through on_property and call methods
 * through on_method, which pass a left click and menu choices to the Handlers given at build.
 * refresh rebuilds the menu and the tooltip text and signals hosts to read the tooltip again.
 */
#include "app/shell/tray_icon.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>

#include "app/src/context.h"
#include "app/src/tray.h"

namespace drawlyne::gtkshell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The item's interface as hosts see it. Only interfaces[0] of this node is registered, and the
// property names here are the ones on_property answers.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, so every TrayIcon shares it.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The default icon as the item wants it: ARGB32 in network byte order.
GVariant* icon_pixmaps() {
  auto rgba = context::default_icon();
  // The bytes come four to a pixel in RGBA order, and each pixel is rotated so alpha comes first:
  // R=10, G=20, B=30, A=255 becomes 255, 10, 20, 30. Trailing bytes that do not make a whole pixel
  // stay zero.
  std::string argb(rgba.size(), '\0');
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = static_cast<char>(rgba[i + 3]);
    argb[i + 1] = static_cast<char>(rgba[i]);
    argb[i + 2] = static_cast<char>(rgba[i + 1]);
    argb[i + 3] = static_cast<char>(rgba[i + 2]);
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // The converted bytes become one pixmap of kIconSize by kIconSize, with an element size of 1 for
  // plain bytes.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  g_variant_builder_add(&list, "(ii@ay)", context::kIconSize, context::kIconSize, bytes);
  return g_variant_builder_end(&list);
}

// An empty a(iiay), given for the overlay and attention pixmaps and for the tooltip's icon, so
// each property still has its declared type.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// dbusmenu reads "_" as the mark of an access key; our labels carry none.
std::string menu_label(const std::string& label) {
  // Each underscore is doubled so it shows as itself: "to_do" becomes "to__do".
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace

// The extra reference on bus is dropped in the destructor. The process id in the bus name gives
// each running copy a name of its own. The tooltip text is read here and read again in refresh.
TrayIcon::TrayIcon(GDBusConnection* bus, Handlers handlers)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      handlers_(std::move(handlers)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      tooltip_(tray::tooltip()) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(GDBusConnection* bus, Handlers handlers) {
  // The constructor is private, so new is used here. If the registration below fails, the
  // unique_ptr destroys the half-built icon, and the destructor skips every id that is still zero.
  std::unique_ptr<TrayIcon> icon(new TrayIcon(bus, std::move(handlers)));
  // The vtable must stay valid while the object is registered, hence static. icon.get() is the
  // user data for both callbacks, so the icon must outlive the registration, which the destructor
  // ends.
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  GError* error = nullptr;
  icon->object_id_ = g_dbus_connection_register_object(bus, kItemPath, node_info()->interfaces[0], &vtable,
                                                        icon.get(), nullptr, &error);
  if (icon->object_id_ == 0) {
    std::string why = std::string("the tray icon cannot be put on the session bus: ") + error->message;
    g_error_free(error);
    return fail(why);
  }
  // The menu server must exist before set_menu, which hands it the root item.
  icon->menu_ = dbusmenu_server_new(kMenuPath);
  icon->set_menu();
  // The name is owned with no queueing and no callbacks, so a name already held elsewhere is not
  // reported here.
  icon->name_id_ = g_bus_own_name_on_connection(bus, icon->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                nullptr, nullptr, nullptr, nullptr);
  // A tray host that starts (or restarts) later still gets the item.
  icon->watch_id_ = g_bus_watch_name_on_connection(
      bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        // Runs each time the watcher's name appears, so the item is registered again with a
        // watcher that restarted.
        auto* me = static_cast<TrayIcon*>(self);
        me->host_seen_ = true;
        me->register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        // GLib calls this when the watcher is absent at the start as well as when it goes away.
        // The message prints at most once per icon, and never after a watcher has been seen.
        auto* me = static_cast<TrayIcon*>(self);
        if (me->host_seen_ || me->said_no_host_) return;
        me->said_no_host_ = true;
        std::fprintf(stderr,
                     "drawlyne: no tray host runs on this desktop, so the tray icon is not shown; "
                     "start Drawlyne again to bring its window back\n");
      },
      icon.get(), nullptr);
  return icon;
}

TrayIcon::~TrayIcon() {
  // Teardown runs in reverse order of build. The watch ends first so that its callbacks cannot
  // reach a destroyed icon.
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (name_id_ != 0) g_bus_unown_name(name_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_ != nullptr) g_object_unref(menu_);
  g_object_unref(bus_);
}

void TrayIcon::set_menu() {
  // A fresh root is built on each call, so refresh replaces the whole tree rather than editing
  // items.
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const tray::Item& entry : tray::menu()) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    // Separators get no label, no id and no activation handler.
    if (entry.separator()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.label).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      // Each item owns a heap copy of its id, and the destroy function deletes that copy when the
      // item is finalized.
      auto* id = new std::string(entry.id);
      g_object_set_data_full(G_OBJECT(item), "drawlyne-id", id, [](gpointer p) { delete static_cast<std::string*>(p); });
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* it, guint, gpointer self) {
                         // The id is read back from the item that was clicked, and this (the user
                         // data) leads to the icon's Handlers.
                         auto* chosen = static_cast<std::string*>(g_object_get_data(G_OBJECT(it), "drawlyne-id"));
                         static_cast<TrayIcon*>(self)->handlers_.item(*chosen);
                       }),
                       this);
    }
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    dbusmenu_menuitem_child_append(root, item);
    // The local reference is dropped after the append, leaving the item held by its parent; root
    // is treated the same way after set_root.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_, root);
  g_object_unref(root);
}

void TrayIcon::refresh() {
  set_menu();
  // tooltip_ is stored before the signal, because hosts that get NewToolTip read the ToolTip
  // property again, and on_property builds it from tooltip_. The null destination sends the signal
  // to every listener.
  tooltip_ = tray::tooltip();
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr,
                                nullptr);
}

void TrayIcon::register_with_watcher() {
  // Asynchronous, with the default timeout. The reply is checked only for an error, and the
  // callback takes no user data, so it does not need the icon to still exist.
  g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         [](GObject* source, GAsyncResult* res, gpointer) {
                           GError* error = nullptr;
                           GVariant* done = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                           if (done != nullptr) g_variant_unref(done);
                           if (error != nullptr) {
                             std::fprintf(stderr, "drawlyne: the tray host refused the tray icon: %s\n",
                                          error->message);
                             g_error_free(error);
                           }
                         },
                         nullptr);
}

void TrayIcon::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer self) {
  auto* me = static_cast<TrayIcon*>(self);
  // The empty reply is sent for every method, ContextMenu, SecondaryActivate and Scroll included,
  // before any handler runs.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A right click opens the exported menu in the host; a middle click and
  // scrolling mean nothing here.
  if (g_strcmp0(method, "Activate") == 0) me->handlers_.activate();
}

GVariant* TrayIcon::on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                gpointer self) {
  auto* me = static_cast<TrayIcon*>(self);
  std::string p = name;
  // Each property is built anew on every read; only ToolTip depends on state that changes after
  // construction.
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(std::string(tray::kTrayId).c_str());
  if (p == "Title") return g_variant_new_string(std::string(context::kProductName).c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return icon_pixmaps();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
  // The tooltip is made of an icon name, icon pixmaps, a title and a description; only the title
  // carries text.
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), me->tooltip_.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // Reached by IconName, OverlayIconName, AttentionIconName, AttentionMovieName and any other
  // name.
  return g_variant_new_string("");  // the icon names: the pixmap stands for them
}

}  // namespace drawlyne::gtkshell
