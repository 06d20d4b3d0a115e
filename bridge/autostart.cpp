/*
 * Manages this program's autostart desktop entry: where it lives, what state it is in, and writing
 * or removing it. `read_entry` reads the file under a size cap and keeps the unescaped values of
 * the [Desktop Entry] group, and `status_at`, `enable_at` and `disable_at` each start from that
 * read. An entry counts as written here only when the owner key reads "true"; enable and disable
 * leave any other entry alone, and enable will not switch back on an entry the user turned off.
 * Writes go to a synced temporary file that is then renamed over an existing entry or hard-linked
 * into place for a new one.
 */
#include "bridge/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>

#include "app/src/context.h"
#include "desktop_entry_texts.h"

namespace drawlyne::autostart {
namespace {

namespace fs = std::filesystem;

// Compared against "true" exactly, after trimming and unescaping; a missing key or any other value
// makes the entry another program's.
constexpr std::string_view kOwnerKey = "X-Drawlyne-Autostart";

struct Read {
  int err = 0;  // 0, or why the file could not be read (ENOENT: there is none; see `read_error`)
  std::map<std::string, std::string, std::less<>> keys;  // of [Desktop Entry], unescaped
};

// Both ends are stripped of spaces, tabs and carriage returns, so a line ending in "\r\n" reads
// like one ending in "\n"; a line of only those characters becomes empty.
std::string_view trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The escapes of a desktop entry's string values.
std::string unescape_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    // Only s, n, t and r are translated; any other escaped character stands for itself, so "a\sb"
    // gives "a b" and "a\\b" gives "a\b".
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Why an entry was not read, besides the system's error numbers: it is no
// regular file (a folder, pipe, device or socket), or larger than any entry.
constexpr int kNotRegular = -1;
// Negative, so they can never equal an errno value, which is always positive.
constexpr int kTooLarge = -2;

// A desktop entry is a few short lines; anything near this size is no entry.
constexpr size_t kMaxEntryBytes = 64 << 10;

std::string read_error(int err) {
  if (err == kNotRegular) return "not a regular file";
  if (err == kTooLarge) return "larger than an autostart entry may be";
  return os_error(err);
}

// Read as the application library reads files that others can put in its
// way (this library is built without it): opened without blocking, only a
// regular file, never past the cap.
int read_capped(const fs::path& entry, std::string* text) {
  // O_NONBLOCK keeps the open from hanging when a FIFO stands at the path; the fstat check below
  // then rejects it.
  int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = kNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > kMaxEntryBytes) {
    err = kTooLarge;
  }
  char buf[4096];
  while (err == 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    // Zero means end of file; a negative count has already set `err`.
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > kMaxEntryBytes) err = kTooLarge;
  }
  ::close(fd);
  return err;
}

Read read_entry(const fs::path& entry) {
  Read r;
  std::string text;
  r.err = read_capped(entry, &text);
  if (r.err != 0) return r;
  bool in_group = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    // A last line without a line feed still counts, as `nl` then stops at the end of the text.
    std::string_view line = trim(std::string_view(text).substr(at, nl - at));
    at = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header ends the [Desktop Entry] group, so keys of later groups are
      // skipped.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    std::string key(trim(line.substr(0, eq)));
    // The first value of a key wins and later duplicates are ignored; localized keys such as
    // "Name[de]" are separate keys.
    if (!r.keys.contains(key)) r.keys[key] = unescape_value(trim(line.substr(eq + 1)));
  }
  return r;
}

bool is_true(const Read& r, std::string_view key) {
  auto it = r.keys.find(key);
  return it != r.keys.end() && it->second == "true";
}
bool is_false(const Read& r, std::string_view key) {
  auto it = r.keys.find(key);
  return it != r.keys.end() && it->second == "false";
}

// A program with a slash is checked as given, relative paths from the current folder; a bare name
// is looked up in each PATH entry.
bool runnable(const std::string& program, std::string_view path_var) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  size_t at = 0;
  // `<=` makes an empty entry after a trailing colon count too, and an empty PATH checks only the
  // current folder.
  while (at <= path_var.size()) {
    size_t colon = path_var.find(':', at);
    if (colon == std::string_view::npos) colon = path_var.size();
    std::string dir(path_var.substr(at, colon - at));
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

// An argument of an Exec line: always quoted, with the characters that the
// quoting reserves escaped, then escaped again as a string value.
std::string quote_argument(std::string_view arg) {
  // Each character the quoting reserves gets a backslash, then every backslash is doubled and
  // every "%" doubled so it is not read as a field code: `a$b` becomes `"a\\$b"`.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

void sync_folder(const fs::path& folder) {
  // The folder is synced so that the rename, link or unlink made in it is on disk; failure here is
  // ignored.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

std::string not_ours(const fs::path& entry) {
  return "an autostart entry of another program stands at " + entry.string() + "; it is left as it is";
}

}  // namespace

Result<fs::path> entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // XDG_CONFIG_HOME counts only when absolute; relative or empty falls back to HOME/.config.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return fail("neither XDG_CONFIG_HOME nor HOME is set, so there is no autostart folder");
  }
  return base / "autostart" / (std::string(context::kBundleId) + ".desktop");
}

Result<fs::path> this_program() {
  std::error_code ec;
  // Reads the /proc link, so this fails where /proc is not mounted.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec.value()));
  return p;
}

std::string exec_program(std::string_view exec) {
  size_t i = exec.find_first_not_of(' ');
  if (i == std::string_view::npos) return {};
  bool quoted = exec[i] == '"';
  std::string out;
  // Works on the already unescaped value: `"a\$b"` yields `a$b`, undoing `quote_argument`. An
  // unquoted word ends at a space, a quoted one at its closing quote or the end.
  for (i += quoted; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted ? c == '"' : c == ' ') break;
    if (quoted && c == '\\' && i + 1 < exec.size()) c = exec[++i];
    else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    out += c;
  }
  return out;
}

Code status_at(const fs::path& entry, std::string_view path_var) {
  Read r = read_entry(entry);
  // ENOTDIR arises when a part of the path is a file; like a missing entry it means none is
  // installed.
  if (r.err == ENOENT || r.err == ENOTDIR) return kNone;
  if (r.err != 0) return kUnreadable;
  // Switched off is decided before the program check, so a switched-off entry with a missing
  // program still reports kSwitchedOff.
  if (is_true(r, "Hidden") || is_false(r, "X-GNOME-Autostart-enabled")) return kSwitchedOff;
  auto exec = r.keys.find("Exec");
  if (exec == r.keys.end() || !runnable(exec_program(exec->second), path_var)) return kProgramGone;
  if (auto tryexec = r.keys.find("TryExec"); tryexec != r.keys.end() && !runnable(tryexec->second, path_var)) {
    return kProgramGone;
  }
  return kEnabled;
}

Result<std::string> entry_text(const fs::path& program) {
  std::string p = program.string();
  // A line break would end the Exec line and start a new key in the entry.
  if (p.find_first_of("\n\r") != std::string::npos) {
    return fail("the program's path " + p + " cannot be written into an autostart entry");
  }
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(context::kProductName) + "\n";
  // The same words in every language as the .desktop file, so the session's
  // startup list names the program the way its menus do.
  auto localized = [&](std::string_view key, std::span<const desktop_entry::Localized> texts) {
    for (const auto& [locale, value] : texts) {
      text.append(key);
      if (!locale.empty()) text.append("[").append(locale).append("]");
      text.append("=").append(value).append("\n");
    }
  };
  localized("GenericName", desktop_entry::kGenericName);
  localized("Comment", desktop_entry::kComment);
  text += "Exec=" + quote_argument(p) + "\n";
  text += "Icon=" + std::string(context::kBundleId) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  // Written last; this is the mark that lets later enable and disable calls recognise the entry as
  // theirs.
  text += std::string(kOwnerKey) + "=true\n";
  return text;
}

Status enable_at(const fs::path& entry, const fs::path& program) {
  Read old = read_entry(entry);
  bool exists = old.err == 0;
  // Unlike `status_at`, ENOTDIR is reported as a failure here, since no entry could be created at
  // that path.
  if (old.err != 0 && old.err != ENOENT) return fail(entry.string() + ": " + read_error(old.err));
  if (exists && !is_true(old, kOwnerKey)) return fail(not_ours(entry));
  if (exists && (is_true(old, "Hidden") || is_false(old, "X-GNOME-Autostart-enabled"))) {
    return fail("the autostart entry at " + entry.string() +
                " was switched off in the session's startup settings; switch it on there");
  }
  auto text = entry_text(program);
  if (!text) return fail(text.error());

  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return fail(entry.parent_path().string() + ": " + os_error(ec.value()));
  static std::atomic<unsigned> counter{0};
  // Process id plus a per-process counter keep the name unique between concurrent calls; O_EXCL
  // and O_NOFOLLOW make open fail rather than reuse or follow anything already at that name.
  fs::path temp = entry.parent_path() /
                  ("." + entry.filename().string() + "." + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1)));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(temp.string() + ": " + os_error(errno));
  int err = 0;
  std::string_view left = *text;
  while (err == 0 && !left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    // Partial writes continue from where they stopped; EINTR retries.
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) left.remove_prefix(static_cast<size_t>(n));
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // A new entry is linked into place, so one that appeared meanwhile is never replaced.
  if (err == 0 && exists && ::rename(temp.c_str(), entry.c_str()) != 0) err = errno;
  // link fails with EEXIST when a file appeared since the read, which is reported below as another
  // program's entry.
  if (err == 0 && !exists && ::link(temp.c_str(), entry.c_str()) != 0) err = errno;
  // After a link the temporary name is a second link to the entry, and after any failure it is
  // leftover; after a successful rename it no longer exists.
  if (!exists || err != 0) ::unlink(temp.c_str());
  if (err == EEXIST) return fail(not_ours(entry));
  if (err != 0) return fail(entry.string() + ": " + os_error(err));
  sync_folder(entry.parent_path());
  return ok_status();
}

Status disable_at(const fs::path& entry) {
  Read old = read_entry(entry);
  // Nothing there counts as already disabled.
  if (old.err == ENOENT || old.err == ENOTDIR) return ok_status();
  if (old.err != 0) return fail(entry.string() + ": " + read_error(old.err));
  if (!is_true(old, kOwnerKey)) return fail(not_ours(entry));
  // ENOENT means the entry vanished after the read, which still leaves it disabled.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return fail(entry.string() + ": " + os_error(errno));
  sync_folder(entry.parent_path());
  return ok_status();
}

}  // namespace drawlyne::autostart
