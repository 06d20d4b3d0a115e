/*
 * Decides which folders the program may enter when sandboxed, and opens access to them. Coverage
 * turns folder lists into lower-cased component lists, holding each root as written and in its
 * canonical form, and answers whether a path lies at or below a root. folders_used, ungranted,
 * to_ask_for and folder_refusal use it to find what a rule or an undo touches and what is still
 * uncovered. The mac functions turn stored Base64 bookmarks into Held outcomes and start access,
 * and Grants keeps those outcomes under held_lock_ for grant, retain, held_summary and
 * with_access.
 */
#include "app/src/grants.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "app/src/i18n.h"
#include "app/src/model.h"
#include "app/src/moves.h"
#include "rules/rule.h"
#include "rules/unicode.h"

namespace drawlyne {

namespace fs = std::filesystem;

namespace {

// Rebuilds a path from `paths::components`.
fs::path join(const std::vector<std::string>& comps, size_t count) {
  // A component that follows text already ending in '/' (a leading root) gets no second slash. For
  // example, {"/", "a", "b"} with count 2 gives "/a".
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out += comps[i];
  }
  return out;
}

// The parent as the components see it: "/a/b/" -> "/a"; none for a root, a
// single relative name, or a path ending in "..".
std::optional<fs::path> parent_of(const fs::path& p) {
  auto comps = paths::components(p.native());
  // Dropping the last component of fewer than two has nothing left to name, and dropping a
  // trailing ".." would step down instead of up.
  if (comps.size() < 2 || comps.back() == "..") return std::nullopt;
  return join(comps, comps.size() - 1);
}

std::string lower_text(const fs::path& p) { return unicode::to_lower(paths::text_of(p)); }

// At or below `base`, component by component. A ".." after the base may climb
// out of it (through a link even out of where the text suggests), so such a
// path counts as below nothing; its resolved form is asked instead.
bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  // The comparison is exact text, so callers lower-case both sides first. The ".." search starts
  // only after the base's own components.
  return base.size() <= path.size() && std::equal(base.begin(), base.end(), path.begin()) &&
         std::find(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end(), "..") == path.end();
}

bool exists(const fs::path& p) {
  // stat follows links, so a dangling link counts as missing.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string not_granted_sentence() { return SkipReason(SkipReason::folder_not_granted).sentence(); }

}  // namespace

// ---- Coverage ----------------------------------------------------------------

Coverage::Coverage(const std::vector<fs::path>& always_allowed, const std::vector<fs::path>& roots) {
  // Each folder is added twice, canonical and as written, so a path spelled either way matches.
  // Both are lower-cased because covers lower-cases the paths it checks.
  for (const auto* list : {&always_allowed, &roots}) {
    for (const fs::path& folder : *list) {
      if (folder.empty()) continue;
      roots_.push_back(lower_text(grants::real_form(folder)));
      roots_.push_back(lower_text(folder));
    }
  }
  // Sorting first brings equal entries together, so unique can drop them.
  std::sort(roots_.begin(), roots_.end(),
            [](const std::string& a, const std::string& b) { return paths::path_less(a, b); });
  roots_.erase(std::unique(roots_.begin(), roots_.end(),
                           [](const std::string& a, const std::string& b) { return paths::same_path(a, b); }),
               roots_.end());
  // Components are split once here, so covers only splits the path it checks.
  for (const std::string& r : roots_) root_components_.push_back(paths::components(r));
}

Coverage Coverage::everything() {
  Coverage c;
  c.everything_ = true;
  return c;
}

bool Coverage::below_a_root(const std::vector<std::string>& components) const {
  return std::any_of(root_components_.begin(), root_components_.end(),
                     [&](const auto& root) { return starts_with_components(components, root); });
}

bool Coverage::covers(const fs::path& path) const {
  if (everything_) return true;
  // The written form is tried first and needs no file-system call. real_form is asked only when
  // that fails, which catches a path that reaches a root through a link.
  if (below_a_root(paths::components(lower_text(path)))) return true;
  return below_a_root(paths::components(lower_text(grants::real_form(path))));
}

namespace grants {

bool sandboxed_by_environment() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

fs::path real_form(const fs::path& path) {
  const auto comps = paths::components(path.native());
  // Tries the longest prefix first and drops one trailing name at a time. For example,
  // "/a/b/new/f" with only "/a/b" existing, resolving to "/x/b", gives "/x/b/new/f".
  size_t keep = comps.size();
  while (keep > 0) {
    std::error_code ec;
    fs::path canonical = fs::canonical(join(comps, keep), ec);
    if (!ec) {
      for (size_t i = keep; i < comps.size(); ++i) canonical /= comps[i];
      return canonical;
    }
    // Only a plain name can be stripped and appended again; a root, ".." or a
    // lone relative name ends the search.
    if (keep < 2 || comps[keep - 1] == "..") break;
    --keep;
  }
  return path;
}

std::vector<fs::path> folders_used(const Rule& rule, const Folders& folders) {
  return folders_used(rule, folders, engine::today());
}

std::vector<fs::path> folders_used(const Rule& rule, const Folders& folders, const Day& day) {
  std::vector<fs::path> out;
  // Each watch folder brings its own resolved destination, since resolve_dest is given the watch
  // folder. Order does not matter because the list is sorted below.
  const auto* move = rule.action.get_if<RuleAction::MoveTo>();
  const bool has_dest = move != nullptr && !unicode::is_blank(move->dest);
  const std::string lang = rule.folder_lang.value_or("en");
  for (const std::string& watch : rule.watches) {
    if (unicode::is_blank(watch)) continue;
    fs::path folder = folders.resolve(watch);
    if (has_dest) out.emplace_back(engine::resolve_dest(move->dest, folder, folders, Category::Images, lang, day));
    out.push_back(std::move(folder));
  }
  // After the stable sort, unique keeps the first of the paths that same_path treats as one.
  std::stable_sort(out.begin(), out.end(), paths::path_less);
  out.erase(std::unique(out.begin(), out.end(), paths::same_path), out.end());
  return out;
}

std::vector<fs::path> ungranted(const std::vector<fs::path>& used, const Coverage& coverage) {
  std::vector<fs::path> out;
  for (const fs::path& p : used) {
    if (!coverage.covers(p)) out.push_back(p);
  }
  return out;
}

std::vector<fs::path> ungranted(const Rule& rule, const Folders& folders, const Coverage& coverage) {
  return ungranted(folders_used(rule, folders), coverage);
}

PassResult run_rule_granted(const Rule& rule, const PassContext& ctx, const Coverage& coverage) {
  // The date is taken once from the pass's time, so every rule's destinations use the pass's date
  // and not the date at the moment of each check.
  const Day day = engine::day_of(ctx.now);
  return engine::run_rule_limited(
      rule, ctx, [&](const Rule& one) { return ungranted(folders_used(one, ctx.folders, day), coverage); });
}

Config for_window(Config config) {
  // Only the bookmark data is removed; the rest of the configuration passes through unchanged.
  config.folder_grants.clear();
  return config;
}

std::vector<fs::path> to_ask_for(const std::vector<fs::path>& paths_in) {
  std::vector<fs::path> folders;
  for (const fs::path& p : paths_in) {
    fs::path at = p;
    // Climbs until a folder exists. For example, "/a/b/new.txt" with "/a/b" present becomes
    // "/a/b". When nothing on the way exists, the topmost ancestor reached is kept.
    for (;;) {
      std::error_code ec;
      if (fs::is_directory(at, ec)) break;
      auto up = parent_of(at);
      if (!up) break;  // the topmost one reached stands
      at = *up;
    }
    folders.push_back(at);
  }
  std::sort(folders.begin(), folders.end(), paths::path_less);
  folders.erase(std::unique(folders.begin(), folders.end(), paths::same_path), folders.end());
  std::vector<std::vector<std::string>> comps;
  for (const fs::path& f : folders) comps.push_back(paths::components(f.native()));
  std::vector<fs::path> outermost;
  for (size_t i = 0; i < folders.size(); ++i) {
    // A folder is dropped when a strictly shorter folder in the list is its prefix. For example,
    // "/a" and "/a/b" leave only "/a".
    const bool nested = std::any_of(comps.begin(), comps.end(), [&](const std::vector<std::string>& other) {
      return other.size() < comps[i].size() && starts_with_components(comps[i], other);
    });
    if (!nested) outermost.push_back(folders[i]);
  }
  return outermost;
}

std::optional<std::string> folder_refusal(const Coverage& coverage, const std::vector<fs::path>& paths_in) {
  std::vector<fs::path> uncovered;
  for (const fs::path& p : paths_in) {
    // A path's folder is its parent, or the path itself when it has none.
    fs::path folder = parent_of(p).value_or(p);
    if (!coverage.covers(folder)) uncovered.push_back(std::move(folder));
  }
  if (uncovered.empty()) return std::nullopt;
  // A missing folder is reported before a missing grant, because granting cannot help a folder
  // that is gone.
  if (!std::all_of(uncovered.begin(), uncovered.end(), exists)) return i18n::t("refuse.folder_gone");
  return not_granted_sentence();
}

namespace mac {

Result<bookmarks::Resolved> resolve_one(std::string_view base64) {
  auto bookmark = bookmarks::Bookmark::from_base64(base64);
  if (!bookmark) return fail(bookmark.error().text());
  auto resolved = bookmark.value().resolve();
  if (!resolved) return fail(resolved.error().text());
  // A stale bookmark opens no folder; it is dropped here without starting access.
  if (resolved.value().stale()) return fail(bookmarks::Error::stale().text());
  return std::move(resolved).value();
}

namespace {

// A stored grant opened again, failure held as its text.
Held held_of(std::string_view base64) {
  auto r = resolve_one(base64);
  // On failure the outcome holds the error text, so the grant is still listed by held_summary.
  return r ? Held{std::move(r).value()} : Held{r.error()};
}

}  // namespace

HeldGrants resolve_all(const std::map<std::string, std::string>& stored) {
  HeldGrants held;
  // Keys are the stored path texts as written, compared with PathOrder.
  for (const auto& [path, base64] : stored) held.insert_or_assign(fs::path(path), held_of(base64));
  return held;
}

Result<Captured> capture(const fs::path& folder) {
  auto bookmark = bookmarks::Bookmark::capture(folder.native());
  if (!bookmark) return fail(bookmark.error().text());
  std::string base64 = bookmark.value().to_base64();
  // What is stored must be known to open again.
  Held outcome = held_of(base64);
  return Captured{std::move(base64), std::move(outcome)};
}

namespace {

// Starts access for every usable held grant into `guards` and answers the
// roots that access reaches: each grant's path as held and its folder's path now.
std::vector<fs::path> start_all(const HeldGrants& held, std::vector<bookmarks::AccessGuard>& guards) {
  std::vector<fs::path> roots;
  for (const auto& [path, h] : held) {
    const bookmarks::Resolved* resolved = h.resolved();
    if (resolved == nullptr) continue;
    // A grant whose access is refused adds no roots and no guard.
    auto guard = resolved->access();
    if (!guard) continue;  // refused: the folder simply stays uncovered
    guards.push_back(std::move(guard).value());
    // Both the path as granted and where the bookmark now resolves become roots, so a folder that
    // moved is covered at either name.
    roots.push_back(path);
    roots.push_back(resolved->path());
  }
  return roots;
}

}  // namespace

OpenAccess::OpenAccess(const HeldGrants& held, const std::vector<fs::path>& always_allowed)
    : coverage_(always_allowed, start_all(held, guards_)) {}

OpenAccess::~OpenAccess() {
  for (bookmarks::AccessGuard& g : guards_) {
    // Each guard is moved into a local that ends with the iteration, so access ends one at a time
    // in the order it was started. The ending is not left to the vector's destruction.
    bookmarks::AccessGuard ending = std::move(g);
  }
}

Result<std::optional<WatchAccess>> retain(const HeldGrants& held, const std::vector<fs::path>& always_allowed,
                                          const fs::path& folder) {
  // A folder inside the always-allowed list needs no retained access at all.
  if (Coverage(always_allowed, {}).covers(folder)) return std::optional<WatchAccess>();
  for (const auto& [path, h] : held) {
    const bookmarks::Resolved* resolved = h.resolved();
    if (resolved == nullptr) continue;
    // Only this grant's own two roots are checked. The first match in path order wins.
    if (!Coverage({}, {path, resolved->path()}).covers(folder)) continue;
    auto access = resolved->access_retained();
    // A failure to retain through the matching grant is answered at once; later grants are not
    // tried.
    if (!access) return fail(access.error().text());
    return std::optional<WatchAccess>(WatchAccess{std::move(access).value()});
  }
  return fail(not_granted_sentence());
}

}  // namespace mac
}  // namespace grants

// ---- Grants ------------------------------------------------------------------

Grants Grants::at_startup(const std::map<std::string, std::string>& stored, std::vector<fs::path> always_allowed) {
  // Outside the sandbox nothing is resolved and the stored map is ignored.
  if (!grants::sandboxed_by_environment()) return Grants(false, std::move(always_allowed), {});
  return Grants(true, std::move(always_allowed), grants::mac::resolve_all(stored));
}

Result<std::string> Grants::grant(const fs::path& folder) {
  // Capturing and resolving happen outside the lock. The lock is taken only to store the outcome.
  auto captured = grants::mac::capture(folder);
  if (!captured) return fail(captured.error());
  // A bookmark that does not resolve back is refused, so nothing unusable is held or stored.
  if (const std::string* error = captured->outcome.error()) return fail(*error);
  {
    std::lock_guard hold(held_lock_);
    held_.insert_or_assign(folder, std::move(captured->outcome));
  }
  return std::move(captured->base64);
}

Result<std::optional<WatchAccess>> Grants::retain(const fs::path& folder) {
  // sandboxed_ is fixed at construction, so it is read before taking the lock.
  if (!sandboxed_) return std::optional<WatchAccess>();
  std::lock_guard hold(held_lock_);
  return grants::mac::retain(held_, always_allowed_, folder);
}

std::vector<std::pair<fs::path, std::string>> Grants::held_summary() {
  std::lock_guard hold(held_lock_);
  std::vector<std::pair<fs::path, std::string>> out;
  // Usable grants get an empty string; others get their error text.
  for (const auto& [path, h] : held_) out.emplace_back(path, h.error() ? *h.error() : std::string());
  return out;
}

}  // namespace drawlyne
