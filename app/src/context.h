#pragma once
// The application's fixed configuration, compiled in: who it is, the main
// window it opens with and its default icon. Nothing here is read from a file
// or changes while the program runs. (Where updates come from is the
// updater's: `updater::UpdateSettings::built_in`.)

#include <cstdint>
#include <span>
#include <string_view>

namespace drawlyne::context {

inline constexpr std::string_view kProductName = "Drawlyne";
inline constexpr std::string_view kVersion = "1.0.8";
/// The reverse-domain identity: the session-bus name of the single running
/// copy, the name of its .desktop file, its data folder and its autostart entry.
inline constexpr std::string_view kBundleId = DRAWLYNE_BUNDLE_ID;
inline constexpr std::string_view kDescription = "Drawlyne - preset-first folder automation";

/// The main window: label "main", its page, title and sizes in logical pixels.
inline constexpr std::string_view kMainPage = "/index.html";
inline constexpr int kMainWidth = 800;
inline constexpr int kMainHeight = 600;
inline constexpr int kMainMinWidth = 720;
inline constexpr int kMainMinHeight = 520;

/// The notice window's page, and the key of its title: a screen reader names
/// the window by it, so it follows the interface language.
inline constexpr std::string_view kPillPage = "/pill.html";
inline constexpr std::string_view kPillTitleKey = "pill.window_title";

/// The default window icon, also the tray icon: 32 x 32 pixels of 8-bit RGBA,
/// rows top to bottom, not premultiplied (4,096 bytes).
inline constexpr int kIconSize = 32;
std::span<const uint8_t> default_icon();

}  // namespace drawlyne::context
