#pragma once
// What the settings commands ask of start at login. Two roads, as the program
// runs: unsandboxed it switches the shell's login launcher; sandboxed it
// switches the login item through the system's service. Start-up connects
// both before the first command; until then every call answers
// `kLoginUnavailable`.

#include <functional>
#include <string_view>

#include "rules/result.h"

namespace drawlyne::commands {

/// The login item's state on the sandboxed road.
enum class LoginState { Off, On, LockedOff };

struct LoginRoads {
  /// Unsandboxed: whether the login launcher is switched on, and switching it.
  std::function<Result<bool>()> launcher_is_enabled;
  std::function<Status()> launcher_enable;
  std::function<Status()> launcher_disable;
  /// Sandboxed: the login item's state, and switching it (answering the state
  /// that follows).
  std::function<Result<LoginState>()> state;
  std::function<Result<LoginState>(bool on)> set;
};

/// The answer of every road that start-up has not connected.
inline constexpr std::string_view kLoginUnavailable = "start at login is not available yet";

/// Roads that each answer `kLoginUnavailable`.
LoginRoads unconnected_login_roads();

/// The roads in use, process-wide. Replaced on the main thread before the
/// first command, or by a test; read by the commands on the main thread.
LoginRoads& login_roads();

}  // namespace drawlyne::commands
