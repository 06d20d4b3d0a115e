#pragma once
// Start-up without the desktop: the login item (start at login), the probe
// report, the data folder, what closing the main window does, and the setup
// step that makes the application object and starts the watcher. The shell
// calls these; nothing here needs a display.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/shell.h"
#include "rules/result.h"

namespace drawlyne {

class AppCore;
namespace watcher {
class Watcher;
}

namespace startup {

/// The login item's state.
enum class Login { Off, On, LockedOff };

/// "Off", "On" or "LockedOff".
std::string_view name_of(Login state);

/// A status code of the native bridge as a state, or its translated error:
/// -1 "login.linux_too_old", 3 "login.linux_not_found", anything outside
/// -1..3 "login.linux_unknown_status" with the code.
Result<Login> map_login_item(int32_t code);

/// The state's name, or "error: " and the error text.
std::string format_login_result(const Result<Login>& result);

namespace imp {

/// True when APP_SANDBOX_CONTAINER_ID is set, whatever its value.
bool packaged();

/// The login state through the native bridge. Unsandboxed: the fixed English
/// error "start at login through the login item is the sandboxed road".
Result<Login> state();

/// Switches the login item through the native bridge and answers the state
/// that follows; unsandboxed, the same error as `state`.
Result<Login> set(bool on);

}  // namespace imp

/// The unsandboxed program's login launcher: the same autostart entry as the
/// native bridge, with its failures as texts rather than a line on standard
/// error.
namespace launcher {
Result<bool> is_enabled();
Status enable();
Status disable();
}  // namespace launcher

/// Connects the settings commands' start-at-login roads: the launcher above
/// when unsandboxed, the login item of `imp` when sandboxed. Called on the
/// main thread before the first command.
void connect_login_roads();

/// True when DRAWLYNE_SANDBOX_PROBE is set, the empty value included.
bool probe_requested();

/// Runs the login-item self-test and answers its report line:
/// "[sandbox-probe] " and a compact JSON object of loginAfter, loginBefore,
/// loginOff, loginOn and sandboxed, and a line feed. The login item is
/// switched on and off only when it was off.
std::string sandbox_probe();

/// The data folder: DRAWLYNE_DATA_DIR exactly as set, else
/// $XDG_DATA_HOME/<bundle id> (when absolute), else
/// $HOME/.local/share/<bundle id>; the error "no app data dir" when none of
/// them is set.
Result<std::filesystem::path> data_dir();

/// What a close request of the main window does.
enum class Close {
  ask,   // keep the window and send "close-requested"
  hide,  // keep the program running in the tray
  close, // let the window close
};
/// `page_can_ask`: the window has a page to put the question to. One that
/// has none (its page stopped and was not built again) closes as the stored
/// answer says, which is the tray's until the user has answered, and asks
/// at a later close.
Close on_close_request(bool close_prompted, bool close_to_tray, bool page_can_ask = true);

/// `on_close_request` for the main window with the registered object (none:
/// the window closes), sending the event or hiding the window through the
/// shell. True when the close must be prevented.
bool handle_main_close(Shell& shell, AppCore* core, bool page_can_ask = true);

/// The application once set up: the object, and the watcher that keeps it busy.
struct Running {
  std::shared_ptr<AppCore> core;
  std::unique_ptr<watcher::Watcher> watcher;
  Running();
  Running(Running&&) noexcept;
  Running& operator=(Running&&) noexcept;
  ~Running();
};

/// The setup step after probe mode: the data folder, the user's folders, the
/// application object with the shell as its handle, `register_core` with it
/// (where the shell keeps it for commands and handlers), then the watcher,
/// whose first full pass starts on the watcher's thread: this returns without
/// waiting for it. Quitting meanwhile waits for the pass, as for any work in
/// flight. Fails with "no app data dir".
Result<Running> setup_app(std::shared_ptr<Shell> shell,
                          const std::function<void(std::shared_ptr<AppCore>)>& register_core);

}  // namespace startup
}  // namespace drawlyne
