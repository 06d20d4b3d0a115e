#pragma once
// The download folder a web browser was told to use, found in the browsers'
// own preference files, so that a recipe can watch it too. Read only.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drawlyne {

/// A detected download folder.
struct BrowserFolder {
  std::string browser;           // "Chrome", "Edge", "Brave", "Chromium" or "Firefox"
  std::filesystem::path folder;  // as the preference file states it

  bool operator==(const BrowserFolder&) const = default;
};

namespace browsers {

/// One Chromium-family browser: its name and where its data folder lies
/// below the base folder; the preference file is Default/Preferences in it.
struct ChromiumBrowser {
  std::string name;
  std::vector<std::string> components;
};

/// Where to look: every browser's preference file or profile list, in the
/// order of preference on equal times.
struct Layout {
  struct Chromium {
    std::string name;
    std::filesystem::path preferences;  // the JSON preference file
  };
  std::vector<Chromium> chromium;
  std::vector<std::filesystem::path> firefox;  // folders holding profiles.ini
};

/// The Chromium family below a base folder of the AppData kind: Chrome,
/// Edge, Brave.
const std::vector<ChromiumBrowser>& chromium_browsers();
/// The same family below the Linux configuration folder ($XDG_CONFIG_HOME):
/// Chrome, Edge, Brave, Chromium.
const std::vector<ChromiumBrowser>& linux_chromium_browsers();

/// The layout below two AppData-style bases: each Chromium browser of
/// `chromium_browsers` under `chromium_base`, Firefox at `firefox_base`/Firefox.
Layout layout_in(const std::filesystem::path& chromium_base, const std::filesystem::path& firefox_base);
/// The browsers' real Linux locations for a home folder and configuration
/// folder: the Chromium family of `linux_chromium_browsers` under
/// `config_home`; Firefox in ~/.mozilla/firefox, then its snap and flatpak homes.
Layout linux_layout(const std::filesystem::path& home, const std::filesystem::path& config_home);
/// The layout for this user: with `DRAWLYNE_HOME` set (even empty), the two
/// bases AppData/Local and AppData/Roaming below it and nothing else;
/// otherwise `linux_layout` of `home` (the detected home folder) and
/// $XDG_CONFIG_HOME (default `home`/.config). None when `home` is no
/// absolute path, so that nothing relative to the working folder is read.
std::optional<Layout> user_layout(const std::filesystem::path& home);

/// The download folder of the browser whose preference file changed last,
/// among those that name an existing folder other than `downloads` itself.
/// Never fails: unreadable files only drop their browser.
std::optional<BrowserFolder> detect(const Layout& layout, const std::filesystem::path& downloads);
/// `detect` of `layout_in` the two bases.
std::optional<BrowserFolder> detect_in(const std::filesystem::path& chromium_base,
                                       const std::filesystem::path& firefox_base,
                                       const std::filesystem::path& downloads);

/// The best candidate so far, with the modification time of its preference file.
struct Candidate {
  BrowserFolder found;
  std::chrono::system_clock::time_point time;
};

/// Replaces `best` when `folder` is an existing folder (links followed), is
/// not the Downloads folder itself (letter case aside), and its preference
/// file is strictly newer than that of `best` (an unreadable time counts as
/// 1970).
void consider(std::optional<Candidate>& best, const std::filesystem::path& pref_file, std::string_view browser,
              const std::filesystem::path& folder, const std::filesystem::path& downloads);

/// Largest preference file read, 8 MiB.
inline constexpr uint64_t kMaxPreferenceBytes = 8'388'608;

/// The whole of a regular file of 1 byte to 8 MiB that is valid UTF-8; none
/// otherwise or when reading fails.
std::optional<std::string> read_capped(const std::filesystem::path& path);

/// The raw value that a prefs.js line `user_pref("name", value);` assigns,
/// quotes included; none when the line sets another preference or is malformed.
std::optional<std::string> pref_value(std::string_view line, std::string_view name);

/// The folder "download.default_directory" of a Chromium preference file,
/// trimmed; none when the text is no JSON object or the value is no
/// non-blank string.
std::optional<std::string> chromium_download_dir(std::string_view preferences);

/// The profile folder that profiles.ini chooses: the install section's
/// default, else the profile marked Default=1; joined onto `firefox_folder`
/// unless absolute.
std::optional<std::filesystem::path> firefox_profile(std::string_view profiles_ini,
                                                     const std::filesystem::path& firefox_folder);

/// The download folder of a prefs.js, set only when "browser.download.folderList"
/// is 2 (a custom folder) and "browser.download.dir" names one.
std::optional<std::string> firefox_download_dir(std::string_view prefs_js);

}  // namespace browsers

}  // namespace drawlyne
