#include "app/src/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/src/i18n.h"
#include "app/src/paths.h"
#include "app/src/undo.h"
#include "rules/jsonio.h"

namespace drawlyne::journal {

namespace fs = std::filesystem;

namespace {

// The status of the file, added to its entry's JSON form.
void append_number(std::string& out, std::string_view key, uint64_t n) {
  out += ",\"";
  out += key;
  out += "\":";
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// A line much longer than two paths is none of ours.
constexpr size_t kLongestLine = 64 << 10;

// Calls `each` with every line of the open journal (without its line feed)
// and its number, a piece at a time, never past `kMaxBytes`; an overlong line
// is passed over, and a last line without its line feed (the write of it was
// cut short) too. 0 or why not.
int for_each_line(int fd, const std::function<void(size_t, std::string_view)>& each) {
  std::string carry;
  std::string piece(1 << 20, '\0');
  size_t number = 0;
  bool overlong = false;
  uint64_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    at += static_cast<uint64_t>(n);
    if (at > kMaxBytes) return files::kTooLarge;
    std::string_view rest(piece.data(), static_cast<size_t>(n));
    // Zero bytes that the window of a writer that ended left after its lines
    // come before the next line, if any: they are no part of it.
    const auto unpadded = [&](std::string_view part) {
      if (carry.empty() && !overlong) part.remove_prefix(std::min(part.size(), part.find_first_not_of('\0')));
      return part;
    };
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      const std::string_view part = unpadded(rest.substr(0, end));
      if (!overlong && carry.size() + part.size() <= kLongestLine) {
        each(number, carry.empty() ? part : std::string_view(carry.append(part)));
      }
      carry.clear();
      overlong = false;
      ++number;
    }
    rest = unpadded(rest);
    if (overlong || carry.size() + rest.size() > kLongestLine) {
      overlong = true;
      carry.clear();
    } else {
      carry.append(rest);
    }
  }
}

// The journal opened as the program's own file (see `Writer`), made when
// `make` and missing, with its status in `st`; else why not. Something that
// is no file, or a link, at its name is no file of ours either.
files::Fd open_own(const fs::path& journal, moves::Disk& disk, bool make, struct stat* st, Trouble* trouble) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  bool made = false;
  int err = make ? disk.open(journal.c_str(), kFlags | O_CREAT | O_EXCL, 0600, &fd) : EEXIST;
  if (err == 0) made = true;
  else if (err == EEXIST) err = disk.open(journal.c_str(), kFlags, 0, &fd);
  if (err == ELOOP || err == EISDIR || err == ENXIO) {
    *trouble = Trouble{0, files::NotOwn::not_regular};
    return files::Fd();
  }
  if (err != 0) {
    *trouble = Trouble{err};
    return files::Fd();
  }
  files::Fd held(fd);
  if (const int failed = disk.fstat(fd, st)) {
    *trouble = Trouble{failed};
    return files::Fd();
  }
  if (const files::NotOwn what = files::not_own(*st, made); what != files::NotOwn::none) {
    *trouble = Trouble{0, what};
    return files::Fd();
  }
  return held;
}

// One line of the journal: the entry, and the file as it was before the action.
struct Intent {
  UndoEntry entry;
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  bool step = false;  // an undo or redo of the logged entry
};

std::optional<Intent> read_intent(std::string_view line) {
  Result<UndoEntry> entry = UndoEntry::from_json(line);
  if (!entry) return std::nullopt;
  Result<jsonio::Value> v = jsonio::parse(line);
  if (!v || !v->is_object()) return std::nullopt;
  Intent out{std::move(entry).value()};
  const auto number = [&](const char* key, auto& into) {
    auto it = v->find(key);
    if (it == v->end() || !it->is_number_unsigned()) return false;
    into = static_cast<std::remove_reference_t<decltype(into)>>(it->template get<uint64_t>());
    return true;
  };
  if (!number("dev", out.dev) || !number("ino", out.ino) || !number("links", out.links)) return std::nullopt;
  auto step = v->find("step");
  out.step = step != v->end() && step->is_boolean() && step->get<bool>();
  return out;
}

enum class Verdict { happened, not_happened, waiting };

// Whether the folder lists the path's name exactly as it is written.
bool listed(moves::Disk& disk, const fs::path& path) {
  const std::string want = path.filename().native();
  bool found = false;
  (void)disk.list_names(path.parent_path().c_str(), [&](std::string_view name, unsigned char) {
    found = found || name == want;
  });
  return found;
}

bool holds(moves::Disk& disk, const std::string& path, const Intent& i, struct stat* st) {
  return disk.lstat(path.c_str(), st) == 0 && st->st_dev == i.dev && st->st_ino == i.ino;
}

Verdict judge(const Intent& i, moves::Disk& disk, const moves::MayEnter& may_enter) {
  const fs::path from(i.entry.from), to(i.entry.to);
  if (may_enter && (!may_enter(from.parent_path()) || !may_enter(to.parent_path()))) return Verdict::waiting;
  struct stat at_from, at_to;
  const bool still_there = holds(disk, i.entry.from, i, &at_from);
  if (disk.lstat(i.entry.to.c_str(), &at_to) != 0) {
    if (still_there) return Verdict::not_happened;
    // The file is neither where it was nor where it went: the folder it went
    // to may be on a drive that is not connected.
    struct stat folder;
    return disk.stat(to.parent_path().c_str(), &folder) == 0 ? Verdict::not_happened : Verdict::waiting;
  }
  if (at_to.st_dev == i.dev && at_to.st_ino == i.ino) {
    // Renamed within its file system. A link count above the one it had
    // means the new name was linked and the old one not yet removed (a file
    // system that cannot rename without replacing): the file is still where
    // it was.
    if (at_to.st_nlink > i.links) return Verdict::not_happened;
    // Both names finding the file with no link added: names that differ in
    // letter case alone, on a file system that ignores it. The folder's own
    // listing has the name the file bears.
    if (still_there) return listed(disk, to) ? Verdict::happened : Verdict::not_happened;
    return Verdict::happened;
  }
  // Copied to another file system: what lies at `to` is the copy only once
  // the source is gone (a move put right after a crash never leaves both).
  if (at_to.st_dev != i.dev && S_ISREG(at_to.st_mode) && !still_there) return Verdict::happened;
  return Verdict::not_happened;
}

}  // namespace

// -- the cause ----------------------------------------------------------------

std::string cause(const fs::path& file, const Trouble& trouble) {
  const std::string path = i18n::isolate_ltr(paths::text_from_home(file));
  switch (trouble.not_own) {
    case files::NotOwn::not_regular:
      return i18n::tv("record.cause.not_file", {{"file", path}});
    case files::NotOwn::linked:
      return i18n::tv("record.cause.linked", {{"file", path}});
    case files::NotOwn::other_user:
      return i18n::tv("record.cause.other_user", {{"file", path}});
    case files::NotOwn::none:
      break;
  }
  return cause(file, os_error(trouble.err));
}

std::string cause(const fs::path& file, std::string_view error) {
  return i18n::tv("record.cause.error",
                  {{"file", i18n::isolate_ltr(paths::text_from_home(file))}, {"error", std::string(error)}});
}

// -- writing ------------------------------------------------------------------

namespace {

// The part of the journal mapped at a time, and the room taken ahead beyond
// what the lines so far need: a few thousand actions.
constexpr size_t kWindow = size_t{1} << 20;
// Room beyond the lines' own bytes that the logbook's append may need: its
// last block, part filled, and what the file system keeps of the file's blocks.
constexpr off_t kSlack = 64 << 10;

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

bool no_room(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

Writer::Writer(const fs::path& journal, moves::Disk& disk) : path_(journal), disk_(disk) {
  Trouble trouble;
  struct stat st;
  fd_ = open_own(journal, disk, true, &st, &trouble);
  if (trouble) {
    fail(trouble);
    return;
  }
  start_ = end_ = room_ = st.st_size;
  line_.reserve(1024);
  // What a writer that ended left unfinished (a line cut short, the zero
  // bytes of its window) is ended first, so it cannot swallow the new lines.
  char last = '\n';
  if (end_ > 0 && ::pread(fd_.get(), &last, 1, end_ - 1) == 1 && last != '\n') {
    if (const int err = disk_.write_at(fd_.get(), "\n", end_)) {
      fail(Trouble{err});
      return;
    }
    start_ = end_ = room_ = end_ + 1;
  }
}

Writer::~Writer() {
  if (!fd_.open()) return;
  unmap();
  (void)!::ftruncate(fd_.get(), end_);
}

void Writer::fail(const Trouble& trouble) {
  if (cause_.empty()) cause_ = journal::cause(path_, trouble);
}

void Writer::refuse(std::string why) {
  if (cause_.empty()) cause_ = std::move(why);
}

void Writer::unmap() {
  if (window_ != nullptr) ::munmap(window_, window_size_);
  window_ = nullptr;
  window_size_ = 0;
}

// Takes room for a line of `bytes` after the last one and for its logbook
// line, a window ahead where the disk has it, else just that; 0 or the error
// number. A file system that takes no room ahead is written line by line.
int Writer::take_room(size_t bytes) {
  if (!ahead_) return 0;
  const off_t line = static_cast<off_t>(bytes);
  const off_t need = end_ + line + owed_ + line + kSlack;
  if (need <= room_) return 0;
  const off_t window = static_cast<off_t>(kWindow);
  int err = disk_.reserve(fd_.get(), room_, need + window - room_);
  if (err == 0) {
    room_ = need + window;
    return 0;
  }
  if (no_room(err)) err = disk_.reserve(fd_.get(), room_, need - room_);
  if (err == 0) {
    room_ = need;
    return 0;
  }
  if (err == EOPNOTSUPP || err == ENOSYS) {
    ahead_ = false;
    return 0;
  }
  return err;
}

// Maps the room from the page of `end_` on, a window at most: within the
// file's length, where every page has its room on the disk.
bool Writer::map_window() {
  unmap();
  const off_t at = end_ - end_ % static_cast<off_t>(page_size());
  const size_t size = static_cast<size_t>(std::min<off_t>(room_ - at, static_cast<off_t>(kWindow)));
  if (size == 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), at);
  if (p == MAP_FAILED) return false;
  window_ = static_cast<char*>(p);
  window_at_ = at;
  window_size_ = size;
  return true;
}

bool Writer::before(const UndoEntryView& planned, const struct stat& source, bool step) {
  if (!cause_.empty() || !fd_.open()) {
    held_ = true;
    return false;
  }
  line_.clear();
  planned.append_json(line_);
  line_.pop_back();  // the closing brace
  append_number(line_, "dev", static_cast<uint64_t>(source.st_dev));
  append_number(line_, "ino", static_cast<uint64_t>(source.st_ino));
  append_number(line_, "links", static_cast<uint64_t>(source.st_nlink));
  if (step) line_ += ",\"step\":true";
  line_ += "}\n";
  const off_t size = static_cast<off_t>(line_.size());
  if (const int err = take_room(line_.size())) {
    fail(Trouble{err});
    held_ = true;
    return false;
  }
  const auto fits = [&] { return window_ != nullptr && end_ + size <= window_at_ + static_cast<off_t>(window_size_); };
  if (ahead_ && (fits() || (map_window() && fits()))) {
    std::memcpy(window_ + (end_ - window_at_), line_.data(), line_.size());
  } else if (const int err = disk_.write_at(fd_.get(), line_, end_)) {
    // A line cut short is no line: the file ends where the whole ones do.
    unmap();
    if (::ftruncate(fd_.get(), end_) == 0) room_ = end_;
    fail(Trouble{err});
    held_ = true;
    return false;
  }
  end_ += size;
  room_ = std::max(room_, end_);
  owed_ += size;
  return true;
}

void Writer::release_room() {
  if (!fd_.open()) return;
  unmap();
  if (::ftruncate(fd_.get(), end_) == 0) room_ = end_;
}

void Writer::settled() {
  if (!fd_.open()) return;
  unmap();
  if (::ftruncate(fd_.get(), start_) == 0) room_ = end_ = start_;
  owed_ = 0;
}

namespace {

// The temporary files of a rewrite of the journal are named "<prefix><pid>-<number>".
constexpr files::TempName kRewriteName{".", ".rewrite-"};

}  // namespace

void remove_leftovers(const fs::path& journal) { files::remove_stale_temps(journal, kRewriteName, false); }

// -- recovering ---------------------------------------------------------------

Result<Recovered> recover(const fs::path& journal, const fs::path& log, moves::Disk& disk,
                          const moves::MayEnter& may_enter, const Stepped& stepped) {
  // Anything at the journal's name that is not the program's own file is
  // neither read nor emptied.
  Trouble trouble;
  struct stat st;
  const files::Fd fd = open_own(journal, disk, false, &st, &trouble);
  if (trouble.err == ENOENT) return Recovered{};
  if (trouble) return fail(cause(journal, trouble));
  if (st.st_size == 0) return Recovered{};
  // The number of each action's last line: only that one counts. An undo or
  // redo shares its id with the pass action it takes back.
  std::map<std::pair<bool, std::string>, size_t> last;
  const int err = for_each_line(fd.get(), [&](size_t number, std::string_view line) {
    if (std::optional<Intent> i = read_intent(line)) last[{i->step, i->entry.id}] = number;
  });
  if (err != 0) return fail(cause(journal, files::read_error(err)));
  const auto empty = [&] { return ::ftruncate(fd.get(), 0) == 0 ? 0 : errno; };
  if (last.empty()) {
    (void)empty();
    return Recovered{};
  }

  const undo::LogLock held = undo::lock_log();
  std::set<std::string> ids, stepped_ids;
  for (const auto& [key, number] : last) (key.first ? stepped_ids : ids).insert(key.second);
  // The ids the logbook holds, and the entries that steps take back as they
  // stand there; the logbook is read whole only when there are steps.
  std::set<std::string> logged;
  std::map<std::string, UndoEntry> standing;
  if (stepped_ids.empty()) {
    Result<std::set<std::string>> found = undo::logged_ids(held, log, ids);
    if (!found) return fail(cause(log, found.error()));
    logged = std::move(found).value();
  } else {
    Result<std::vector<UndoEntry>> all = undo::load_log(held, log);
    if (!all) return fail(cause(log, all.error()));
    for (UndoEntry& e : *all) {
      if (ids.contains(e.id)) logged.insert(e.id);
      if (stepped_ids.contains(e.id)) standing[e.id] = std::move(e);
    }
  }

  Recovered done;
  std::vector<UndoEntry> happened, restated, steps;
  std::string waiting;
  const int again = for_each_line(fd.get(), [&](size_t number, std::string_view line) {
    std::optional<Intent> i = read_intent(line);
    if (!i || last[{i->step, i->entry.id}] != number) return;
    // What is judged: a pass's action as written, or an undo, which takes the
    // file from the entry's `to` back to its `from`, or a redo.
    Intent moved = *i;
    if (i->step) {
      auto it = standing.find(i->entry.id);
      if (it == standing.end() || it->second.purged || it->second.from != i->entry.from ||
          it->second.to != i->entry.to) {
        ++done.dropped;
        return;
      }
      if (i->entry.undone) std::swap(moved.entry.from, moved.entry.to);
    } else if (logged.contains(i->entry.id)) {
      ++done.dropped;
      return;
    }
    switch (judge(moved, disk, may_enter)) {
      case Verdict::happened:
        if (!i->step) {
          happened.push_back(std::move(i->entry));
        } else {
          if (standing[i->entry.id].undone != i->entry.undone) restated.push_back(i->entry);
          steps.push_back(std::move(i->entry));
        }
        break;
      case Verdict::not_happened:
        ++done.dropped;
        break;
      case Verdict::waiting:
        ++done.waiting;
        waiting.append(line);
        waiting += '\n';
        break;
    }
  });
  if (again != 0) return fail(cause(journal, files::read_error(again)));
  if (Status appended = undo::append(held, log, happened); !appended) return fail(cause(log, appended.error()));
  done.logged = happened.size();
  if (Status marked = undo::restate(held, log, restated); !marked) return fail(cause(log, marked.error()));
  done.restated = restated.size();
  if (stepped && !steps.empty()) stepped(steps);
  // The logbook has what happened: the journal keeps only what waits.
  if (waiting.empty()) {
    if (const int emptied = empty()) return fail(cause(journal, Trouble{emptied}));
  } else if (Status kept = files::replace(journal, waiting, kRewriteName); !kept) {
    return fail(cause(journal, kept.error()));
  }
  return done;
}

}  // namespace drawlyne::journal
