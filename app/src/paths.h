#pragma once
// The user's five standard folders and the placeholders that stand for them
// in stored folder texts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drawlyne {

/// Detected once at start-up and only read afterwards.
struct Folders {
  std::filesystem::path home;
  std::filesystem::path desktop;
  std::filesystem::path downloads;
  std::filesystem::path documents;
  std::filesystem::path pictures;

  bool operator==(const Folders&) const = default;

  /// `DRAWLYNE_HOME` (even empty) replaces home and puts the other four right
  /// below it by their English names. Otherwise home is `$HOME`, then the
  /// password database, then "."; the other four come from the XDG user-dirs
  /// file, falling back to home joined with the English name. Never fails.
  static Folders detect();

  /// Expands {downloads}, {documents}, {pictures}, {desktop} and {home}, in
  /// that order, then turns every backslash into a slash. Other braces stay.
  std::filesystem::path resolve(std::string_view text) const;

  /// "Downloads/Invoices/2024" in the interface language for a path under one
  /// of the five folders (the deepest folder wins); none for any other path.
  std::optional<std::string> label(const std::filesystem::path& path) const;
};

namespace paths {

/// $XDG_CONFIG_HOME when it is an absolute path (the XDG rules ignore a
/// relative or empty one), else `home`/.config.
std::filesystem::path config_home(const std::filesystem::path& home);

/// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string text_of(const std::filesystem::path& p);

/// `text_of`, with the home folder ($HOME, when absolute) written "~" as a
/// shell and the file manager's location bar read it: shorter where a
/// sentence has little room.
std::string text_from_home(const std::filesystem::path& p);

/// The components of a path: "/" for the root, then the names, "." and "..".
/// Repeated and trailing separators make none, and neither does "." (unless
/// it is the whole path), so "/a/./b/" splits like "/a/b".
std::vector<std::string> components(std::string_view path);

/// Paths compared component by component: the root first, then ".", "..",
/// and names by their bytes.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

/// The components of `path` below `base`, compared after full Unicode
/// lower-casing and returned in the letter case of `path`. Empty when path is
/// the base itself; none when it is not under it or the base is empty.
std::optional<std::vector<std::string>> tail_under(const std::filesystem::path& base,
                                                   const std::filesystem::path& path);

}  // namespace paths

}  // namespace drawlyne
