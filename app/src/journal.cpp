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

// Calls `each` with every line of the journal (without its line feed) and its
// number, a piece at a time; an overlong line is passed over, and a last line
// without its line feed (the write of it was cut short) too. 0 or why not.
int for_each_line(const fs::path& journal, const std::function<void(size_t, std::string_view)>& each) {
  files::CappedReader in;
  if (const int err = in.open(journal, kMaxBytes)) return err;
  std::string carry;
  std::string piece(1 << 20, '\0');
  size_t number = 0;
  bool overlong = false;
  for (;;) {
    int err = 0;
    const ssize_t n = in.read(piece.data(), piece.size(), &err);
    if (n < 0) return err;
    if (n == 0) return 0;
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

// Empties the journal, never through a link; 0 or the error number.
int empty(const fs::path& journal) {
  files::Fd fd(::open(journal.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.open()) return errno;
  return ::ftruncate(fd.get(), 0) == 0 ? 0 : errno;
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

// -- writing ------------------------------------------------------------------

namespace {

// The part of the journal mapped at a time: a few thousand actions.
constexpr size_t kWindow = size_t{1} << 20;

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

Writer::Writer(const fs::path& journal) {
  fd_.reset(::open(journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st;
  if (!fd_.open() || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd_.reset();
    return;
  }
  start_ = end_ = st.st_size;
  line_.reserve(1024);
  // What a writer that ended left unfinished (a line cut short, the zero
  // bytes of its window) is ended first, so it cannot swallow the new lines.
  char last = '\n';
  if (end_ > 0 && ::pread(fd_.get(), &last, 1, end_ - 1) == 1 && last != '\n' &&
      ::pwrite(fd_.get(), "\n", 1, end_) == 1) {
    start_ = end_ = end_ + 1;
  }
}

Writer::~Writer() {
  if (!fd_.open()) return;
  unmap();
  (void)!::ftruncate(fd_.get(), end_);
}

void Writer::unmap() {
  if (window_ != nullptr) ::munmap(window_, window_size_);
  window_ = nullptr;
  window_size_ = 0;
}

// Makes sure the window holds the bytes from `end_` on.
bool Writer::map_for(size_t bytes) {
  if (window_ != nullptr && end_ + static_cast<off_t>(bytes) <= window_at_ + static_cast<off_t>(window_size_)) {
    return true;
  }
  unmap();
  const off_t at = end_ - end_ % static_cast<off_t>(page_size());
  const size_t size = std::max(kWindow, static_cast<size_t>(end_ - at) + bytes);
  // The room is taken on the disk first: a page that the file system cannot
  // find room for when it is written into ends the process with SIGBUS.
  if (::fallocate(fd_.get(), 0, at, static_cast<off_t>(size)) != 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), at);
  if (p == MAP_FAILED) return false;
  window_ = static_cast<char*>(p);
  window_at_ = at;
  window_size_ = size;
  return true;
}

void Writer::before(const UndoEntryView& planned, const struct stat& source, bool step) {
  if (!fd_.open()) return;
  line_.clear();
  planned.append_json(line_);
  line_.pop_back();  // the closing brace
  append_number(line_, "dev", static_cast<uint64_t>(source.st_dev));
  append_number(line_, "ino", static_cast<uint64_t>(source.st_ino));
  append_number(line_, "links", static_cast<uint64_t>(source.st_nlink));
  if (step) line_ += ",\"step\":true";
  line_ += "}\n";
  if (map_for(line_.size())) {
    std::memcpy(window_ + (end_ - window_at_), line_.data(), line_.size());
    end_ += static_cast<off_t>(line_.size());
    return;
  }
  // Where no room can be taken ahead (a file system that cannot, or a full
  // disk), the line is written as it is; one that does not fit is cut off.
  for (size_t written = 0; written < line_.size();) {
    const ssize_t n = ::pwrite(fd_.get(), line_.data() + written, line_.size() - written, end_ + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      (void)!::ftruncate(fd_.get(), end_);
      return;
    }
    written += static_cast<size_t>(n);
  }
  end_ += static_cast<off_t>(line_.size());
}

void Writer::settled() {
  if (!fd_.open()) return;
  unmap();
  if (::ftruncate(fd_.get(), start_) == 0) end_ = start_;
}

// -- recovering ---------------------------------------------------------------

Result<Recovered> recover(const fs::path& journal, const fs::path& log, moves::Disk& disk,
                          const moves::MayEnter& may_enter, const Stepped& stepped) {
  // Anything but a regular file at the journal's name is none of ours: it
  // is neither read nor emptied.
  struct stat st;
  if (::lstat(journal.c_str(), &st) != 0) {
    if (errno == ENOENT) return Recovered{};
    return fail(os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(files::read_error(files::kNotRegular));
  if (st.st_size == 0) return Recovered{};
  // The number of each action's last line: only that one counts. An undo or
  // redo shares its id with the pass action it takes back.
  std::map<std::pair<bool, std::string>, size_t> last;
  const int err = for_each_line(journal, [&](size_t number, std::string_view line) {
    if (std::optional<Intent> i = read_intent(line)) last[{i->step, i->entry.id}] = number;
  });
  if (err == ENOENT) return Recovered{};
  if (err != 0) return fail(files::read_error(err));
  if (last.empty()) {
    (void)empty(journal);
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
    if (!found) return fail(found.error());
    logged = std::move(found).value();
  } else {
    Result<std::vector<UndoEntry>> all = undo::load_log(held, log);
    if (!all) return fail(all.error());
    for (UndoEntry& e : *all) {
      if (ids.contains(e.id)) logged.insert(e.id);
      if (stepped_ids.contains(e.id)) standing[e.id] = std::move(e);
    }
  }

  Recovered done;
  std::vector<UndoEntry> happened, restated, steps;
  std::string waiting;
  const int again = for_each_line(journal, [&](size_t number, std::string_view line) {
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
  if (again != 0) return fail(files::read_error(again));
  if (Status appended = undo::append(held, log, happened); !appended) return fail(appended.error());
  done.logged = happened.size();
  if (Status marked = undo::restate(held, log, restated); !marked) return fail(marked.error());
  done.restated = restated.size();
  if (stepped && !steps.empty()) stepped(steps);
  // The logbook has what happened: the journal keeps only what waits.
  if (waiting.empty()) {
    if (const int emptied = empty(journal)) return fail(os_error(emptied));
  } else if (Status kept = files::replace(journal, waiting, files::TempName{".", ".rewrite-"}); !kept) {
    return fail(kept.error());
  }
  return done;
}

}  // namespace drawlyne::journal
