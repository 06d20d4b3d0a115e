// The settings, language, window and pill commands: the Settings tab, the
// close question, start at login, and the pill page.

#include "app/src/settings_commands.h"

#include <algorithm>
#include <array>

#include "app/src/appcore.h"
#include "app/src/grants.h"
#include "app/src/handlers.h"
#include "app/src/i18n.h"
#include "app/src/updater.h"

namespace drawlyne::commands {
namespace {

/// The text sizes the pages offer, in per cent.
constexpr std::array<uint16_t, 5> kZooms = {90, 100, 110, 125, 150};

bool allowed_zoom(uint16_t percent) { return std::find(kZooms.begin(), kZooms.end(), percent) != kZooms.end(); }

/// The operating system the pages are told of; they word their help for it.
constexpr std::string_view kOs = "linux";

/// Each event goes out only while the window that listens for it exists.
void emit_to(Shell& shell, std::string_view window, std::string_view event, const jsonio::Value& payload) {
  if (shell.window_exists(window)) shell.emit(event, jsonio::compact(payload));
}

jsonio::Value language_now() {
  jsonio::Value v = jsonio::Value::object();
  v["choice"] = i18n::choice();
  v["resolved"] = std::string(i18n::interface_language());
  v["system"] = std::string(i18n::system_language());
  return v;
}

/// Changes one setting under the configuration lock and saves it; a failed
/// save keeps the change in memory for the next save.
template <class Change>
Status change_settings(AppCore& core, Change&& change) {
  auto hold = core.lock_config();
  std::forward<Change>(change)(core.config_locked().settings);
  return core.save_locked();
}

}  // namespace

LoginRoads unconnected_login_roads() {
  auto unavailable = [] { return fail(std::string(kLoginUnavailable)); };
  return LoginRoads{
      [=]() -> Result<bool> { return unavailable(); },
      [=]() -> Status { return unavailable(); },
      [=]() -> Status { return unavailable(); },
      [=]() -> Result<LoginState> { return unavailable(); },
      [=](bool) -> Result<LoginState> { return unavailable(); },
  };
}

LoginRoads& login_roads() {
  static LoginRoads roads = unconnected_login_roads();
  return roads;
}

Answer background_status(Call& c) {
  AppCore& core = c.core();
  auto hold = core.lock_config();
  const Settings& s = core.config_locked().settings;
  const bool sandboxed = grants::sandboxed_by_environment();
  bool at_login = false;
  bool locked = false;
  if (!sandboxed) {
    Result<bool> enabled = login_roads().launcher_is_enabled();
    at_login = enabled.ok() && *enabled;
  } else if (Result<LoginState> state = login_roads().state()) {
    at_login = *state == LoginState::On;
    locked = *state == LoginState::LockedOff;
  }
  jsonio::Value v = jsonio::Value::object();
  v["close_to_tray"] = s.close_to_tray;
  v["theme"] = std::string(model::theme_text(s.theme));
  v["zoom_percent"] = allowed_zoom(s.zoom_percent) ? s.zoom_percent : uint16_t{100};
  v["close_prompted"] = s.close_prompted;
  v["start_at_login"] = at_login;
  v["version"] = std::string(updater::kRunningVersion);
  v["packaged"] = sandboxed;
  v["os"] = std::string(kOs);
  v["login_locked"] = locked;
  return Answer::value(v);
}

Answer set_close_behaviour(Call& c) {
  const bool to_tray = c.boolean("closeToTray");
  return answer(change_settings(c.core(), [&](Settings& s) {
    s.close_to_tray = to_tray;
    s.close_prompted = true;
  }));
}

Answer set_theme(Call& c) {
  const Theme theme = c.theme("theme");
  if (Status saved = change_settings(c.core(), [&](Settings& s) { s.theme = theme; }); !saved) {
    return Answer::error(saved.error());
  }
  c.then_on_main([shell = c.env().shell, theme] {
    emit_to(*shell, kPillWindow, "theme", std::string(model::theme_text(theme)));
  });
  return Answer::null();
}

Answer theme_pref(Call& c) {
  return Answer::value(
      c.core().with_config([](const Config& config) { return std::string(model::theme_text(config.settings.theme)); }));
}

Answer set_zoom(Call& c) {
  const uint16_t percent = c.u16("percent");
  if (!allowed_zoom(percent)) {
    return Answer::error(i18n::tv("settings.zoom_refused", {{"percent", std::to_string(percent)}}));
  }
  return answer(change_settings(c.core(), [&](Settings& s) { s.zoom_percent = percent; }));
}

Answer set_language(Call& c) {
  const std::string language = c.text("language");
  if (!i18n::is_choice(language)) return Answer::error(i18n::tv("language.refused", {{"language", language}}));
  // Stored first: a language that cannot be saved is not switched to either.
  if (Status saved = change_settings(c.core(), [&](Settings& s) { s.language = language; }); !saved) {
    return Answer::error(saved.error());
  }
  i18n::set_choice(language);
  jsonio::Value state = language_now();
  c.then_on_main([shell = c.env().shell, resolved = state["resolved"]] {
    shell->refresh_tray();
    emit_to(*shell, kPillWindow, "language", resolved);
  });
  return Answer::value(state);
}

Answer language_state(Call&) { return Answer::value(language_now()); }

Answer set_start_at_login(Call& c) {
  const bool on = c.boolean("on");
  const LoginRoads& roads = login_roads();
  if (!grants::sandboxed_by_environment()) {
    if (Status switched = on ? roads.launcher_enable() : roads.launcher_disable(); !switched) {
      return Answer::error(i18n::tv("login.refused.linux", {{"error", switched.error()}}));
    }
    Result<bool> enabled = roads.launcher_is_enabled();
    return Answer::value(enabled.ok() ? *enabled : on);
  }
  Result<LoginState> state = roads.set(on);
  if (!state) return Answer::error(state.error());
  if (*state == LoginState::LockedOff) return refuse("login.locked_off.linux");
  return Answer::value(*state == LoginState::On);
}

Answer hide_window(Call& c) {
  if (c.shell().window_exists(kMainWindow)) c.shell().hide_window(kMainWindow);
  return Answer::null();
}

Answer quit_app(Call& c) {
  // Waits for work in flight and holds the locks, so no save, append or
  // logbook rewrite is cut in half; in the product the process ends inside.
  c.core().quit();
  return Answer::null();
}

Answer pill_message(Call& c) {
  std::optional<PillMessage> notice = c.core().current_pill();
  return notice ? Answer::value(notice->to_json()) : Answer::null();
}

Answer hide_pill(Call& c) {
  if (c.shell().window_exists(kPillWindow)) c.shell().hide_window(kPillWindow);
  return Answer::null();
}

Answer open_from_pill(Call& c) {
  Shell& shell = c.shell();
  if (shell.window_exists(kPillWindow)) shell.hide_window(kPillWindow);
  shell.show_window(kMainWindow);
  emit_to(shell, kMainWindow, "show-activity", nullptr);
  return Answer::null();
}

}  // namespace drawlyne::commands
