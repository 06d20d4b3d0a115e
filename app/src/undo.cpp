#include "app/src/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "app/src/files.h"
#include "app/src/i18n.h"
#include "app/src/moves.h"
#include "rules/unicode.h"

namespace drawlyne::undo {

namespace {

// Guards the logbook file: every read, append and rewrite of it.
std::mutex logbook_mutex;

std::atomic<uint64_t> whole_limit{kMaxLogBytes};
std::atomic<uint64_t> window_limit{kLogWindowBytes};

Error os_failure(int err) { return fail(moves::os_error(err)); }

std::string lines_of(const std::vector<UndoEntry>& entries) {
  std::string out;
  for (const UndoEntry& e : entries) {
    UndoEntryView(e).append_json(out);
    out += '\n';
  }
  return out;
}

// What tells one version of the logbook file from another without reading
// it: the file itself, its size and the times it was last changed.
struct FileMark {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {}, ctime {};

  static FileMark of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  bool operator==(const FileMark& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && same(mtime, o.mtime) && same(ctime, o.ctime);
  }
  static bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
  static bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }
};

// A logbook's text and how many line feeds it holds.
struct LogText {
  std::string bytes;
  size_t line_feeds = 0;
  // The bytes of older lines before the text, left unread: none but in a
  // logbook read in its newest window.
  uint64_t head = 0;
  // Set when the file, as read, can be told from any later change by its
  // mark alone: it was last changed before the clock tick the reading began
  // in, so a change after the reading carries a later time.
  std::optional<FileMark> mark;
};

// Reads the whole file, or the whole lines of its newest window when it is
// over the limit; returns 0 or the error number of a failure to open or read
// it. The line feeds are counted a piece at a time while the piece is still
// in the cache, which spares the reader a pass over a long logbook. Every
// reading of the logbook goes through here.
int read_file(const std::filesystem::path& path, LogText* out) {
  // The coarse clock is the one file times are taken from.
  struct timespec began {};
  const bool clock = ::clock_gettime(CLOCK_REALTIME_COARSE, &began) == 0;
  const ReadLimits limits = read_limits();
  // A pipe or device in the logbook's place is refused, not waited on. Of a
  // window one byte more is read: the byte before it tells whether the
  // window begins with a whole line.
  files::CappedReader in;
  if (const int err = in.open_tail(path, limits.whole, limits.window + 1)) return err;
  constexpr size_t kPiece = 1 << 20;
  size_t capacity = in.size() > 0 ? static_cast<size_t>(in.size()) + 1 : kPiece;
  std::string& bytes = out->bytes;
  bytes.resize(capacity);
  size_t used = 0;
  int err = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = in.read(bytes.data() + used, std::min(kPiece, bytes.size() - used), &err);
    if (n <= 0) break;
    const char* p = bytes.data() + used;
    const char* const end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
      ++out->line_feeds;
      ++p;
    }
    used += static_cast<size_t>(n);
  }
  struct stat st;
  if (err == 0 && clock && ::fstat(in.fd(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) == in.start() + used && FileMark::before(st.st_mtim, began) &&
      FileMark::before(st.st_ctim, began)) {
    out->mark = FileMark::of(st);
  }
  bytes.resize(used);
  if (err == 0 && in.start() > 0) {
    // The window's first line is cut (or is the byte before it): it goes to the head.
    const size_t first = bytes.find('\n');
    if (first == std::string::npos) return files::kTooLarge;
    bytes.erase(0, first + 1);
    --out->line_feeds;
    out->head = in.start() + first + 1;
  }
  return err;
}

// Whether the file at `path` is still the one read with this mark.
bool unchanged_since(const std::filesystem::path& path, const std::optional<FileMark>& mark) {
  struct stat st;
  return mark && ::stat(path.c_str(), &st) == 0 && FileMark::of(st) == *mark;
}

// Reads the one form the writer produces (keys in order, no white space,
// texts without escapes), which nearly every line has, without the general
// reader's overhead. It accepts only what `UndoEntry::from_json` accepts and gives
// the same entry; whatever it is unsure of it leaves to `UndoEntry::from_json`.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : begin_(text.data()), at_(begin_), end_(begin_ + text.size()) {}

  /// Reads the line at the start of the text; returns how many bytes it took,
  /// its line feed included, or 0 when the line is not in the written form.
  size_t read(UndoEntry& e) {
    if (!(lit("{\"id\":") && text(e.id) && lit(",\"ts\":") && integer(e.ts) && lit(",\"rule\":") && text(e.rule) &&
          lit(",\"kind\":") && text(e.kind) && lit(",\"from\":") && text(e.from) && lit(",\"to\":") && text(e.to) &&
          lit(",\"undone\":") && boolean(e.undone) && lit(",\"redone\":") && boolean(e.redone) &&
          lit(",\"purged\":") && boolean(e.purged))) {
      return 0;
    }
    if (lit(",\"run\":") && !text(e.run)) return 0;
    if (lit(",\"why\":") && !text(e.why)) return 0;
    if (!lit("}")) return 0;
    for (; at_ < end_ && *at_ != '\n'; ++at_) {
      if (*at_ != ' ' && *at_ != '\t' && *at_ != '\r') return 0;
    }
    if (at_ < end_) ++at_;
    return static_cast<size_t>(at_ - begin_);
  }

  /// Whether the line at the start of the text is byte for byte what
  /// `UndoEntry::serialize` writes for the entry it holds, with its line
  /// feed; returns how many bytes it took, or 0. Keeps nothing but the id.
  size_t exact(std::string_view& id) {
    std::string_view s;
    int64_t ts;
    bool b;
    if (!(lit("{\"id\":") && text(id) && lit(",\"ts\":") && integer(ts) && lit(",\"rule\":") && text(s) &&
          lit(",\"kind\":") && text(s) && lit(",\"from\":") && text(s) && lit(",\"to\":") && text(s) &&
          lit(",\"undone\":") && boolean(b) && lit(",\"redone\":") && boolean(b) && lit(",\"purged\":") &&
          boolean(b))) {
      return 0;
    }
    // The writer leaves out an empty run or why.
    if (lit(",\"run\":") && !(text(s) && !s.empty())) return 0;
    if (lit(",\"why\":") && !(text(s) && !s.empty())) return 0;
    if (!lit("}\n")) return 0;
    return static_cast<size_t>(at_ - begin_);
  }

 private:
  const char* begin_;
  const char* at_;
  const char* end_;

  bool lit(std::string_view s) {
    if (static_cast<size_t>(end_ - at_) < s.size() || std::memcmp(at_, s.data(), s.size()) != 0) return false;
    at_ += s.size();
    return true;
  }

  // A text without escapes or control characters; bytes past 0x7F get the
  // UTF-8 check. Paths are long, so the scan looks at eight bytes at a time
  // and only a word that holds anything but plain characters byte by byte.
  bool text(std::string& out) {
    std::string_view s;
    if (!text(s)) return false;
    out.assign(s);
    return true;
  }

  bool text(std::string_view& out) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* const start = at_ + 1;
    const char* p = start;
    bool high = false;
    for (;;) {
      if (end_ - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if ((has_byte(w, '"') | has_byte(w, '\\') | below_space(w) | (w & kHighs)) == 0) {
          p += 8;
          continue;
        }
      }
      const char* const stop = std::min(p + 8, end_);
      for (; p < stop; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
          const std::string_view s(start, static_cast<size_t>(p - start));
          if (high && !unicode::is_valid_utf8(s)) return false;
          out = s;
          at_ = p + 1;
          return true;
        }
        if (c == '\\' || c < 0x20) return false;
        high |= c >= 0x80;
      }
      if (p == end_) return false;
    }
  }

  static constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  // Exact about "none": a hit may be a false alarm, which the byte loop sorts out.
  static uint64_t below_space(uint64_t w) { return (w - kOnes * 0x20) & ~w & kHighs; }
  static uint64_t has_byte(uint64_t w, unsigned char c) {
    const uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
  }

  // Plain decimal digits that fit; "-0", leading zeros and anything past 64
  // bits go to the full reader.
  bool integer(int64_t& out) {
    const bool negative = at_ < end_ && *at_ == '-';
    if (negative) ++at_;
    if (!digit_at(at_)) return false;
    if (*at_ == '0' && (negative || digit_at(at_ + 1))) return false;
    uint64_t n = 0;
    for (; digit_at(at_); ++at_) {
      if (n > (UINT64_MAX - 9) / 10) return false;
      n = n * 10 + static_cast<uint64_t>(*at_ - '0');
    }
    if (n > static_cast<uint64_t>(INT64_MAX)) return false;
    out = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    return true;
  }

  bool digit_at(const char* p) const { return p < end_ && *p >= '0' && *p <= '9'; }

  bool boolean(bool& out) {
    if (lit("true")) {
      out = true;
      return true;
    }
    if (lit("false")) {
      out = false;
      return true;
    }
    return false;
  }
};

// Entries of the text; fails only when the text is not UTF-8. A line that
// reads is UTF-8 already (every text in it was checked, and nothing else may
// hold a byte past 0x7F), so only refused lines need the check.
Result<std::vector<UndoEntry>> parse_log(const LogText& log) {
  std::string_view text = log.bytes;
  std::vector<UndoEntry> entries;
  entries.reserve(log.line_feeds + 1);
  while (!text.empty()) {
    UndoEntry& e = entries.emplace_back();
    if (const size_t used = WrittenForm(text).read(e)) {
      text.remove_prefix(used);
      continue;
    }
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    Result<UndoEntry> parsed = UndoEntry::from_json(line);
    if (parsed.ok()) {
      e = std::move(parsed).value();
      continue;
    }
    entries.pop_back();
    if (!unicode::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  }
  return entries;
}

// How many bytes of whole lines an append writes at a time: a large pass
// needs no more memory for its lines than this.
constexpr size_t kAppendPiece = 256 << 10;

// Appends the lines `line` gives for 0 to count - 1 (each with its line feed),
// a piece of whole lines at a time; the caller holds the logbook lock.
// `written` gets how many made it whole.
template <class Line>
Status append_lines(const std::filesystem::path& log, size_t count, const Line& line, files::Io& io,
                    size_t* written_lines) {
  *written_lines = 0;
  if (log.has_parent_path()) {
    if (MoveStatus made = moves::ensure_dir(log.parent_path()); !made) return fail(made.error().detail);
  }
  // Not blocking, and never into a pipe: one in the logbook's place would take
  // lines nobody keeps, then stall the pass once it is full.
  const int fd = ::open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return os_failure(errno);
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return fail(files::read_error(files::kNotRegular));
  }
  const off_t before = known && S_ISREG(st.st_mode) ? st.st_size : -1;
  std::string piece;
  piece.reserve(kAppendPiece + 4096);
  if (before > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') piece += '\n';
  }
  off_t whole = before;  // where the lines written so far end
  int err = 0;
  size_t in_piece = 0;         // lines in the piece
  size_t lead = piece.size();  // a line feed before them, ending a line an earlier writer cut short
  for (size_t i = 0; i < count && err == 0; ++i) {
    line(i, piece);
    ++in_piece;
    if (piece.size() < kAppendPiece && i + 1 < count) continue;
    size_t written = 0;
    err = files::write_all(io, fd, piece, &written);
    if (err == 0) {
      *written_lines += in_piece;
    } else {
      const std::string_view made = std::string_view(piece).substr(0, written);
      const size_t lines = static_cast<size_t>(std::count(made.begin(), made.end(), '\n'));
      *written_lines += lines - std::min(lines, lead);
      if (before >= 0) {
        // The whole lines that made it stay, since their files have moved; the
        // half line after them goes, so no reader skips it and no rewrite drops it.
        const size_t ended = made.rfind('\n');
        (void)!::ftruncate(fd, whole + static_cast<off_t>(ended == std::string_view::npos ? 0 : ended + 1));
      }
    }
    whole += static_cast<off_t>(piece.size());
    piece.clear();
    in_piece = lead = 0;
  }
  if (err == 0 && ::fdatasync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) return os_failure(err);
  return ok_status();
}

Status append_entries(const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  size_t written = 0;
  return append_lines(
      log, entries.size(),
      [&](size_t i, std::string& out) {
        UndoEntryView(entries[i]).append_json(out);
        out += '\n';
      },
      files::real_io(), &written);
}

Status append_entries(const std::filesystem::path& log, const UndoEntries& entries, files::Io& io, size_t* written) {
  UndoEntries::LineWriter lines(entries);
  return append_lines(
      log, entries.size(), [&](size_t i, std::string& out) { lines.append(i, out); }, io, written);
}

// The temporary files of a rewrite are named "<prefix><pid>-<number>".
constexpr files::TempName kRewriteName{".", ".rewrite-"};

// Puts the content in place of the logbook, after its first `kept` bytes as
// they are, through a flushed temporary file; the caller holds the logbook
// lock. A logbook kept elsewhere through a link is written where it lies,
// where appends and reads find it.
Status replace_content(const std::filesystem::path& given, uint64_t kept, std::span<const std::string_view> pieces) {
  files::remove_stale_temps(given, kRewriteName);
  return files::replace_after(given, kept, pieces, kRewriteName);
}

Status replace_content(const std::filesystem::path& given, uint64_t kept, std::string_view content) {
  return replace_content(given, kept, std::span<const std::string_view>(&content, 1));
}

// A logbook as read: its entries and the head before them left unread.
struct Loaded {
  std::vector<UndoEntry> entries;
  uint64_t head = 0;
};

Result<Loaded> load(const std::filesystem::path& log) {
  LogText text;
  if (const int err = read_file(log, &text); err != 0) {
    if (err == ENOENT) return Loaded{};
    return fail(files::read_error(err));
  }
  Result<std::vector<UndoEntry>> entries = parse_log(text);
  if (!entries.ok()) return fail(entries.error());
  return Loaded{std::move(entries).value(), text.head};
}

}  // namespace

LogLock lock_log() { return LogLock(logbook_mutex); }

ReadLimits read_limits() { return {whole_limit.load(), window_limit.load()}; }

void set_read_limits(const ReadLimits& limits) {
  whole_limit.store(limits.whole);
  window_limit.store(limits.window);
}

Status append(const std::filesystem::path& log, const UndoEntries& entries, files::Io& io, size_t* written) {
  size_t lines = 0;
  if (written == nullptr) written = &lines;
  *written = 0;
  if (entries.empty()) return ok_status();
  const LogLock held = lock_log();
  return append_entries(log, entries, io, written);
}

Status append(const LogLock&, const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  if (entries.empty()) return ok_status();
  return append_entries(log, entries);
}

Status rewrite(const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  const std::string content = lines_of(entries);
  const LogLock held = lock_log();
  return replace_content(log, 0, content);
}

Status rewrite(const LogLock&, const std::filesystem::path& log, const std::vector<UndoEntry>& entries) {
  return replace_content(log, 0, lines_of(entries));
}

Status rewrite_after(const LogLock&, const std::filesystem::path& log, uint64_t kept,
                     const std::vector<UndoEntry>& entries) {
  return replace_content(log, kept, lines_of(entries));
}

std::vector<UndoEntry> read_log(const std::filesystem::path& log) {
  LogText text;
  {
    const LogLock held = lock_log();
    if (read_file(log, &text) != 0) return {};
  }
  Result<std::vector<UndoEntry>> entries = parse_log(text);
  return entries.ok() ? std::move(entries).value() : std::vector<UndoEntry>{};
}

std::vector<UndoEntry> read_log(const LogLock& held, const std::filesystem::path& log) {
  Result<std::vector<UndoEntry>> entries = load_log(held, log);
  return entries.ok() ? std::move(entries).value() : std::vector<UndoEntry>{};
}

Result<std::vector<UndoEntry>> load_log(const LogLock&, const std::filesystem::path& log) {
  Result<Loaded> loaded = load(log);
  if (!loaded.ok()) return fail(loaded.error());
  return std::move(loaded.value().entries);
}

Result<std::set<std::string>> logged_ids(const LogLock&, const std::filesystem::path& log,
                                         const std::set<std::string>& wanted) {
  LogText text;
  if (const int err = read_file(log, &text); err != 0) {
    if (err == ENOENT) return std::set<std::string>{};
    return fail(files::read_error(err));
  }
  std::set<std::string> found;
  std::string_view rest = text.bytes;
  while (!rest.empty()) {
    // A line as the writer wrote it, which nearly all are, is told by its id
    // alone; any other is read whole. A line cut short by a crash is no entry.
    std::string_view id;
    if (const size_t used = WrittenForm(rest).exact(id)) {
      if (auto it = wanted.find(std::string(id)); it != wanted.end()) found.insert(*it);
      rest.remove_prefix(used);
      continue;
    }
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    Result<UndoEntry> e = UndoEntry::from_json(line);
    if (e && wanted.contains(e->id)) found.insert(e->id);
  }
  return found;
}

Status restate(const LogLock& held, const std::filesystem::path& log, const std::vector<UndoEntry>& now) {
  if (now.empty()) return ok_status();
  std::map<std::string_view, const UndoEntry*> marks;
  for (const UndoEntry& e : now) marks[e.id] = &e;
  Result<Loaded> loaded = load(log);
  if (!loaded.ok()) return fail(loaded.error());
  for (UndoEntry& e : loaded.value().entries) {
    if (auto it = marks.find(e.id); it != marks.end()) {
      e.undone = it->second->undone;
      e.redone = it->second->redone;
    }
  }
  return rewrite_after(held, log, loaded.value().head, loaded.value().entries);
}

void stamp_run(std::vector<UndoEntry>& entries) {
  if (entries.empty()) return;
  const std::string first = entries.front().id;
  for (UndoEntry& e : entries) e.run = first;
}

void stamp_run(UndoEntries& entries) {
  if (entries.empty()) return;
  entries.set_run(entries.front().id);
}

// ---- taking actions back -----------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// The refusals of one direction, undo or redo.
struct Direction {
  bool undo;
  std::string_view not_ready;  // undo: already undone; redo: not undone
  std::string_view purged;
  std::string_view file_gone;
  std::string_view place_occupied;
};

constexpr Direction kUndo{true, "undo.already_undone", "undo.purged", "undo.file_gone", "undo.place_occupied"};
constexpr Direction kRedo{false, "redo.not_undone", "redo.purged", "redo.file_gone", "redo.place_occupied"};

// Whether the path names anything, links followed.
bool exists_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Whether the path names anything, a dangling link included.
bool exists_here(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

Status write_back(const Effects& fx, const LogLock& held, const fs::path& log, uint64_t kept,
                  const std::vector<UndoEntry>& entries) {
  return fx.rewrite ? fx.rewrite(held, log, kept, entries) : rewrite_after(held, log, kept, entries);
}

// Undo, redo and purge one at a time: the entry each works on cannot change
// under it while it lets the logbook lock go for its file work. Taken before
// the logbook lock.
std::mutex taking_back_mutex;

// Where the line of an entry lies in a logbook's text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Looks for the first line whose id is `id` in a logbook every line of which
// is exactly as the writer writes it; false when some line is not (then the
// text must be read entry by entry). Such a logbook stays the same byte for
// byte through a read and a rewrite, so changing one entry changes one line
// and every other byte can be written back as it was read.
bool find_in_written(std::string_view text, std::string_view id, std::optional<Span>* found) {
  for (size_t at = 0; at < text.size();) {
    std::string_view line_id;
    const size_t used = WrittenForm(text.substr(at)).exact(line_id);
    if (used == 0) return false;
    if (!*found && line_id == id) *found = Span{at, at + used};
    at += used;
  }
  return true;
}

// The logbook as an action read it, and the entry it works on: the line of
// it in the text, or (for a logbook not all in the written form) the
// entries and its place among them.
struct ReadLog {
  LogText text;
  std::optional<Span> line;
  std::vector<UndoEntry> entries;
  size_t at = 0;
  UndoEntry entry;
};

// Reads the logbook and finds the entry `id`; false when there is none (or
// the logbook cannot be read). The caller holds the logbook lock.
bool read_for_action(const fs::path& log, std::string_view id, ReadLog& read) {
  if (read_file(log, &read.text) != 0) return false;
  if (find_in_written(read.text.bytes, id, &read.line)) {
    return read.line && WrittenForm(std::string_view(read.text.bytes).substr(read.line->begin)).read(read.entry) > 0;
  }
  read.line.reset();
  Result<std::vector<UndoEntry>> parsed = parse_log(read.text);
  read.text.bytes = std::string();  // the entries hold it now
  if (!parsed.ok()) return false;
  read.entries = std::move(parsed).value();
  const UndoEntry* found = find_action(read.entries, id);
  if (found == nullptr) return false;
  read.at = static_cast<size_t>(found - read.entries.data());
  read.entry = *found;
  return true;
}

// Writes the entry as `now` into the logbook as it is at this moment, so the
// lines a pass appended meanwhile stay. The entry must still be as it was
// read (`was`): one changed by hand meanwhile is not overwritten. The file is
// read again only when it is no longer the one `read` was read from.
Status record(const Effects& fx, const fs::path& log, ReadLog& read, const UndoEntry& was, const UndoEntry& now) {
  const LogLock held = lock_log();
  if (unchanged_since(log, read.text.mark)) {
    if (read.line && !fx.rewrite) {
      const std::string_view text = read.text.bytes;
      std::string line;
      UndoEntryView(now).append_json(line);
      line += '\n';
      const std::string_view pieces[] = {text.substr(0, read.line->begin), line, text.substr(read.line->end)};
      return replace_content(log, read.text.head, pieces);
    }
    if (!read.line) {
      read.entries[read.at] = now;
      return write_back(fx, held, log, read.text.head, read.entries);
    }
  }
  Result<Loaded> loaded = load(log);
  if (!loaded.ok()) return fail(loaded.error());
  std::vector<UndoEntry>& all = loaded.value().entries;
  auto it = std::find_if(all.begin(), all.end(), [&](const UndoEntry& e) { return e.id == was.id; });
  if (it == all.end() || *it != was) return fail(i18n::t("refuse.no_such_action"));
  *it = now;
  return write_back(fx, held, log, loaded.value().head, all);
}

Result<std::string> walk(const fs::path& log, std::string_view id, const Direction& dir, const Effects& fx,
                         const Check& check) {
  const std::lock_guard one_at_a_time(taking_back_mutex);
  ReadLog read;
  {
    const LogLock held = lock_log();
    // A logbook that cannot be read has no such action; nothing is written then.
    if (!read_for_action(log, id, read)) return fail(i18n::t("refuse.no_such_action"));
  }
  // The logbook lock is let go for the file work: a copy between file systems
  // may take long, and passes must not wait meanwhile to append.
  const UndoEntry before = read.entry;
  if (check) {
    if (std::optional<std::string> refusal = check(before)) return fail(std::move(*refusal));
  }
  if (before.undone == dir.undo) return fail(i18n::t(dir.not_ready));
  if (before.purged) return fail(i18n::t(dir.purged));
  const fs::path source = dir.undo ? before.to : before.from;
  const fs::path target = dir.undo ? before.from : before.to;
  // An earlier move between them cut short may have hidden the file.
  moves::tidy_leftovers(source.parent_path(), *fx.disk);
  moves::tidy_leftovers(target.parent_path(), *fx.disk);
  if (!exists_followed(source)) return fail(i18n::t(dir.file_gone));
  if (exists_here(target)) return fail(i18n::t(dir.place_occupied));

  moves::Disk& disk = *fx.disk;
  // The logbook lies in the data folder, which keeps the records of moves under way.
  const fs::path in_flight = log.has_parent_path() ? log.parent_path() / moves::kInFlightDirName : fs::path();
  if (target.has_parent_path()) {
    if (MoveStatus made = moves::ensure_dir(target.parent_path(), disk); !made) return fail(sentence(made.error()));
  }
  UndoEntry after = before;
  after.undone = dir.undo;
  if (!dir.undo) after.redone = true;
  if (fx.before_move) {
    struct stat st;
    if (disk.lstat(source.c_str(), &st) == 0) {
      if (Status told = fx.before_move(after, st); !told) return fail(told.error());
    }
  }
  if (MoveStatus moved = moves::move_file(source, target, disk, in_flight); !moved) {
    return fail(sentence(moved.error()));
  }
  if (Status written = record(fx, log, read, before, after); !written.ok()) {
    // The logbook still tells of the file at `source`: make that true again.
    if (moves::move_file(target, source, disk, in_flight).ok()) return fail(written.error());
    // The file stays at `target`: one more try to make the logbook say so.
    if (record(fx, log, read, before, after).ok()) return target.string();
    return fail(target.string() + ": " + written.error());
  }
  return target.string();
}

// The folder with every link resolved and "." and ".." taken out; the parts
// that do not exist yet are kept as written.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return r.lexically_normal();
}

// Where an entry's staged file lies below the staging folder: the folders
// from the staging folder down to the file's (links resolved) and its name.
// Staged files always sit in a day folder, so a `to` naming anything else --
// a path elsewhere, one that leaves through ".." or a link, a relative one,
// the staging folder or a day folder itself -- gives none: a hand-edited or
// damaged line can never reach outside.
struct StagedFile {
  fs::path below;  // relative to the resolved staging folder, at least one folder
  fs::path name;
};

std::optional<StagedFile> staged_file(const std::string& to, const fs::path& staging) {
  const fs::path p(to);
  const fs::path name = p.filename();
  if (!p.is_absolute() || name.empty() || name == "." || name == "..") return std::nullopt;
  const std::optional<fs::path> folder = resolved(p.parent_path());
  if (!folder) return std::nullopt;
  fs::path below;
  for (const fs::path& part : folder->lexically_relative(staging)) {
    if (part.empty()) continue;  // a trailing separator
    if (part == "." || part == "..") return std::nullopt;
    below /= part;
  }
  if (below.empty()) return std::nullopt;
  return StagedFile{std::move(below), name};
}

// Removes the staged file through folders opened one by one from the staging
// folder without following links, so a folder swapped for a link after the
// check cannot lead the removal elsewhere; a link at the name itself is
// removed as the link, and a folder is refused (EISDIR). A disk other than
// the real one gets the removal by the opened folder's name under /proc, so
// tests can still make it fail. Returns 0 or the error number.
int remove_staged(const fs::path& staging, const StagedFile& file, moves::Disk& disk) {
  files::Fd at(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!at.open()) return errno;
  for (const fs::path& part : file.below) {
    files::Fd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.open()) return errno;
    at = std::move(next);
  }
  if (&disk == &moves::real_disk()) return ::unlinkat(at.get(), file.name.c_str(), 0) == 0 ? 0 : errno;
  const std::string path = "/proc/self/fd/" + std::to_string(at.get()) + "/" + file.name.native();
  return disk.unlink(path.c_str());
}

bool purgeable(const UndoEntry& e) { return e.kind == "staged" && !e.undone && !e.purged; }

}  // namespace

fs::path staging_folder(const fs::path& log) { return log.parent_path() / kStagingDirName; }

namespace {

// The staging folder as purge and the list judge it: the data folder with its
// links resolved, and "staging" in it as it is. A staging folder that is
// itself a link leads out of the data folder, so it is refused (ELOOP).
Result<fs::path> real_staging(const fs::path& log) {
  const fs::path data = log.parent_path().empty() ? fs::path(".") : log.parent_path();
  const std::optional<fs::path> folder = resolved(data);
  if (!folder) return os_failure(ENOENT);
  fs::path staging = *folder / kStagingDirName;
  struct stat st;
  if (::lstat(staging.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return os_failure(ELOOP);
  return staging;
}

}  // namespace

const UndoEntry* find_action(const std::vector<UndoEntry>& entries, std::string_view id) {
  for (const UndoEntry& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

Result<std::string> undo_entry(const fs::path& log, std::string_view id, const Effects& fx, const Check& check) {
  return walk(log, id, kUndo, fx, check);
}

Result<std::string> redo_entry(const fs::path& log, std::string_view id, const Effects& fx, const Check& check) {
  return walk(log, id, kRedo, fx, check);
}

Result<uint64_t> purge(const fs::path& log, const std::vector<std::string>& ids, const Effects& fx) {
  if (ids.empty()) return uint64_t{0};
  const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  const Result<fs::path> staging = real_staging(log);
  if (!staging.ok()) return fail(staging.error());

  const std::lock_guard one_at_a_time(taking_back_mutex);
  const LogLock held = lock_log();
  Result<Loaded> loaded = load(log);
  if (!loaded.ok()) return fail(loaded.error());
  std::vector<UndoEntry>& entries = loaded.value().entries;

  uint64_t marked = 0;
  for (UndoEntry& e : entries) {
    if (!wanted.contains(e.id) || !purgeable(e)) continue;
    const std::optional<StagedFile> file = staged_file(e.to, staging.value());
    if (!file) continue;
    struct stat st;
    if (::lstat(e.to.c_str(), &st) == 0) {
      if (const int err = remove_staged(staging.value(), *file, *fx.disk); err != 0) return os_failure(err);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // Whether the file is there is unknown: never mark it gone on a guess.
      return os_failure(errno);
    }
    e.purged = true;
    ++marked;
  }
  if (marked == 0) return marked;
  if (Status written = write_back(fx, held, log, loaded.value().head, entries); !written.ok()) {
    return fail(written.error());
  }
  return marked;
}

std::vector<UndoEntry> list_staging(const fs::path& log) {
  const Result<fs::path> staging = real_staging(log);
  std::vector<UndoEntry> held;
  if (!staging.ok()) return held;
  for (UndoEntry& e : read_log(log)) {
    if (purgeable(e) && staged_file(e.to, staging.value()) && exists_here(e.to)) held.push_back(std::move(e));
  }
  return held;
}

std::string sentence(const MoveError& error) { return error.reason.sentence(); }

}  // namespace drawlyne::undo
