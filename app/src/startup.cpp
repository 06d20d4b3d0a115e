/*
 * Connects start at login to the settings commands and prepares the running application.
 * Unsandboxed, `launcher` reads and writes the autostart entry. Sandboxed, `imp` asks the native
 * login item, whose status codes `map_login_item` turns into states or translated errors.
 * `connect_login_roads` installs both roads, converting `Login` to the commands' `LoginState`.
 * `setup_app` finds the data folder before it creates the core, hands the core to the shell and
 * only then starts the watcher.
 */
#include "app/src/startup.h"

#include <cstdlib>

#include "app/src/appcore.h"
#include "app/src/context.h"
#include "app/src/i18n.h"
#include "app/src/paths.h"
#include "app/src/settings_commands.h"
#include "app/src/watcher.h"
#include "bridge/autostart.h"
#include "bridge/login_item.h"
#include "rules/jsonio.h"

namespace drawlyne::startup {
namespace {

constexpr std::string_view kUnsandboxed = "start at login through the login item is the sandboxed road";

// Only presence is tested: a variable set to an empty value counts as set.
bool has_env(const char* name) { return std::getenv(name) != nullptr; }

// A fixed search path is used only when PATH is unset; any value that is set is passed on as it
// stands.
std::string_view path_var() {
  const char* p = std::getenv("PATH");
  return p == nullptr ? "/usr/local/bin:/usr/bin:/bin" : p;
}

}  // namespace

std::string_view name_of(Login state) {
  switch (state) {
    case Login::Off: return "Off";
    case Login::On: return "On";
    case Login::LockedOff: return "LockedOff";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "Off";
}

Result<Login> map_login_item(int32_t code) {
  switch (code) {
    case -1: return fail(i18n::t("login.linux_too_old"));
    case 0: return Login::Off;
    case 1: return Login::On;
    case 2: return Login::LockedOff;
    case 3: return fail(i18n::t("login.linux_not_found"));
    default: return fail(i18n::tv("login.linux_unknown_status", {{"status", std::to_string(code)}}));
  }
}

std::string format_login_result(const Result<Login>& result) {
  if (!result) return "error: " + result.error();
  return std::string(name_of(*result));
}

namespace imp {

bool packaged() { return has_env("APP_SANDBOX_CONTAINER_ID"); }

Result<Login> state() {
  if (!packaged()) return fail(std::string(kUnsandboxed));
  int32_t code = drawlyne_login_item_status();
  // A program the login item cannot find is simply not registered.
  if (code == 3) return Login::Off;
  return map_login_item(code);
}

Result<Login> set(bool on) {
  if (!packaged()) return fail(std::string(kUnsandboxed));
  int32_t code = drawlyne_login_item_set(on ? 1 : 0);
  // Code 3 counts as Off only when switching off. Switching on with code 3 still fails with
  // "login.linux_not_found".
  if (!on && code == 3) return Login::Off;
  return map_login_item(code);
}

}  // namespace imp

namespace launcher {

Result<bool> is_enabled() {
  auto entry = autostart::entry_path();
  if (!entry) return fail(entry.error());
  auto code = autostart::status_at(*entry, path_var());
  // Any status other than `kUnreadable` or `kEnabled` reads as switched off.
  if (code == autostart::kUnreadable) return fail("the autostart entry " + entry->string() + " cannot be read");
  return code == autostart::kEnabled;
}

Status enable() {
  auto entry = autostart::entry_path();
  if (!entry) return fail(entry.error());
  // Enabling also needs this program's own path for the entry; failing to find it fails the
  // switch.
  auto program = autostart::this_program();
  if (!program) return fail(program.error());
  return autostart::enable_at(*entry, *program);
}

Status disable() {
  auto entry = autostart::entry_path();
  if (!entry) return fail(entry.error());
  return autostart::disable_at(*entry);
}

}  // namespace launcher

void connect_login_roads() {
  auto as_state = [](Result<Login> r) -> Result<commands::LoginState> {
    if (!r) return fail(r.error());
    switch (*r) {
      case Login::On: return commands::LoginState::On;
      case Login::LockedOff: return commands::LoginState::LockedOff;
      case Login::Off: break;
    }
    // Off falls through the switch to this return; errors pass their text through unchanged.
    return commands::LoginState::Off;
  };
  // The initializers follow the field order of `LoginRoads`: the three launcher calls first, then
  // state and set.
  commands::login_roads() = {
      launcher::is_enabled,
      launcher::enable,
      launcher::disable,
      [as_state] { return as_state(imp::state()); },
      [as_state](bool on) { return as_state(imp::set(on)); },
  };
}

bool probe_requested() { return has_env("DRAWLYNE_SANDBOX_PROBE"); }

std::string sandbox_probe() {
  Result<Login> before = imp::state();
  std::string on = "skipped";
  std::string off = "skipped";
  // The item is toggled only when it read Off, so an item that is on or locked is never disturbed.
  // Unsandboxed, `before` is an error and both steps report "skipped". Switching off runs even
  // when switching on failed.
  if (before && *before == Login::Off) {
    on = format_login_result(imp::set(true));
    off = format_login_result(imp::set(false));
  }
  bool sandboxed = imp::packaged();
  Result<Login> after = imp::state();
  jsonio::Value report = jsonio::Value::object();
  report["loginAfter"] = format_login_result(after);
  report["loginBefore"] = format_login_result(before);
  report["loginOff"] = off;
  report["loginOn"] = on;
  report["sandboxed"] = sandboxed;
  return "[sandbox-probe] " + jsonio::compact(report) + "\n";
}

Result<std::filesystem::path> data_dir() {
  if (const char* dir = std::getenv("DRAWLYNE_DATA_DIR")) return std::filesystem::path(dir);
  std::string id(context::kBundleId);
  // XDG_DATA_HOME is used only when it is absolute; a relative or empty value falls through to
  // HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / id;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "share" / id;
  }
  return fail("no app data dir");
}

Close on_close_request(bool close_prompted, bool close_to_tray, bool page_can_ask) {
  // For example, unprompted with a page gives ask. Once prompted, `close_to_tray` alone picks hide
  // or close, and the same holds when there is no page to ask.
  if (!close_prompted && page_can_ask) return Close::ask;
  return close_to_tray ? Close::hide : Close::close;
}

bool handle_main_close(Shell& shell, AppCore* core, bool page_can_ask) {
  // Without a registered core the close goes ahead.
  if (core == nullptr) return false;
  const AppCore::CloseSettings close = core->close_settings();
  switch (on_close_request(close.prompted, close.to_tray, page_can_ask)) {
    case Close::ask:
      shell.emit("close-requested", "null");
      return true;
    case Close::hide:
      shell.hide_window(kMainWindow);
      return true;
    case Close::close:
      return false;
  }
  // Reached only by a value outside the enum; it lets the window close.
  return false;
}

// Defaulted here, where watcher.h is included, because the header only forward-declares
// `watcher::Watcher` and the `unique_ptr` needs the complete type to destroy it.
Running::Running() = default;
Running::Running(Running&&) noexcept = default;
Running& Running::operator=(Running&&) noexcept = default;
Running::~Running() = default;

Result<Running> setup_app(std::shared_ptr<Shell> shell,
                          const std::function<void(std::shared_ptr<AppCore>)>& register_core) {
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  Running running;
  running.core = AppCore::create(Folders::detect(), *dir);
  running.core->set_handle(std::move(shell));
  // Registration and `mark_registered` both come before the watcher starts, so the shell already
  // holds the core when the first pass begins.
  register_core(running.core);
  running.core->mark_registered();
  // The first pass may take seconds over a large folder: it runs on the
  // watcher's thread, so the window is drawn and answers meanwhile.
  running.watcher = watcher::start(running.core->watcher_core());
  return running;
}

}  // namespace drawlyne::startup
