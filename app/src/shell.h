#pragma once
// What the application core asks of the desktop shell: windows, events to the
// pages, work handed to the main thread, the tray, dialogs and the file
// manager. The GTK/WebKit shell implements it; tests implement it with a
// recording fake. Nothing in the core includes a toolkit header: a need the
// core has of the desktop is a method here.
//
// Threads: `run_on_main`, `reveal` and `open_uri` may be called from any
// thread. The window, event and tray methods are called on the main thread only. The dialog methods are
// called from background threads only and block until the user answers; the
// shell shows the dialog on the main thread meanwhile, so the main loop keeps
// running. Requests to windows, events and the tray never fail an operation:
// a shell ignores its own errors there and keeps the previous state.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/result.h"

namespace drawlyne {

/// The labels of the two windows.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPillWindow = "pill";

/// A rectangle in logical pixels.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

/// A file-type filter of a dialog: its shown name and the extensions it
/// lets through, without dots.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

/// A dialog's answer: the chosen path, or none when the user cancelled.
using Chosen = std::optional<std::filesystem::path>;

class Shell {
 public:
  virtual ~Shell() = default;

  // -- any thread -------------------------------------------------------------
  /// Queues the work for the main thread; false when it could not be handed
  /// over (the shell is gone).
  virtual bool run_on_main(std::function<void()> work) = 0;

  // -- main thread ------------------------------------------------------------
  virtual bool window_exists(std::string_view label) = 0;
  /// Visible and holding the focus; false when either cannot be told.
  virtual bool window_visible_and_focused(std::string_view label) = 0;
  /// Shows, un-minimises and focuses the window, when it exists.
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  /// Creates the pill window when it is missing (hidden, undecorated, on top,
  /// never focused, not closable by the user), sets its size, places it by
  /// `announce::pill_origin` of the primary monitor's work area and shows it
  /// without taking the focus. False when the window cannot be created.
  virtual bool show_pill() = 0;
  /// Sends a named event with its JSON payload ("null" for none) to every page.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  /// Rebuilds the tray menu and tooltip in the interface language; nothing
  /// when there is no tray icon.
  virtual void refresh_tray() = 0;
  /// Ends the process with the status at once; returns only in tests.
  virtual void exit(int status) = 0;

  // -- any thread -------------------------------------------------------------
  /// Shows the file selected in its folder's window in the file manager.
  virtual Status reveal(const std::filesystem::path& file) = 0;
  /// Opens an address with the user's default handler.
  virtual Status open_uri(std::string_view uri) = 0;

  // -- background threads -----------------------------------------------------
  /// Picks one folder, starting in `start` when given.
  virtual Result<Chosen> pick_folder(std::string_view title, const std::optional<std::filesystem::path>& start) = 0;
  /// Asks where to save one file; the dialog asks before a file is replaced.
  virtual Result<Chosen> save_file(std::string_view title, std::string_view default_name,
                                   const FileFilter& filter) = 0;
  /// Picks one existing file.
  virtual Result<Chosen> open_file(std::string_view title, const FileFilter& filter) = 0;
};

}  // namespace drawlyne
