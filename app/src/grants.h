#pragma once
// Which folders the program may enter when it runs sandboxed, and the access
// opened to them around each piece of work.
//
// The program runs sandboxed exactly when APP_SANDBOX_CONTAINER_ID is present
// in the environment (its value, even empty, does not matter). Only then are
// the stored grants opened; otherwise nothing is opened and every path counts
// as covered.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/engine.h"
#include "app/src/paths.h"
#include "bookmarks/bookmarks.h"
#include "rules/result.h"

namespace drawlyne {

struct Config;
struct Rule;

/// The outcome of opening one stored grant: the folder, or why it cannot be used.
struct Held {
  std::variant<bookmarks::Resolved, std::string> outcome;

  const bookmarks::Resolved* resolved() const { return std::get_if<bookmarks::Resolved>(&outcome); }
  const std::string* error() const { return std::get_if<std::string>(&outcome); }
};

/// Ordered component by component, as paths sort everywhere else.
struct PathOrder {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return paths::path_less(a, b);
  }
};

/// Granted folder, exactly as granted or stored -> its outcome.
using HeldGrants = std::map<std::filesystem::path, Held, PathOrder>;

/// The folders that open access reaches. Roots are kept in lower case, in
/// their given and their canonical form; a path is covered at or below a root,
/// compared component by component (a ".." below the root does not count as
/// staying inside it). Nothing is cached: the file system is
/// asked for canonical forms on every construction and every `covers`.
class Coverage {
 public:
  /// Both lists' folders, each as written and in its `grants::real_form`.
  /// Empty paths are left out: an empty root would otherwise cover every
  /// relative path.
  Coverage(const std::vector<std::filesystem::path>& always_allowed, const std::vector<std::filesystem::path>& roots);

  /// The coverage outside the sandbox: every path.
  static Coverage everything();

  bool covers(const std::filesystem::path& path) const;
  /// The roots, lower-cased, sorted and without duplicates; empty for `everything`.
  const std::vector<std::string>& roots() const { return roots_; }

 private:
  Coverage() = default;
  bool below_a_root(const std::vector<std::string>& components) const;

  std::vector<std::string> roots_;
  std::vector<std::vector<std::string>> root_components_;
  bool everything_ = false;
};

/// Access kept open for one watched folder until this value ends. Move-only.
struct WatchAccess {
  bookmarks::RetainedAccess access;
};

namespace grants {

/// True when APP_SANDBOX_CONTAINER_ID is present, whatever its value.
bool sandboxed_by_environment();

/// The canonical form of the nearest ancestor that exists (links, "." and
/// ".." resolved), with the rest of the path appended as written; the path
/// unchanged when no ancestor resolves.
std::filesystem::path real_form(const std::filesystem::path& path);

/// Every folder a rule touches: its resolved watch folders (blank entries
/// skipped) and, for a move with a destination, the destination resolved for
/// each watch folder (category Images, the date `day`, today's when none is
/// given). Sorted component by component, duplicates removed.
std::vector<std::filesystem::path> folders_used(const Rule& rule, const Folders& folders);
std::vector<std::filesystem::path> folders_used(const Rule& rule, const Folders& folders, const Day& day);

/// The folders of `used` (a rule's `folders_used`) that the coverage does not
/// cover, in their order.
std::vector<std::filesystem::path> ungranted(const std::vector<std::filesystem::path>& used, const Coverage& coverage);

/// The folders of `grants::folders_used` of the rule that the coverage does
/// not cover, in that order.
std::vector<std::filesystem::path> ungranted(const Rule& rule, const Folders& folders, const Coverage& coverage);

/// `engine::run_rule_limited` by what the folder grants cover, the dates of
/// destinations taken from the pass's time; used when sandboxed.
PassResult run_rule_granted(const Rule& rule, const PassContext& ctx, const Coverage& coverage);

/// The folders to ask the user for: each path replaced by its nearest
/// existing folder, sorted, duplicates dropped, and only the outermost kept.
std::vector<std::filesystem::path> to_ask_for(const std::vector<std::filesystem::path>& paths);

/// Whether an undo or redo touching `paths` may run: none when the folder of
/// every path is covered; else "refuse.folder_gone" when one of the uncovered
/// folders is missing, or the "folder_not_granted" sentence.
std::optional<std::string> folder_refusal(const Coverage& coverage, const std::vector<std::filesystem::path>& paths);

/// The configuration as the pages may see it: without the bookmark data.
Config for_window(Config config);

/// The bookmark calls behind the grants.
namespace mac {

/// A stored Base64 grant opened again; stale counts as an error.
Result<bookmarks::Resolved> resolve_one(std::string_view base64);

/// Every stored grant (path text -> Base64 text) opened, failures held as text.
HeldGrants resolve_all(const std::map<std::string, std::string>& stored);

struct Captured {
  std::string base64;  // what to store
  Held outcome;        // resolving that text again
};
/// A new bookmark for the folder, already resolved once.
Result<Captured> capture(const std::filesystem::path& folder);

/// Access opened to every usable held grant for as long as this value lives;
/// grants whose access is refused are skipped and stay uncovered. Access ends
/// in the order it was started. The held grants must outlive it.
class OpenAccess {
 public:
  OpenAccess(const HeldGrants& held, const std::vector<std::filesystem::path>& always_allowed);
  ~OpenAccess();
  OpenAccess(const OpenAccess&) = delete;
  OpenAccess& operator=(const OpenAccess&) = delete;

  const Coverage& coverage() const { return coverage_; }

 private:
  std::vector<bookmarks::AccessGuard> guards_;  // filled while coverage_ is built, so declared first
  Coverage coverage_;
};

/// Runs the work with access open to every held grant; answers its result.
template <class Work>
decltype(auto) with_access(const HeldGrants& held, const std::vector<std::filesystem::path>& always_allowed,
                           Work&& work) {
  OpenAccess open(held, always_allowed);
  return std::forward<Work>(work)(open.coverage());
}

/// Access for a watched folder: none needed when the always-allowed folders
/// cover it; else retained access through the first held grant that covers
/// it, or that grant's error text; the "folder_not_granted" sentence when no
/// grant covers it.
Result<std::optional<WatchAccess>> retain(const HeldGrants& held,
                                          const std::vector<std::filesystem::path>& always_allowed,
                                          const std::filesystem::path& folder);

}  // namespace mac
}  // namespace grants

/// The folder grants held open, built once at start-up.
class Grants {
 public:
  /// Sandboxed: every stored grant (path text -> Base64 text) resolved, a
  /// broken one held as its error text. Not sandboxed: nothing is opened and
  /// the stored grants are left alone. Never fails.
  static Grants at_startup(const std::map<std::string, std::string>& stored,
                           std::vector<std::filesystem::path> always_allowed);

  Grants(const Grants&) = delete;
  Grants& operator=(const Grants&) = delete;

  /// Bookmarks the folder and holds it under the path as given (replacing an
  /// earlier grant of the same path); answers the Base64 text to store, or the
  /// first error met, in which case nothing is held. Starts no access.
  Result<std::string> grant(const std::filesystem::path& folder);

  /// Runs the work with the coverage of all held grants, access open for its
  /// whole duration. Not sandboxed, the work gets `Coverage::everything()`
  /// and nothing is opened. Holds the grants lock throughout, so it must not
  /// be called from inside another work.
  template <class Work>
  decltype(auto) with_access(Work&& work) {
    if (!sandboxed_) return std::forward<Work>(work)(Coverage::everything());
    std::lock_guard hold(held_lock_);
    return grants::mac::with_access(held_, always_allowed_, std::forward<Work>(work));
  }

  /// `grants::mac::retain` under the grants lock, for the watcher. Not
  /// sandboxed: no access is needed.
  Result<std::optional<WatchAccess>> retain(const std::filesystem::path& folder);

  bool sandboxed() const { return sandboxed_; }
  const std::vector<std::filesystem::path>& always_allowed() const { return always_allowed_; }
  /// The granted paths with the error text of those that cannot be used
  /// (empty for usable ones), for diagnostics.
  std::vector<std::pair<std::filesystem::path, std::string>> held_summary();

 private:
  Grants(bool sandboxed, std::vector<std::filesystem::path> always_allowed, HeldGrants held)
      : sandboxed_(sandboxed), always_allowed_(std::move(always_allowed)), held_(std::move(held)) {}

  // Fixed at start-up; read without the lock.
  const bool sandboxed_;
  const std::vector<std::filesystem::path> always_allowed_;

  std::mutex held_lock_;  // guards held_
  HeldGrants held_;
};

}  // namespace drawlyne
