#pragma once
// What the shell's tests share: turning the main loop until something
// happens, running a script in a page, and calling a D-Bus method without
// blocking the main loop that may be the one to answer it.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace drawlyne::testing {

using namespace std::chrono_literals;

/// Turns the main loop until the condition holds; false after `limit`. The
/// limit only keeps a broken build from hanging: nothing here is timed.
template <class Cond>
bool spin_until(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// Turns the main loop for a while, for things that must not happen.
inline void spin_for(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  spin_until([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

/// A script running in a page as the body of an async function; its result
/// as JSON text, or "!" and the exception's text.
class Script {
 public:
  Script(WebKitWebView* view, const std::string& body) : state_(std::make_shared<State>()) {
    auto* keep = new std::shared_ptr<State>(state_);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            (*state)->result = std::string("!") + error->message;
            g_error_free(error);
          } else {
            char* json = jsc_value_to_json(value, 0);
            (*state)->result = json ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
        },
        keep);
  }
  bool done() const { return state_->result.has_value(); }
  /// Waits for the result.
  std::string result() {
    if (!spin_until([&] { return done(); })) return "!the script did not finish";
    return *state_->result;
  }

 private:
  struct State {
    std::optional<std::string> result;
  };
  std::shared_ptr<State> state_;
};

inline std::string run_js(WebKitWebView* view, const std::string& body) { return Script(view, body).result(); }

/// A D-Bus call answered while the main loop turns: its reply, or null with
/// `error` set.
inline GVariant* bus_call(GDBusConnection* bus, const std::string& dest, const std::string& path,
                          const std::string& iface, const std::string& method, GVariant* params,
                          std::string* error = nullptr) {
  struct Done {
    bool finished = false;
    GVariant* reply = nullptr;
    std::string error;
  } done;
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* d = static_cast<Done*>(data);
        GError* e = nullptr;
        d->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        if (e != nullptr) {
          d->error = e->message;
          g_error_free(e);
        }
        d->finished = true;
      },
      &done);
  spin_until([&] { return done.finished; });
  if (error != nullptr) *error = done.error;
  return done.reply;
}

/// A connection of its own to the session bus, as another program has.
inline GDBusConnection* new_bus_connection() {
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

/// The ids and labels of a dbusmenu layout's top-level items, "-" for a separator.
inline std::vector<std::pair<int, std::string>> menu_items(GVariant* layout_reply) {
  std::vector<std::pair<int, std::string>> out;
  GVariant* layout = g_variant_get_child_value(layout_reply, 1);  // (ia{sv}av)
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    const char* type = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    out.emplace_back(id, type && std::string(type) == "separator" ? "-" : label ? label : "?");
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return out;
}

/// Only the labels of `menu_items`.
inline std::vector<std::string> menu_labels(GVariant* layout_reply) {
  std::vector<std::string> out;
  for (auto& [id, label] : menu_items(layout_reply)) out.push_back(label);
  return out;
}

}  // namespace drawlyne::testing
