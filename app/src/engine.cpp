#include "app/src/engine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <limits>

#include "app/src/files.h"
#include "app/src/pdftext.h"
#include "rules/unicode.h"

namespace drawlyne {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// ---- day and destination ----------------------------------------------------

namespace engine {

Day today() { return day_of(Clock::now()); }

Day day_of(Clock::time_point when) {
  tzset();  // a changed TZ is seen at once
  const std::time_t t = Clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return Day{local.tm_year + 1900, static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday)};
}

std::string resolve_dest(std::string_view dest, const std::filesystem::path& watch, const Folders& folders,
                         Category category, std::string_view language, const Day& day) {
  const std::string watch_text = paths::text_of(watch);
  const std::string text = plan::replace_all(std::string(dest), "{watch}", watch_text);
  const std::string expanded = paths::text_of(folders.resolve(text));
  return plan::fill_dest(expanded, model::category_folder_name_in(category, language), day);
}

std::string resolve_dest(std::string_view dest, const std::filesystem::path& watch, const Folders& folders,
                         Category category, std::string_view language) {
  return resolve_dest(dest, watch, folders, category, language, today());
}

}  // namespace engine

// ---- results and ids --------------------------------------------------------

void PassResult::absorb(PassResult other) {
  moves.append(std::move(other.moves));
  skips.insert(skips.end(), std::make_move_iterator(other.skips.begin()), std::make_move_iterator(other.skips.end()));
  for (std::string& label : other.unreachable) {
    if (std::find(unreachable.begin(), unreachable.end(), label) == unreachable.end())
      unreachable.push_back(std::move(label));
  }
  if (other.wake && (!wake || *other.wake < *wake)) wake = other.wake;
}

namespace engine {

Listings::Stamp Listings::stamp_of(const struct stat& folder, int64_t pass) {
  return Stamp{folder.st_dev, folder.st_ino, folder.st_mtim, folder.st_ctim, pass};
}

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file time as a clock time point; times beyond what the clock can hold are
// held at its ends, so a far-off modification time cannot wrap around.
Clock::time_point from_timespec(const struct timespec& ts) {
  constexpr int64_t kMaxSeconds = duration_cast<seconds>(Clock::duration::max()).count() - 1;
  if (ts.tv_sec > kMaxSeconds) return Clock::time_point::max();
  if (ts.tv_sec < -kMaxSeconds) return Clock::time_point::min();
  return Clock::time_point(duration_cast<Clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace

Listings::Shared Listings::find(const Stamp& stamp) const {
  auto it = by_folder_.find({stamp.dev, stamp.ino});
  if (it == by_folder_.end()) return nullptr;
  const Stamp& kept = it->second.stamp;
  const bool current =
      same_time(kept.mtime, stamp.mtime) && same_time(kept.ctime, stamp.ctime) && kept.pass == stamp.pass;
  return current ? it->second.entries : nullptr;
}

void Listings::keep(const Stamp& stamp, Shared entries, Clock::time_point listed_at) {
  // A change made after `listed_at` is stamped no earlier than one tick of
  // the file system's clock before it: a few milliseconds where stamps carry
  // fractions of a second, up to two seconds where they are whole (FAT). The
  // folder's times must lie further back than that for a later change to be
  // sure to show.
  const bool whole_seconds = stamp.mtime.tv_nsec == 0 && stamp.ctime.tv_nsec == 0;
  const Clock::duration tick =
      whole_seconds ? Clock::duration(seconds(2)) : Clock::duration(std::chrono::milliseconds(100));
  const Clock::time_point trusted_before = listed_at - tick;
  if (from_timespec(stamp.mtime) >= trusted_before || from_timespec(stamp.ctime) >= trusted_before) return;
  by_folder_[{stamp.dev, stamp.ino}] = Kept{stamp, std::move(entries)};
}

std::atomic<uint64_t>& sequence::SEQ() {
  static std::atomic<uint64_t> seq{[] {
    const auto since = Clock::now().time_since_epoch();
    if (since.count() < 0) return uint64_t{0};
    return static_cast<uint64_t>(duration_cast<nanoseconds>(since).count() % 1'000'000'000);
  }()};
  return seq;
}

std::string new_id(uint64_t run_seconds) {
  const uint64_t n = sequence::SEQ().fetch_add(1, std::memory_order_relaxed);
  return std::to_string(run_seconds) + "-" + std::to_string(n);
}

uint64_t run_seconds(Clock::time_point now) {
  const auto s = duration_cast<seconds>(now.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// ---- times ------------------------------------------------------------------

namespace {

// Whole seconds from `mtime` to `now`; 0 when `mtime` is later.
uint64_t age_seconds(Clock::time_point mtime, Clock::time_point now) {
  if (mtime >= now) return 0;
  constexpr Clock::rep kSafe = Clock::rep(1) << 61;
  const Clock::rep a = now.time_since_epoch().count(), b = mtime.time_since_epoch().count();
  if (a < kSafe && a > -kSafe && b < kSafe && b > -kSafe)
    return static_cast<uint64_t>(duration_cast<seconds>(now - mtime).count());
  // The clock's two ends are further apart than its count can hold.
  const __int128 diff = static_cast<__int128>(now.time_since_epoch().count()) - mtime.time_since_epoch().count();
  const __int128 per_second = duration_cast<Clock::duration>(seconds(1)).count();
  return static_cast<uint64_t>(diff / per_second);
}

}  // namespace

std::optional<Clock::time_point> due_time(Clock::time_point mtime, Clock::time_point now, uint64_t settle_seconds) {
  const Clock::time_point base = std::min(mtime, now);
  constexpr uint64_t kMaxSettle = static_cast<uint64_t>(duration_cast<seconds>(Clock::duration::max()).count());
  if (settle_seconds > kMaxSettle) return std::nullopt;
  const auto settle = duration_cast<Clock::duration>(seconds(static_cast<int64_t>(settle_seconds)));
  if (base > Clock::time_point::max() - settle) return std::nullopt;
  return base + settle;
}

// ---- names ------------------------------------------------------------------

namespace {

// The last component of a path as a view; empty when it has none.
std::string_view last_component(const fs::path& file) {
  std::string_view p = file.native();
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// The name when it is valid UTF-8, else empty.
std::string_view utf8_name(const fs::path& file) {
  const std::string_view name = last_component(file);
  return unicode::is_valid_utf8(name) ? name : std::string_view();
}

bool is_pdf_name(std::string_view name) { return drawlyne::extension_of(name) == "pdf"; }

}  // namespace

NameMatch match_by_name(const Rule& rule, const fs::path& file, Clock::time_point mtime, Clock::time_point now) {
  // The extension decides by itself whether the file is a PDF, even where the
  // rest of the name is not UTF-8 and counts as empty.
  return plan::match_by_name(rule, utf8_name(file), age_seconds(mtime, now), is_pdf_name(last_component(file)));
}

std::string extension_of(const fs::path& file) { return drawlyne::extension_of(utf8_name(file)); }

std::string resolve_rename(std::string_view pattern, const fs::path& file) {
  return plan::resolve_rename(pattern, utf8_name(file), today());
}

bool is_numbered_variant(std::string_view name, std::string_view target) {
  const NameParts t = split_name(target);
  std::string_view rest = name;
  if (t.extension) {
    const std::string tail = "." + std::string(*t.extension);
    if (!rest.ends_with(tail)) return false;
    rest.remove_suffix(tail.size());
  }
  const std::string head = std::string(t.stem) + " (";
  if (!rest.starts_with(head) || !rest.ends_with(')')) return false;
  const std::string_view digits = rest.substr(head.size(), rest.size() - head.size() - 1);
  return digits.size() <= 3 && unicode::all_ascii_digits(digits) && digits[0] != '0';
}

// Recognising a rename's own output.
//
// The pattern is read as a template in which "{name}" stands for one stem
// (the same text at every occurrence), "{date}" for one date written as
// `Day::iso` writes it (any day, so a name dated yesterday is not dated again
// today) and "{ext}" for one extension (lower case, no dot); a pattern without
// "{ext}" is followed by nothing or by a dot and that extension, as the rename
// appends it. The name is the rule's output when the template matches it
// whole and the earlier name rebuilt from the stem and extension splits back
// into them: "Report.PDF" is then not taken for the output of "{name}" on a
// file "Report.PDF." (it is renamed to "Report.pdf" once), while "README.bak"
// is the output of "{name}.bak" on "README" and stays as it is.
namespace {

struct Template {
  enum Kind { Literal, Name, Date, Ext };
  struct Token {
    Kind kind;
    std::string text;
  };
  std::vector<Token> tokens;
  bool appends_ext = false;
};

Template read_template(std::string_view pattern) {
  Template t;
  t.appends_ext = pattern.find("{ext}") == std::string_view::npos;
  const std::pair<std::string_view, Template::Kind> marks[] = {
      {"{name}", Template::Name}, {"{date}", Template::Date}, {"{ext}", Template::Ext}};
  std::string literal;
  size_t i = 0;
  while (i < pattern.size()) {
    bool marked = false;
    for (const auto& [mark, kind] : marks) {
      if (pattern.substr(i).starts_with(mark)) {
        if (!literal.empty()) t.tokens.push_back({Template::Literal, std::move(literal)});
        literal.clear();
        t.tokens.push_back({kind, {}});
        i += mark.size();
        marked = true;
        break;
      }
    }
    if (!marked) literal += pattern[i++];
  }
  if (!literal.empty()) t.tokens.push_back({Template::Literal, std::move(literal)});
  return t;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lengths of the dates ("YYYY-MM-DD", four or more year digits) at the start.
std::vector<size_t> date_lengths(std::string_view s) {
  std::vector<size_t> out;
  size_t y = 0;
  while (y < s.size() && is_digit(s[y])) ++y;
  for (size_t year = 4; year <= y; ++year) {
    const std::string_view rest = s.substr(year);
    if (rest.size() >= 6 && rest[0] == '-' && is_digit(rest[1]) && is_digit(rest[2]) && rest[3] == '-' &&
        is_digit(rest[4]) && is_digit(rest[5]))
      out.push_back(year + 6);
  }
  return out;
}

bool valid_ext(std::string_view e) {
  return std::none_of(e.begin(), e.end(), [](char c) { return c == '.' || (c >= 'A' && c <= 'Z'); });
}

struct Binding {
  std::optional<std::string_view> name, date, ext;
};

class Recogniser {
 public:
  Recogniser(const Template& t, std::string_view text) : t_(t), text_(text) {}

  bool run() { return at(0, 0, Binding{}); }

 private:
  // The end of the name: nothing, or "." and the extension when the rename appends it.
  bool finish(size_t pos, const Binding& b) {
    const std::string_view rest = text_.substr(pos);
    if (!t_.appends_ext) return rest.empty() && accept(b, b.ext.value_or(""));
    if (rest.empty()) return accept(b, "");
    if (rest[0] != '.' || rest.size() < 2) return false;
    const std::string_view e = rest.substr(1);
    if (b.ext && *b.ext != e) return false;
    return valid_ext(e) && accept(b, e);
  }

  // The earlier name rebuilt from the stem and extension must split back into them.
  bool accept(const Binding& b, std::string_view ext) {
    if (!b.name) return true;
    std::string earlier(*b.name);
    if (!ext.empty()) earlier += "." + std::string(ext);
    const NameParts parts = split_name(earlier);
    return parts.stem == *b.name && drawlyne::extension_of(earlier) == ext;
  }

  bool bind(size_t ti, size_t pos, size_t len, std::optional<std::string_view> Binding::*slot, Binding b) {
    const std::string_view piece = text_.substr(pos, len);
    if (b.*slot && *(b.*slot) != piece) return false;
    b.*slot = piece;
    return at(ti + 1, pos + len, b);
  }

  bool at(size_t ti, size_t pos, const Binding& b) {
    if (ti == t_.tokens.size()) return finish(pos, b);
    const Template::Token& tok = t_.tokens[ti];
    const std::string_view rest = text_.substr(pos);
    switch (tok.kind) {
      case Template::Literal:
        return rest.starts_with(tok.text) && at(ti + 1, pos + tok.text.size(), b);
      case Template::Date:
        if (b.date) return rest.starts_with(*b.date) && at(ti + 1, pos + b.date->size(), b);
        for (size_t len : date_lengths(rest))
          if (bind(ti, pos, len, &Binding::date, b)) return true;
        return false;
      case Template::Name:
        if (b.name) return rest.starts_with(*b.name) && at(ti + 1, pos + b.name->size(), b);
        for (size_t len = 1; len <= rest.size(); ++len)
          if (bind(ti, pos, len, &Binding::name, b)) return true;
        return false;
      case Template::Ext:
        if (b.ext) return rest.starts_with(*b.ext) && at(ti + 1, pos + b.ext->size(), b);
        for (size_t len = 0; len <= rest.size(); ++len) {
          if (!valid_ext(rest.substr(0, len))) break;
          if (bind(ti, pos, len, &Binding::ext, b)) return true;
        }
        return false;
    }
    return false;
  }

  const Template& t_;
  std::string_view text_;
};

}  // namespace

bool is_rename_output(std::string_view pattern, std::string_view name) {
  const Template t = read_template(pattern);
  return Recogniser(t, name).run();
}

// ---- free names and moves ---------------------------------------------------

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A destination given by a relative path would land wherever the process
// happens to run; it is refused rather than guessed.
std::optional<MoveError> relative_dest(const fs::path& folder) {
  if (folder.is_absolute()) return std::nullopt;
  return MoveError{SkipReason::destination_unwritable, paths::text_of(folder)};
}

MoveError no_free_name(std::string_view name) {
  return MoveError{SkipReason::move_failed,
                   "\"" + unicode::decode_lossy(name) + "\" and all 999 numbered names are taken"};
}

}  // namespace

std::optional<fs::path> collision_safe_dest(const fs::path& folder, std::string_view name, const fs::path* self,
                                            moves::Disk& disk) {
  struct stat own {};
  const bool have_own = self != nullptr && disk.lstat(self->c_str(), &own) == 0;
  const std::string_view own_name = self != nullptr ? last_component(*self) : std::string_view();
  const auto taken = [&](const std::string& candidate) {
    struct stat st;
    if (disk.stat((folder / candidate).c_str(), &st) != 0) return false;
    if (self == nullptr) return true;
    // Where letter case is ignored, "a.PDF" and "a.pdf" are one entry: the
    // file itself. A file with a second link may have it under that spelling.
    const bool own_spelling = candidate == own_name || (have_own && same_file(st, own) && own.st_nlink == 1 &&
                                                        unicode::to_lower(candidate) == unicode::to_lower(own_name));
    return !own_spelling;
  };
  std::optional<std::string> free = plan::collision_free_name(name, taken);
  if (!free) return std::nullopt;
  return folder / *free;
}

namespace {

// The folder's path joined with a name, as `std::filesystem::path`'s "/" joins them.
void join_into(std::string& out, std::string_view folder, std::string_view name) {
  out.assign(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
}

// What a move answers when it was not let begin: its record could not be
// kept. The pass stops there; it is no skip of the file.
const MoveError kHeld{SkipReason::source_locked, "held"};

// The folders of a move open as descriptors, and the file's name in both.
struct OpenFolders {
  int from_dir;
  int to_dir;
  const char* name;
};

// Moves `source` into the folder, which exists, under the first free name;
// `target` gets the path used. The file is renamed under its own name first,
// relative to the open folders when given: the rename refuses a name that is
// taken, so a free name is looked for only then, and when the folder lies on
// another file system, where no copy may be spent on a name that is taken. A
// name the rename was refused could be a dangling link, which the search
// counts as free; the move then fails on it as before. `before` is given
// each target right before the file is moved there; when it answers false
// the file is not moved, and the answer is `kHeld`.
template <class Before>
std::optional<MoveError> move_named(const char* source, const fs::path& dest_folder, std::string_view name,
                                    moves::Disk& disk, const fs::path& in_flight, std::string& target,
                                    const Before& before, const OpenFolders* open = nullptr,
                                    bool* by_descriptor = nullptr) {
  join_into(target, dest_folder.native(), name);
  if (!moves::too_long_native(target)) {
    if (!before(target)) return kHeld;
    int err = open ? disk.renameat_noreplace(open->from_dir, open->name, open->to_dir, open->name) : EINVAL;
    if (err == 0 && by_descriptor != nullptr) *by_descriptor = true;
    // A file system that cannot refuse a replacement in the rename gets a link instead.
    if (err == EINVAL || err == ENOSYS) err = moves::rename_within(disk, source, target.c_str());
    if (err == 0) return std::nullopt;
    if (err != EEXIST && err != EXDEV) return moves::move_error(err);
  }
  std::optional<fs::path> free = collision_safe_dest(dest_folder, name, nullptr, disk);
  if (!free) return no_free_name(name);
  if (moves::too_long(*free)) return MoveError{SkipReason::path_too_long, paths::text_of(*free)};
  if (!before(free->native())) return kHeld;
  if (MoveStatus moved = moves::move_file(source, *free, disk, in_flight); !moved) return moved.error();
  target = std::move(free->native());
  return std::nullopt;
}

}  // namespace

MoveTarget do_move(const fs::path& source, const fs::path& dest_folder, std::string_view name, moves::Disk& disk,
                   const fs::path& moves_in_flight) {
  if (auto e = relative_dest(dest_folder)) return *e;
  if (MoveStatus made = moves::ensure_dir(dest_folder, disk); !made) return made.error();
  std::string target;
  const auto nothing_before = [](const std::string&) { return true; };
  if (std::optional<MoveError> e =
          move_named(source.c_str(), dest_folder, name, disk, moves_in_flight, target, nothing_before)) {
    return *e;
  }
  return fs::path(std::move(target));
}

// ---- listing ----------------------------------------------------------------

namespace {

// The regular files of the folder's top level, and the entries whose kind the
// listing does not tell, by name; their status is read when first needed.
// Returns the system's error number when the folder cannot be listed at all;
// the entries a folder gave before an error are worked on, and the rest are
// passed over like any entry that could not be read. The hidden files of
// moves are also named in `leftovers`.
int list_entries(moves::Disk& disk, const fs::path& folder, const struct stat* folder_status, Listing& out,
                 std::vector<std::string>& leftovers) {
  if (folder_status != nullptr && folder_status->st_size > 0) {
    // A folder's size grows with its entries and their names on the common
    // file systems; room made from it spares the listing its copies as it grows.
    constexpr size_t kMostReserved = size_t{1} << 26;
    const size_t size = std::min(static_cast<size_t>(folder_status->st_size), kMostReserved);
    out.entries.reserve(size / 16);
    out.names.reserve(size);
  }
  bool full = false;
  const int err = disk.list_names(folder.c_str(), [&](std::string_view name, unsigned char type) {
    if (full || (type != DT_REG && type != DT_UNKNOWN)) return;
    if (out.names.size() + name.size() > std::numeric_limits<uint32_t>::max()) {
      full = true;
      return;
    }
    if (name.size() > std::numeric_limits<uint16_t>::max()) return;  // no system makes one
    if (name.front() == '.' && moves::is_move_leftover(name)) leftovers.emplace_back(name);
    Entry e;
    e.name_at = static_cast<uint32_t>(out.names.size());
    e.name_size = static_cast<uint16_t>(name.size());
    e.facts = NameFacts(name);
    e.utf8 = e.facts.ascii || unicode::is_valid_utf8(name);
    out.entries.push_back(e);
    out.names += name;
  });
  return out.entries.empty() ? err : 0;
}

std::string folder_what(const Folders& folders, const fs::path& folder) {
  if (auto label = folders.label(folder)) return *label;
  return paths::text_of(folder);
}

SkipReason pdf_reason(pdftext::ReadKind kind) {
  switch (kind) {
    case pdftext::ReadKind::NoText:
      return SkipReason::pdf_no_text;
    case pdftext::ReadKind::Locked:
      return SkipReason::pdf_locked;
    case pdftext::ReadKind::TooBig:
      return SkipReason::pdf_too_big;
    case pdftext::ReadKind::Unreadable:
      return SkipReason::pdf_unreadable;
    case pdftext::ReadKind::Text:
      break;
  }
  return SkipReason::pdf_unreadable;
}

constexpr uint64_t kSecondsPerDay = 86'400;
// An age at which every age condition holds: a verdict `No` at this age is
// `No` at any.
constexpr uint64_t kAnyAge = std::numeric_limits<uint64_t>::max();

// The pass takes no further file: the program is ending, or an action's
// record could not be kept.
bool stopped(const PassContext& ctx) {
  return (ctx.stop != nullptr && ctx.stop->load(std::memory_order_relaxed)) ||
         (ctx.journal != nullptr && ctx.journal->held());
}

// Everything one folder's pass needs about the folder, worked out once. A
// file that is only listed costs no allocation: its path is put together in
// a buffer kept for the whole folder, and so are the texts of its entry.
class FolderPass {
 public:
  FolderPass(const Rule& rule, const PassContext& ctx, const fs::path& folder, uint64_t run, PassResult& out)
      : rule_(rule),
        ctx_(ctx),
        disk_(*ctx.disk),
        folder_(folder),
        folder_text_(paths::text_of(folder)),
        run_(run),
        id_prefix_(std::to_string(run) + "-"),
        out_(out),
        listed_at_(Clock::now()),
        matcher_(rule.conditions) {
    have_folder_id_ = disk_.stat(folder.c_str(), &folder_id_) == 0;
    set_young_after();
    if (ctx.journal != nullptr && !out.moves.empty()) first_id_ = out.moves.front().id;
  }

  void run() {
    // Held here, the listing outlives the shared one that a real action forgets.
    const Listings::Shared entries = listing();
    if (!entries) return;
    listed_ = entries.get();
    for (const Entry& e : entries->entries) {
      if (stopped(ctx_)) break;
      consider(entries->name(e), e);
      ++at_;
    }
    settle();
    out_.moves.append(std::move(mine_));
  }

 private:
  Listings::Shared listing() {
    const Listings::Stamp stamp = Listings::stamp_of(folder_id_, ctx_.now.time_since_epoch().count());
    if (have_folder_id_) {
      if (auto kept = ctx_.listings.find(stamp)) return kept;
    }
    Listing entries;
    std::vector<std::string> leftovers;
    if (int err = list_entries(disk_, folder_, have_folder_id_ ? &folder_id_ : nullptr, entries, leftovers)) {
      out_.skips.push_back(moves::skip_from(folder_what(ctx_.folders, folder_), rule_.name, moves::listing_error(err)));
      return nullptr;
    }
    // Moves cut short by a crash left hidden copies here; a file put back
    // under its name is seen by the next pass.
    if (!ctx_.preview && !leftovers.empty()) moves::tidy_leftovers(folder_, leftovers, disk_);
    auto shared = std::make_shared<const Listing>(std::move(entries));
    if (have_folder_id_) ctx_.listings.keep(stamp, shared, listed_at_);
    return shared;
  }

  // A file the rule does not want, a protected one and a pinned one are all
  // passed over without a trace, so the cheapest and most selective tests
  // come first: the age where the file's status is known, the name alone
  // (most files of a large folder are not the rule's at any age), then the
  // age, from the status read once for the whole pass; the full path as text
  // is made only for files that get that far, which in a large folder are few.
  void consider(std::string_view name, const Entry& entry) {
    if (!entry.utf8 || entry.status == Entry::Status::NotFile) return;
    if (entry.status == Entry::Status::Read && too_young(entry.mtime)) return;
    if (matcher_.match(name, entry.facts, kAnyAge) == NameMatch::No) return;
    join_into(path_, folder_.native(), name);
    struct stat st;
    bool fresh = false;  // the status was read just now
    if (entry.status == Entry::Status::Unread) {
      if (!read_status(name, entry, &st)) return;
      fresh = true;
      if (too_young(entry.mtime)) return;
    }
    const struct timespec listed_mtime = entry.mtime;
    NameMatch verdict = matcher_.match(name, entry.facts, age_seconds(from_timespec(listed_mtime), ctx_.now));
    if (verdict == NameMatch::No) return;
    if (protected_reason(rule_, name)) return;
    join_into(from_text_, folder_text_, name);
    if (!ctx_.ignore.empty() && ctx_.ignore.contains(unicode::to_lower(from_text_))) return;
    // A status read for an earlier rule may be a while old (PDFs read
    // meanwhile): the file is looked at again, as it is now, before anything
    // is decided on it.
    if (!fresh && !read_status(name, entry, &st)) return;
    const Clock::time_point mtime = from_timespec(st.st_mtim);
    const uint64_t age = age_seconds(mtime, ctx_.now);
    if (!same_time(st.st_mtim, listed_mtime)) verdict = matcher_.match(name, entry.facts, age);
    if (verdict == NameMatch::No) return;
    if (moves::cloud_only(name, moves::flags_of(st))) {
      out_.skips.push_back(Skip::make(std::string(name), rule_.name, SkipReason::cloud_only));
      return;
    }
    if (age < ctx_.settle_seconds) {
      const auto due = due_time(mtime, ctx_.now, ctx_.settle_seconds);
      if (due && (!out_.wake || *due < *out_.wake)) out_.wake = due;
      return;
    }
    std::string why;
    if (verdict == NameMatch::NeedsText) {
      const bool money = rule_.preset && *rule_.preset == "collect-money";
      const pdftext::Match m = pdftext::matched_word(path_, rule_.conditions.pdf_words, money);
      if (m.kind == pdftext::Match::Kind::NoMatch) return;
      if (m.kind == pdftext::Match::Kind::Failed) {
        if (ctx_.preview) out_.skips.push_back(Skip::make(std::string(name), rule_.name, pdf_reason(m.failure.kind)));
        return;
      }
      why = m.word;
    }
    act(name, why, st);
  }

  // The verdict is `No` for a file younger than the rule's days in any case:
  // one modified after the pass's time less those days (its whole seconds of
  // age, divided into whole days, fall short of them).
  bool too_young(const struct timespec& mtime) const {
    return all_young_ || (young_after_ && static_cast<__int128>(from_timespec(mtime).time_since_epoch().count()) >
                                              *young_after_);
  }

  void set_young_after() {
    const std::optional<uint64_t>& days = rule_.conditions.older_than_days;
    if (!days || *days == 0) return;
    // Days times 86,400 would wrap: no age in seconds reaches them.
    if (*days > std::numeric_limits<uint64_t>::max() / kSecondsPerDay) {
      all_young_ = true;
      return;
    }
    const __int128 per_second = duration_cast<Clock::duration>(seconds(1)).count();
    young_after_ = static_cast<__int128>(ctx_.now.time_since_epoch().count()) -
                   static_cast<__int128>(*days * kSecondsPerDay) * per_second;
  }

  // Reads the file's status into the listing for every rule of the pass;
  // false (and the file is passed over from now on) when it is no regular
  // file or cannot be read.
  bool read_status(std::string_view name, const Entry& entry, struct stat* st) {
    if (fresh_status(name, st) != 0 || !S_ISREG(st->st_mode)) {
      entry.status = Entry::Status::NotFile;
      return false;
    }
    entry.status = Entry::Status::Read;
    entry.mtime = st->st_mtim;
    return true;
  }

  // The file's name, ending the path being put together, as a C string.
  const char* name_at_end(std::string_view name) const { return path_.c_str() + (path_.size() - name.size()); }

  // The folder open for the moves out of it (the descriptor, or -1 when it
  // cannot be opened: paths serve then). Opened once, at the first file that
  // gets this far, and kept for the whole folder.
  int folder_fd() {
    if (!dir_tried_) {
      dir_tried_ = true;
      dir_ = open_folder(folder_);
    }
    return dir_.get();
  }

  files::Fd open_folder(const fs::path& folder) {
    int fd = -1;
    if (disk_.open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &fd) != 0) return files::Fd();
    return files::Fd(fd);
  }

  // The file's status, links not followed, as it is now.
  int fresh_status(std::string_view name, struct stat* st) {
    const int dir = folder_fd();
    if (dir < 0) return disk_.lstat(path_.c_str(), st);
    return disk_.fstatat(dir, name_at_end(name), st, AT_SYMLINK_NOFOLLOW);
  }

  void act(std::string_view name, const std::string& why, const struct stat& st) {
    id_taken_ = false;
    if (const auto* move = rule_.action.get_if<RuleAction::MoveTo>()) {
      Destination& to = destination(*move, category::of_extension(drawlyne::extension_of(name)));
      if (to.refused) return fail(name, *to.refused);
      if (to.own_folder) return;
      place_in(name, to, "moved", "would_move", why, st);
    } else if (const auto* rename = rule_.action.get_if<RuleAction::Rename>()) {
      rename_file(name, rename->pattern, why, st);
    } else {
      if (!staging_) staging_ = destination_at(ctx_.staging_root / day().iso());
      if (staging_->refused) return fail(name, *staging_->refused);
      place_in(name, *staging_, "staged", "would_stage", why, st);
    }
  }

  // The date of the pass's own time, the one its entries carry: a pass that
  // runs across midnight files everything under the day it started, and the
  // staging folder, the destinations and the entries never disagree.
  const Day& day() {
    if (!today_) today_ = day_of(ctx_.now);
    return *today_;
  }

  // Where the rule moves a file of one category from this folder, worked out
  // once per category; the staging folder likewise.
  struct Destination {
    fs::path folder;
    std::string text;  // the folder's path as text
    bool text_is_path = false;
    std::optional<MoveError> refused;
    bool own_folder = false;  // the folder the file is already in: nothing to do
    bool ready = false;       // made or found by an earlier move of this pass
    files::Fd fd;             // the folder open for the moves into it, once ready
  };

  static Destination destination_at(fs::path folder) {
    Destination d;
    d.text = paths::text_of(folder);
    d.text_is_path = d.text == folder.native();
    d.refused = relative_dest(folder);
    d.folder = std::move(folder);
    return d;
  }

  Destination& destination(const RuleAction::MoveTo& move, Category cat) {
    std::optional<Destination>& slot = destinations_[static_cast<size_t>(cat)];
    if (slot) return *slot;
    Destination d =
        destination_at(resolve_dest(move.dest, folder_, ctx_.folders, cat, rule_.folder_lang.value_or("en"), day()));
    d.own_folder = !d.refused && is_own_folder(d.folder);
    return slot.emplace(std::move(d));
  }

  // The destination names the folder its files are in (every file's parent
  // is the watch folder): by its words, or, when both exist, by being the
  // same folder on disk (a link to it, "dir/.", "dir/sub/..", a bind mount).
  // A folder that does not exist yet is a new folder once made, never this one.
  bool is_own_folder(const fs::path& dest) const {
    if (paths::same_path(dest, folder_)) return true;
    struct stat st;
    return have_folder_id_ && disk_.stat(dest.c_str(), &st) == 0 && same_file(st, folder_id_);
  }

  void place_in(std::string_view name, Destination& dest, const char* kind, const char* preview_kind,
                const std::string& why, const struct stat& st) {
    if (ctx_.preview) {
      std::optional<fs::path> target = collision_safe_dest(dest.folder, name, nullptr, disk_);
      if (!target) return fail(name, no_free_name(name));
      return record(preview_kind, paths::text_of(*target), why);
    }
    ctx_.listings.forget_all();
    if (!dest.ready) {
      if (MoveStatus made = moves::ensure_dir(dest.folder, disk_); !made) return fail(name, made.error());
      dest.ready = true;
      dest.fd = open_folder(dest.folder);
      // Where moves into it were cut short, their hidden copies are cleared.
      moves::tidy_leftovers(dest.folder, disk_);
    }
    const OpenFolders open{folder_fd(), dest.fd.get(), name_at_end(name)};
    const bool both_open = open.from_dir >= 0 && open.to_dir >= 0;
    bool by_descriptor = false;
    const auto before = [&](const std::string& target) {
      if (dest.text_is_path) return intend(kind, target, why, st);
      return intend(kind, paths::text_of(fs::path(target)), why, st);
    };
    if (std::optional<MoveError> e = move_named(path_.c_str(), dest.folder, name, disk_, ctx_.moves_in_flight, target_,
                                                before, both_open ? &open : nullptr, &by_descriptor)) {
      if (held()) return;
      return fail(name, *e);
    }
    moved_by_descriptor_.resize(mine_.size());
    moved_by_descriptor_.push_back(by_descriptor);
    // Where the folder's text is its path, so is the target's: the name is UTF-8.
    if (dest.text_is_path) return record(kind, target_, why);
    record(kind, paths::text_of(fs::path(target_)), why);
  }

  void rename_file(std::string_view name, std::string_view pattern, const std::string& why, const struct stat& st) {
    const std::string new_name = plan::resolve_rename(pattern, name, day());
    if (new_name.empty() || new_name == name) return;
    // The rule's own earlier work is left as it is, so passes come to rest.
    if (is_numbered_variant(name, new_name) || is_rename_output(pattern, name)) return;
    const fs::path file(path_);
    std::optional<fs::path> target = collision_safe_dest(folder_, new_name, &file, disk_);
    if (!target) return fail(name, no_free_name(new_name));
    if (last_component(*target) == name) return;
    if (ctx_.preview) return record("would_rename", paths::text_of(*target), why);
    ctx_.listings.forget_all();
    if (!intend("renamed", paths::text_of(*target), why, st)) return;
    if (MoveStatus moved = moves::move_file(file, *target, disk_, ctx_.moves_in_flight); !moved) {
      return fail(name, moved.error());
    }
    record("renamed", paths::text_of(*target), why);
  }

  void fail(std::string_view name, const MoveError& error) {
    out_.skips.push_back(moves::skip_from(std::string(name), rule_.name, error));
  }

  // The entry of the file at `from_text_`.
  void record(const char* kind, std::string_view to, const std::string& why) {
    if (mine_.empty()) {
      // The files still to come bound this folder's entries.
      const size_t left = listed_->entries.size() - at_;
      mine_.reserve(left, listed_->names.size() * left / listed_->entries.size());
    }
    UndoEntryView e = entry_of(kind, to, why);
    if (first_id_.empty()) first_id_ = id_;
    mine_.push_back(e);
  }

  // Tells the journal, before the file is touched, the entry that `record`
  // gives if the file lands at `to`: its id is taken now and kept for it.
  // False when the journal could not take it: the file must stay as it is.
  bool intend(const char* kind, std::string_view to, const std::string& why, const struct stat& st) {
    if (ctx_.journal == nullptr) return true;
    UndoEntryView e = entry_of(kind, to, why);
    id_taken_ = true;
    // The logbook's run of the rule's entries in this pass: the first one's id.
    e.run = first_id_.empty() ? e.id : std::string_view(first_id_);
    return ctx_.journal->before(e, st);
  }

  // An action's record could not be kept: the pass takes no further file.
  bool held() const { return ctx_.journal != nullptr && ctx_.journal->held(); }

  // The entry of the file at `from_text_`, with the id taken for it (a new
  // one unless the journal was told of it under one already).
  UndoEntryView entry_of(const char* kind, std::string_view to, const std::string& why) {
    if (!id_taken_) {
      id_.assign(id_prefix_);
      char digits[24];
      const uint64_t n = sequence::SEQ().fetch_add(1, std::memory_order_relaxed);
      id_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }
    UndoEntryView e;
    e.id = id_;
    e.ts = static_cast<int64_t>(std::min<uint64_t>(run_, std::numeric_limits<int64_t>::max()));
    e.rule = rule_.name;
    e.kind = kind;
    e.from = from_text_;
    e.to = to;
    e.why = why;
    return e;
  }

  // Files were moved through the folders as they were opened. A folder that
  // someone moved meanwhile no longer lies at its path, and neither do the
  // files moved out of it or into it: their entries are given the folder's
  // path as it is now, so that the logbook tells where the files are.
  void settle() {
    if (mine_.empty() || ctx_.preview) return;
    std::vector<std::pair<std::string, std::string>> moved;  // the folder's text as it was, and now
    note_if_moved(dir_, folder_, folder_text_, moved);
    for (const std::optional<Destination>& d : destinations_) {
      if (d) note_if_moved(d->fd, d->folder, d->text, moved);
    }
    if (staging_) note_if_moved(staging_->fd, staging_->folder, staging_->text, moved);
    if (moved.empty()) return;
    // Moves made by path went wherever the path led at the time, and stay.
    moved_by_descriptor_.resize(mine_.size());
    UndoEntries fixed;
    for (size_t i = 0; i < mine_.size(); ++i) {
      UndoEntry e = mine_[i];
      for (const auto& [was, now] : moved) {
        if (!moved_by_descriptor_[i]) break;
        rebase(e.from, was, now);
        rebase(e.to, was, now);
      }
      fixed.push_back(e);
    }
    mine_ = std::move(fixed);
  }

  void note_if_moved(const files::Fd& fd, const fs::path& folder, const std::string& text,
                     std::vector<std::pair<std::string, std::string>>& moved) {
    struct stat opened, there;
    if (!fd.open() || disk_.fstat(fd.get(), &opened) != 0) return;
    if (disk_.stat(folder.c_str(), &there) == 0 && same_file(opened, there)) return;
    char buf[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    if (n <= 0) return;
    const std::string_view now(buf, static_cast<size_t>(n));
    // A folder removed meanwhile has no path to give.
    if (now.ends_with(" (deleted)") || now.front() != '/') return;
    moved.emplace_back(text, paths::text_of(fs::path(now)));
  }

  // Where `path` is a name in the folder `was` (as `join_into` put them
  // together), the same name in `now`.
  static void rebase(std::string& path, const std::string& was, const std::string& now) {
    std::string prefix;
    join_into(prefix, was, "");
    if (!path.starts_with(prefix) || path.find('/', prefix.size()) != std::string::npos) return;
    std::string name = path.substr(prefix.size());
    join_into(path, now, name);
  }

  const Rule& rule_;
  const PassContext& ctx_;
  moves::Disk& disk_;
  const fs::path& folder_;
  const std::string folder_text_;
  const uint64_t run_;
  const std::string id_prefix_;  // "<run seconds>-"
  PassResult& out_;
  const Clock::time_point listed_at_;
  const NameMatcher matcher_;
  std::optional<__int128> young_after_;  // in clock ticks; see `too_young`
  bool all_young_ = false;
  struct stat folder_id_ {};
  bool have_folder_id_ = false;
  const Listing* listed_ = nullptr;
  size_t at_ = 0;  // the listed entry being considered
  files::Fd dir_;  // the folder, open once a file gets as far as its status
  bool dir_tried_ = false;
  UndoEntries mine_;  // this folder's entries, handed on when it is done
  std::vector<bool> moved_by_descriptor_;  // of each of them, as far as known
  std::optional<Day> today_;
  std::optional<Destination> staging_;
  std::array<std::optional<Destination>, category::kAll.size()> destinations_;
  // The file being considered: its path, and as text; the target of its move; its id.
  std::string path_, from_text_, target_, id_;
  bool id_taken_ = false;  // `id_` is the file's already: the journal was told of it
  std::string first_id_;   // of the rule's first entry in this pass, across its folders
};

}  // namespace

void run_one_folder(const Rule& rule, const PassContext& ctx, const fs::path& folder, uint64_t run, PassResult& out) {
  FolderPass(rule, ctx, folder, run, out).run();
}

// ---- rules ------------------------------------------------------------------

PassResult run_rule(const Rule& rule, const PassContext& ctx) {
  PassResult out;
  if (!rule.is_configured()) return out;
  const uint64_t run = run_seconds(ctx.now);
  for (const std::string& entry : rule.watches) {
    if (stopped(ctx)) break;
    if (unicode::is_blank(entry)) continue;
    const fs::path folder = ctx.folders.resolve(entry);
    struct stat st;
    // A relative folder would be read wherever the process happens to run.
    if (folder.is_absolute() && ctx.disk->stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      run_one_folder(rule, ctx, folder, run, out);
    else
      out.unreachable.push_back(folder_what(ctx.folders, folder));
  }
  return out;
}

PassResult run_rule_limited(const Rule& rule, const PassContext& ctx, const UngrantedFn& ungranted) {
  if (!rule.is_configured()) return {};
  Rule kept = rule;
  kept.watches.clear();
  std::vector<fs::path> missing;
  for (const std::string& entry : rule.watches) {
    if (unicode::is_blank(entry)) continue;
    Rule one = rule;
    one.watches = {entry};
    const std::vector<fs::path> uncovered = ungranted(one);
    if (uncovered.empty()) {
      kept.watches.push_back(entry);
      continue;
    }
    for (const fs::path& f : uncovered) {
      const bool held =
          std::any_of(missing.begin(), missing.end(), [&](const fs::path& m) { return paths::same_path(m, f); });
      if (!held) missing.push_back(f);
    }
  }
  PassResult out = kept.watches.empty() ? PassResult{} : run_rule(kept, ctx);
  for (const fs::path& f : missing)
    out.skips.push_back(Skip::make(folder_what(ctx.folders, f), rule.name, SkipReason::folder_not_granted));
  return out;
}

}  // namespace engine
}  // namespace drawlyne
