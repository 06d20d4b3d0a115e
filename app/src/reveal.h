#pragma once
// Showing a file in the user's file manager, without a display of our own:
// the file manager is asked over the session bus, and the folder is opened
// with the user's default handler when no file manager answers there.

#include <filesystem>
#include <functional>
#include <string>

#include "rules/result.h"

namespace drawlyne::reveal {

/// Opens an address with the user's default handler.
using Opener = std::function<Status(const std::string& uri)>;

/// The file's absolute file:// address (percent-encoded), or why there is none.
Result<std::string> file_uri(const std::filesystem::path& path);

/// Asks org.freedesktop.FileManager1 on the session bus (on a connection of
/// its own, closed afterwards) to show the file selected in its folder's
/// window. When the bus cannot be reached or no file manager answers the call
/// without an error, the file's folder goes to `open_folder` as a file://
/// address instead. The error is the description of the failure that ended
/// it, as the system words it. Blocks for at most `kBusTimeoutMs` on the bus.
Status show_item(const std::filesystem::path& file, const Opener& open_folder);

/// `show_item` with the folder opened by `open_default`.
Status show_item(const std::filesystem::path& file);

/// The address opened by the handler that the desktop's settings name for it.
Status open_default(const std::string& uri);

/// How long a file manager may take to answer (it may be started for the call).
inline constexpr int kBusTimeoutMs = 10000;

}  // namespace drawlyne::reveal
