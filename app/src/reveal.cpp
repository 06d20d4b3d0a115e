/*
 * Shows a file in the desktop's file manager through GIO. show_item turns the path into a file URI
 * and sends it to FileManager1's ShowItems over a private session connection made by
 * connect_session. When that fails, it hands the parent folder's URI to an Opener instead. The
 * deleter structs let unique_ptr release GLib errors, strings, objects and variants on every
 * return path.
 */
#include "app/src/reveal.h"

#include <gio/gio.h>

#include <memory>

namespace drawlyne::reveal {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct CharFree {
  void operator()(gchar* s) const { g_free(s); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

/// Takes the error out of a GLib call as our error text.
Error failed(GError* raw) {
  // Takes ownership of the error so it is freed on return; a null error gives "unknown error".
  std::unique_ptr<GError, ErrorFree> err(raw);
  return fail(err ? std::string(err->message) : std::string("unknown error"));
}

/// A private connection, so a session bus that goes away never takes the
/// process with it (the shared one ends the process when it closes).
Result<std::unique_ptr<GDBusConnection, ObjectUnref>> connect_session() {
  GError* err = nullptr;
  std::unique_ptr<gchar, CharFree> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!address) return failed(err);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus) return failed(err);
  return std::unique_ptr<GDBusConnection, ObjectUnref>(bus);
}

Status show_items(const std::string& uri) {
  auto bus = connect_session();
  if (!bus) return fail(bus.error());
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GError* err = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus->get(), kName, kObject, kName, "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &err));
  // The connection is closed before the reply is checked, so it is closed whether or not the call
  // worked.
  g_dbus_connection_close_sync(bus->get(), nullptr, nullptr);
  if (!reply) return failed(err);
  return ok_status();
}

}  // namespace

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* err = nullptr;
  std::unique_ptr<gchar, CharFree> uri(g_filename_to_uri(path.c_str(), nullptr, &err));
  if (!uri) return failed(err);
  return std::string(uri.get());
}

Status show_item(const std::filesystem::path& file, const Opener& open_folder) {
  Result<std::string> uri = file_uri(file);
  if (!uri) return fail(uri.error());
  // The bus error is dropped here; only an error from the fallback can reach the caller.
  if (show_items(*uri)) return ok_status();
  Result<std::string> folder = file_uri(file.parent_path());
  if (!folder) return fail(folder.error());
  return open_folder(*folder);
}

Status show_item(const std::filesystem::path& file) { return show_item(file, open_default); }

Status open_default(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return failed(err);
  return ok_status();
}

}  // namespace drawlyne::reveal
