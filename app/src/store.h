#pragma once
// "config.json": read once at start-up (repaired or upgraded as needed) and
// written back after every change.

#include <cstdint>
#include <filesystem>

#include "app/src/files.h"
#include "app/src/model.h"
#include "rules/result.h"

namespace drawlyne::store {

/// A new configuration: version 3, default settings, the ten shipped recipes
/// switched off, nothing pinned or granted, an empty review log.
Config fresh();

/// The most a configuration may hold; a larger file is not read (a folder
/// of rules, grants and pins stays far below it).
inline constexpr uint64_t kMaxConfigBytes = uint64_t{16} << 20;

/// What `load_or_create` gives: the configuration to run with, and whether the
/// file at the path must be kept as it is.
struct Loaded {
  Config config;
  /// The file could not be read as a configuration and could not be set aside
  /// either, so it was left untouched and `config` is a fresh one. Any `save`
  /// to that path would replace it and lose what it holds: the caller must not
  /// save there for the rest of the run.
  bool left_untouched = false;
};

/// The configuration at `path`, never failing:
/// - no file: `fresh`;
/// - text that does not parse (or is not UTF-8): the file is first copied
///   aside as "config.json.unreadable" (an earlier copy is kept; the new one
///   then gets ".1", ".2", ...), then `fresh` with the recipes that were on,
///   the pinned paths and the grants salvaged from the old text;
/// - a file that cannot be read at all is moved aside under the same names
///   (renamed, never copied): one without read permission, a pipe, device or
///   socket (never waited on) and a file larger than `kMaxConfigBytes`;
/// - versions 0 to 2 are upgraded to 3; a later version is kept as read.
/// The result is written back with `save`, unless the old file could not be
/// set aside: then nothing overwrites it and `left_untouched` is set.
Loaded load_or_create(const std::filesystem::path& path);

/// The system calls `save` makes, so that a test can fail one part-way.
using SaveIo = files::Io;

/// Writes the pretty form to a new file beside `path`, flushes it to disk and
/// renames it over `path`, so a crash or a full disk leaves the old file or
/// the new one, whole. Creates missing parent folders. The error is the
/// system's own description.
Status save(const std::filesystem::path& path, const Config& config);
Status save(const std::filesystem::path& path, const Config& config, SaveIo& io);

}  // namespace drawlyne::store
