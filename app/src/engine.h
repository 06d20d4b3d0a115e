#pragma once
// One rule's pass over its watch folders.
//
// A pass lists the top level of each folder, decides file by file whether the
// rule claims it, and moves, renames or stages the claimed files, or in a
// preview only says what it would do. It never writes the logbook and never
// announces anything: the caller merges the results of every rule of a pass,
// stamps and appends the records, and uses `wake` to schedule the next pass.
// Nothing here throws; every file it could not handle becomes a `Skip` or is
// passed over silently.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/entries.h"
#include "app/src/journal.h"
#include "app/src/model.h"
#include "app/src/moves.h"
#include "app/src/paths.h"
#include "rules/matching.h"
#include "rules/naming.h"
#include "rules/rule.h"

namespace drawlyne {

using Clock = std::chrono::system_clock;

namespace engine {

/// One regular file of a folder as listed, links not followed (or an entry
/// the listing could not tell the kind of): enough to tell whether a rule may
/// want it. Other entries (folders, links, devices) are not kept. The file's
/// status is read when a rule first needs its time, and serves every later
/// rule for the tests that pass a file over; a rule that goes on to act on a
/// file reads it afresh unless it has just read it itself.
struct Entry {
  enum class Status : uint8_t {
    Unread,
    Read,     // `mtime` holds the file's time
    NotFile,  // not a regular file, or gone
  };
  NameFacts facts;  // asked by every rule
  // Filled in as the pass goes, also in a listing that the pass shares.
  mutable struct timespec mtime {};
  uint32_t name_at = 0;    // the name's place in `Listing::names`
  uint16_t name_size = 0;  // a name has at most 255 bytes
  bool utf8 = false;       // the name is valid UTF-8
  mutable Status status = Status::Unread;
};

/// A folder's files in the order the system listed them, their names kept
/// end to end in one text.
struct Listing {
  std::string names;
  std::vector<Entry> entries;

  std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.name_at, e.name_size); }
};

/// The listings of one pass, shared by all its rules, so a folder that
/// several rules watch is read once. A listing is used again only for the
/// same folder (by device and inode), unchanged since (its modification and
/// status-change times), in a pass of the same `now`; and any change a pass
/// makes forgets them all, so a rule never works from a picture of a folder
/// that has changed. File systems stamp times coarsely (a clock tick, a
/// second, two), so a folder changed shortly before it was listed could change
/// again without its times showing it: such a listing is not kept. The files'
/// own times are not covered by the folder's; a pass reads a file's afresh
/// before it acts on the file.
class Listings {
 public:
  using Shared = std::shared_ptr<const Listing>;
  /// What a listing is valid for: the folder as it stood, and the pass.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    int64_t pass = 0;  // the pass's `now`, in the clock's own count
  };
  static Stamp stamp_of(const struct stat& folder, int64_t pass);

  /// The listing kept under this stamp, or null.
  Shared find(const Stamp& stamp) const;
  /// Keeps the listing begun at `listed_at` (before the folder's stamp was
  /// read), unless the folder changed too close to that moment to trust.
  void keep(const Stamp& stamp, Shared entries, Clock::time_point listed_at);
  void forget_all() { by_folder_.clear(); }

 private:
  struct Kept {
    Stamp stamp;
    Shared entries;
  };
  std::map<std::pair<dev_t, ino_t>, Kept> by_folder_;
};

}  // namespace engine

/// What one pass is given: built once by the caller, shared by every rule.
struct PassContext {
  Clock::time_point now;               // taken once at the start
  Folders folders;                     // the user's folders, read only
  std::filesystem::path staging_root;  // "staging" in the data folder
  std::set<std::string> ignore;        // pinned full paths, in Unicode lower case
  uint64_t settle_seconds = 0;         // a younger file is left for later
  bool preview = false;                // say what would happen, touch nothing
  moves::Disk* disk = &moves::real_disk();  // every listing, status and move goes through it
  std::filesystem::path moves_in_flight;    // where moves across file systems keep their records; empty: none
  journal::Writer* journal = nullptr;       // told of each action before it is taken (one it refuses is
                                            // not taken, and the pass stops); none in previews
  const std::atomic<bool>* stop = nullptr;  // once set, the pass takes no further file
  mutable engine::Listings listings;   // filled as the pass goes; callers leave it empty
};

/// What one or more rules did in a pass.
struct PassResult {
  UndoEntries moves;                     // in the order the pass met the files
  std::vector<std::string> unreachable;  // labels of watch folders that are not folders
  std::vector<Skip> skips;
  std::optional<Clock::time_point> wake;  // earliest due time of a claimed, still settling file
  RecordNote record;                      // set by the application object once the pass is over

  /// Appends the other's moves and skips, adds its unreachable labels not yet
  /// held (exact text), and keeps the earlier wake (ours on a tie).
  void absorb(PassResult other);
};

/// A move's target, or the `MoveError` that says why there is none.
class [[nodiscard]] MoveTarget {
 public:
  MoveTarget(std::filesystem::path target) : target_(std::move(target)) {}
  MoveTarget(MoveError e) : error_(std::move(e)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::filesystem::path& target() const { return target_; }
  const MoveError& error() const { return *error_; }

 private:
  std::filesystem::path target_;
  std::optional<MoveError> error_;
};

namespace engine {

/// Today's date in the local time zone, read afresh on every call.
Day today();

/// The date of `when` in the local time zone (as the time zone is now).
Day day_of(Clock::time_point when);

/// The destination folder of a move: "{watch}" becomes the watch folder, then
/// the user's folders are expanded (backslashes turned into slashes), then
/// "{category}" takes the category's folder name in `language` and "{year}"
/// and "{month}" the date `day`. Callers pass the rule's folder language, or
/// "en" when it has none; a pass passes the date of its own time.
std::string resolve_dest(std::string_view dest, const std::filesystem::path& watch, const Folders& folders,
                         Category category, std::string_view language, const Day& day);
/// The same with today's date.
std::string resolve_dest(std::string_view dest, const std::filesystem::path& watch, const Folders& folders,
                         Category category, std::string_view language);

namespace sequence {
/// The process-wide action counter, seeded at first use with the sub-second
/// part of the wall clock in nanoseconds.
std::atomic<uint64_t>& SEQ();
}  // namespace sequence

/// "<run seconds>-<next sequence number>".
std::string new_id(uint64_t run_seconds);

/// Whole seconds of `now` since 1970; 0 before it.
uint64_t run_seconds(Clock::time_point now);

/// One pass of the rule over all its watch folders. An unconfigured rule
/// gives an empty result; a watch entry that does not resolve to an existing
/// folder by an absolute path is reported in `unreachable`. Unless it is a
/// preview, it puts right what moves cut short by a crash left in each folder
/// it lists and in each folder it first moves a file into
/// (`moves::tidy_leftovers`); the start-up pass does so for every watched
/// folder.
PassResult run_rule(const Rule& rule, const PassContext& ctx);

/// The folders of a rule that the folder grants do not cover.
using UngrantedFn = std::function<std::vector<std::filesystem::path>(const Rule&)>;

/// `run_rule` on the watch entries whose folders `ungranted` finds all
/// covered; one `folder_not_granted` skip per distinct uncovered folder,
/// after the run's own skips.
PassResult run_rule_limited(const Rule& rule, const PassContext& ctx, const UngrantedFn& ungranted);

/// One pass over the top level of one folder, added to `out`. The staging
/// day folder and the dates of destinations are those of the pass's `now`.
void run_one_folder(const Rule& rule, const PassContext& ctx, const std::filesystem::path& folder, uint64_t run_seconds,
                    PassResult& out);

/// Makes the folder, picks the free name, checks the length, moves. A folder
/// given by a relative path is refused as `destination_unwritable`; a name
/// whose 999 numbered variants are all taken as well fails as `move_failed`.
MoveTarget do_move(const std::filesystem::path& source, const std::filesystem::path& dest_folder,
                   std::string_view name, moves::Disk& disk = moves::real_disk(),
                   const std::filesystem::path& moves_in_flight = {});

/// The folder joined with the first free name (an entry counts as taking a
/// name when its metadata can be read, links followed); none when the name
/// and all 999 numbered variants are taken. With `self`, the entry that is
/// that file itself never counts as taking its own name.
std::optional<std::filesystem::path> collision_safe_dest(const std::filesystem::path& folder, std::string_view name,
                                                         const std::filesystem::path* self = nullptr,
                                                         moves::Disk& disk = moves::real_disk());

/// The verdict of `plan::match_by_name` for the file's name (empty when
/// missing or not UTF-8), its age in whole seconds (0 for a future time) and
/// whether its extension is "pdf".
NameMatch match_by_name(const Rule& rule, const std::filesystem::path& file, Clock::time_point mtime,
                        Clock::time_point now);

/// `extension_of` the file's name; empty when the name is missing or not UTF-8.
std::string extension_of(const std::filesystem::path& file);

/// `plan::resolve_rename` of the pattern, the file's name and today.
std::string resolve_rename(std::string_view pattern, const std::filesystem::path& file);

/// True when `name` may already be the pattern's work on some earlier name,
/// on any day: the rule then leaves the file alone, so "{date} {name}" dates
/// a file once and never again.
bool is_rename_output(std::string_view pattern, std::string_view name);

/// True when `name` is "stem (N).ext" (or "stem (N)"), N from 1 to 999, of
/// `target`: the numbered name the free-name search gives when `target` is
/// taken.
bool is_numbered_variant(std::string_view name, std::string_view target);

/// The earliest time a file modified at `mtime` is old enough: never later
/// than `now` plus the settle time, so a clock in the future cannot push it
/// out. None when the settle time cannot be added at all.
std::optional<Clock::time_point> due_time(Clock::time_point mtime, Clock::time_point now, uint64_t settle_seconds);

}  // namespace engine
}  // namespace drawlyne
