/*
 * Reads the first pages of a PDF by spawning the helper program, with the open file (or a socket
 * fed with bytes in memory) as its standard input and a pipe as its standard output, then turns
 * its exit status and tagged answer into a Read. read_first_pages shares one run among concurrent
 * callers for the same file through the in_flight map of shared futures, keyed by device and
 * inode. The rest folds text and words to one comparable form, splits the text into searchable
 * lines, and lets matched_word try each configured word against them, optionally also requiring a
 * line that looks like money.
 */
#include "app/src/pdftext.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "app/pdfhelper/protocol.h"
#include "app/src/child.h"
#include "app/src/files.h"
#include "rules/unicode.h"

extern char** environ;

namespace drawlyne::pdftext {

namespace {

namespace proto = protocol;

// Two pages of text beyond this are no ordinary document; the helper is
// stopped rather than letting one file fill the application's memory.
constexpr size_t kMaxTextBytes = 16u << 20;

// ---- the helper process ---------------------------------------------------

using files::Fd;

// posix_spawn's dup2 onto the same number would leave close-on-exec set, so
// the descriptors handed to the child are kept clear of 0, 1 and 2.
bool above_std(Fd& fd) {
  // A descriptor already at 3 or above is left alone; a lower one is replaced by a close-on-exec
  // duplicate at the lowest free number from 3 upward.
  if (fd.get() > 2) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// Keeps the existing status flags and adds O_NONBLOCK, so reads and writes in the poll loop return
// EAGAIN instead of waiting.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void warn_once(const std::string& helper, int err) {
  // The exchange lets only the first failing spawn in the process print, even when several threads
  // fail at once; later failures still give Unreadable but stay silent.
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fprintf(stderr, "drawlyne: cannot start the PDF text helper %s: %s\n", helper.c_str(), std::strerror(err));
}

// The first letter or digit ends the scan, so text made only of punctuation, symbols or spaces
// gives false.
bool has_alphanumeric(std::string_view text) {
  for (char32_t c : unicode::code_points(text)) {
    if (unicode::is_alphanumeric(c)) return true;
  }
  return false;
}

Read decode_answer(int status, const std::string& out) {
  // Any answer counts only from a helper that exited normally with status 0 and wrote at least one
  // byte. A negative status, death by a signal (a crash or the CPU limit), a non-zero exit or
  // empty output all give Unreadable. The first byte is the protocol tag.
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return Read::of(ReadKind::Unreadable);
  switch (out[0]) {
    case proto::kText: {
      // The helper knows no Unicode properties, so "no letter or digit" is decided here.
      std::string text = out.substr(1);
      if (!has_alphanumeric(text)) return Read::of(ReadKind::NoText);
      return Read::of_text(std::move(text));
    }
    case proto::kNoText: return Read::of(ReadKind::NoText);
    case proto::kLocked: return Read::of(ReadKind::Locked);
    case proto::kTooBig: return Read::of(ReadKind::TooBig);
    default: return Read::of(ReadKind::Unreadable);
  }
}

// ---- files whose extraction is running --------------------------------------

struct FileKey {
  // Device and inode name the file itself, so two paths that reach the same file share one running
  // extraction.
  dev_t dev;
  ino_t ino;
  // The defaulted comparison gives the ordering std::map needs.
  auto operator<=>(const FileKey&) const = default;
};

std::mutex in_flight_lock;  // guards in_flight
// Holds one entry per file whose helper is running; the shared_future lets any number of later
// callers wait for the same result. Entries are added and removed only under in_flight_lock.
std::map<FileKey, std::shared_future<Read>> in_flight;

// Opens the file for the helper; a FIFO or device under a .pdf name is
// refused rather than waited on.
std::optional<Read> open_regular(const std::string& path, Fd& fd) {
  // O_NONBLOCK keeps open from hanging on a FIFO with no writer. The size is checked again on the
  // descriptor, because that descriptor is what the helper reads. An empty optional means success,
  // with `fd` open.
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Read::of(ReadKind::Unreadable);
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes) return Read::of(ReadKind::TooBig);
  return std::nullopt;
}

// ---- folding and searching --------------------------------------------------

bool is_rtl(char32_t c) {
  // These are the Hebrew-to-Arabic-Extended blocks and the Hebrew and Arabic presentation forms; a
  // folded line holding any of them is also searched reversed.
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool has_rtl(std::u32string_view s) { return std::any_of(s.begin(), s.end(), is_rtl); }

// Only ASCII digits are tested, which is enough on folded lines because fold_char has already
// turned Arabic-Indic digits into ASCII ones.
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The prefixes are given as code points in folded form; word_in_line lets one of them stand
// directly before an Arabic word.
const std::array<std::u32string_view, 9> kArabicPrefixes = {
    U"\u0627\u0644", U"\u0648", U"\u0628", U"\u0641", U"\u0643",
    U"\u0644",       U"\u0648\u0627\u0644", U"\u0628\u0627\u0644", U"\u0644\u0644",
};

// Folds each literal the same way as the text, so "USD" or "Total" in a document meets the entries
// written here in lower case.
std::vector<std::u32string> fold_all(std::initializer_list<const char*> texts) {
  std::vector<std::u32string> out;
  for (const char* t : texts) out.push_back(fold(t));
  return out;
}

const std::vector<std::u32string>& currency_tokens() {
  // Built on first use and then kept for the life of the process.
  static const std::vector<std::u32string> tokens = fold_all({
      "$", "€", "£", "¥", "₹", "usd", "eur", "gbp", "aed", "sar", "qar", "kwd", "bhd", "omr", "egp", "mad",
      "cad", "aud", "chf", "inr", "pkr", "\u062F.\u0627", "\u0631.\u0633", "\u062F\u0631\u0647\u0645",
  });
  return tokens;
}

const std::vector<std::u32string>& total_words() {
  // Folding drops accents as combining marks after NFD, so "à payer" in a document folds to "a
  // payer" and meets its entry here.
  static const std::vector<std::u32string> words = fold_all({
      "total", "amount", "balance", "subtotal", "importe", "saldo", "a pagar", "montant", "solde", "a payer",
      "ttc", "المبلغ", "الرصيد", "الاجمالي", "المجموع", "المستحق",
  });
  return words;
}

// This is a plain substring test with no word boundaries.
bool contains_any(std::u32string_view line, const std::vector<std::u32string>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const std::u32string& n) { return line.find(n) != std::u32string_view::npos; });
}

// A digit, "." or ",", exactly two digits, then the end or a non-digit.
bool has_two_decimal_amount(std::u32string_view line) {
  // The bound i + 3 < size keeps all four characters in range. For example, "total 12.50" matches
  // at '2', '.', '5', '0' followed by the end, while "1.234" fails because a third digit follows.
  for (size_t i = 0; i + 3 < line.size(); ++i) {
    if (is_ascii_digit(line[i]) && (line[i + 1] == U'.' || line[i + 1] == U',') && is_ascii_digit(line[i + 2]) &&
        is_ascii_digit(line[i + 3]) && (i + 4 == line.size() || !is_ascii_digit(line[i + 4]))) {
      return true;
    }
  }
  return false;
}

bool line_looks_like_money(std::u32string_view line) {
  // Either a currency token together with a two-decimal amount ("eur 12,50"), or a total word
  // together with any digit ("total 3"); the two parts need not sit next to each other.
  if (contains_any(line, currency_tokens()) && has_two_decimal_amount(line)) return true;
  return contains_any(line, total_words()) && std::any_of(line.begin(), line.end(), is_ascii_digit);
}

// Walks the word against the line from `s`; the end position on success.
std::optional<size_t> match_at(std::u32string_view w, std::u32string_view h, size_t s) {
  size_t j = s;
  for (size_t k = 0; k < w.size(); ++k) {
    if (w[k] == U' ') {
      if (j >= h.size() || !unicode::is_white_space(h[j])) return std::nullopt;
      while (j < h.size() && unicode::is_white_space(h[j])) ++j;
      continue;
    }
    // Only one ASCII space is tolerated, and only between two non-space characters of the word.
    if (k > 0 && w[k - 1] != U' ' && j < h.size() && h[j] == U' ') ++j;
    if (j >= h.size() || h[j] != w[k]) return std::nullopt;
    ++j;
  }
  // Returns the index just past the last matched character, for the trailing boundary check.
  return j;
}

bool arabic_prefix_before(std::u32string_view h, size_t s) {
  // Each prefix is tried in turn. If a short prefix ends at `s` but is itself preceded by a
  // letter, a longer prefix that ends there can still qualify, as long as it starts the line or
  // follows a non-alphanumeric character.
  for (std::u32string_view p : kArabicPrefixes) {
    if (s < p.size() || h.substr(s - p.size(), p.size()) != p) continue;
    size_t start = s - p.size();
    if (start == 0 || !unicode::is_alphanumeric(h[start - 1])) return true;
  }
  return false;
}

}  // namespace

std::string_view kind_name(ReadKind kind) {
  switch (kind) {
    case ReadKind::Text: return "text";
    case ReadKind::NoText: return "no text";
    case ReadKind::Locked: return "locked";
    case ReadKind::TooBig: return "too big";
    case ReadKind::Unreadable: return "unreadable";
  }
  // This covers values outside the listed enumerators.
  return "unreadable";
}

std::string helper_path() {
  // A set, non-empty environment variable wins. Next comes an executable helper beside the running
  // program, found through /proc/self/exe. Otherwise the build-time path is used, or else the bare
  // name.
  const char* env = std::getenv(proto::kHelperEnv);
  if (env != nullptr && *env != '\0') return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path beside = self.parent_path() / proto::kHelperName;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
#ifdef DRAWLYNE_PDFTEXT_HELPER_PATH
  return DRAWLYNE_PDFTEXT_HELPER_PATH;
#else
  return proto::kHelperName;
#endif
}

namespace {

// Runs the helper with `input` as its standard input, or, when that is -1,
// with `bytes` streamed to it; its answer counts only when it arrives before
// `deadline`.
Read run_helper(int input, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  // The path is resolved on every run, so a changed variable or a newly placed helper applies to
  // the next file.
  const std::string helper = helper_path();
  Fd to_child, child_in;
  // For a file, the helper gets a duplicate of the caller's descriptor, so the caller keeps its
  // own. For bytes, one end of a socket pair becomes the helper's standard input and the other end
  // is written in the loop.
  if (input >= 0) {
    child_in.reset(::fcntl(input, F_DUPFD_CLOEXEC, 3));
    if (!child_in.open()) return Read::of(ReadKind::Unreadable);
  } else {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return Read::of(ReadKind::Unreadable);
    to_child.reset(sv[0]);
    child_in.reset(sv[1]);
  }
  int pp[2];
  if (::pipe2(pp, O_CLOEXEC) != 0) return Read::of(ReadKind::Unreadable);
  Fd from_child(pp[0]), child_out(pp[1]);
  if (!above_std(child_in) || !above_std(child_out)) return Read::of(ReadKind::Unreadable);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
  // The helper's standard error goes to /dev/null, so its messages do not mix into the
  // application's output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors that other parts of the process opened without close-on-exec
  // (streams, toolkit libraries) stay out of the helper: a pipe end held there
  // would keep its reader from seeing the end for as long as the helper runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The calling thread may block or ignore signals; the helper must still
  // die of a crash or of its CPU limit.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The helper gets its own path as argv[0] and no arguments.
  char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, helper.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the child's ends must close right after the spawn: while the parent
  // held the pipe's write end, its read would never see end of file.
  child_in.reset();
  child_out.reset();
  if (err != 0) {
    warn_once(helper, err);
    return Read::of(ReadKind::Unreadable);
  }
  Child child(pid);
  set_nonblocking(from_child.get());

  std::string out;
  size_t sent = 0;
  bool too_much = false;
  if (to_child.open()) set_nonblocking(to_child.get());
  // With nothing to send, whether a file run or empty bytes, the write end closes at once and the
  // helper sees end of input; for a file run it was never open.
  if (bytes.empty()) to_child.reset();
  // The loop ends once the helper is reaped and its output has reached end of file, or when the
  // deadline or the size cap stops it. Each pass polls only the descriptors still open.
  while (!child.collected() || from_child.open()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || too_much) break;
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int in_at = -1, out_at = -1, pid_at = -1;
    if (to_child.open()) { in_at = static_cast<int>(n); fds[n++] = {to_child.get(), POLLOUT, 0}; }
    if (from_child.open()) { out_at = static_cast<int>(n); fds[n++] = {from_child.get(), POLLIN, 0}; }
    if (!child.collected() && child.pidfd() >= 0) { pid_at = static_cast<int>(n); fds[n++] = {child.pidfd(), POLLIN, 0}; }
    // Without a pidfd (older kernels) the exit is polled for in short steps.
    int timeout = static_cast<int>(left.count());
    // For example, with 2400 ms left and no pidfd the timeout becomes 5 ms, so the exit check
    // below runs often.
    if (!child.collected() && child.pidfd() < 0) timeout = std::min(timeout, 5);
    int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) break;
    // With a pidfd, an empty or interrupted poll holds no event and the pass starts over. Without
    // one, the pass falls through so that try_collect still runs.
    if (ready <= 0 && child.pidfd() >= 0) continue;

    if (in_at >= 0 && fds[in_at].revents != 0) {
      // MSG_NOSIGNAL: a helper that died while we write must not take the
      // application down with SIGPIPE; its exit status says what happened.
      ssize_t w = ::send(to_child.get(), bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 1 << 20),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
      // Each send offers at most 1 MiB. The end is closed after the last byte, which gives the
      // helper end of input, or on an error other than EAGAIN or EINTR.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == bytes.size()) to_child.reset();
    }
    if (out_at >= 0 && fds[out_at].revents != 0) {
      const size_t had = out.size();
      // The buffer grows by 64 KiB and is cut back to what arrived, so a failed read adds nothing;
      // errno is saved before the resize.
      out.resize(had + (1 << 16));
      ssize_t r = ::read(from_child.get(), out.data() + had, out.size() - had);
      const int read_err = errno;
      out.resize(had + static_cast<size_t>(std::max<ssize_t>(r, 0)));
      // One byte beyond kMaxTextBytes is allowed for the tag. The tag plus exactly 16 MiB is still
      // accepted; anything more ends the loop and gives TooBig.
      too_much = out.size() > kMaxTextBytes + 1;
      if (r == 0 || (r < 0 && read_err != EAGAIN && read_err != EINTR)) {
        from_child.reset();
      }
    }
    // With a pidfd, the helper is reaped only once the pidfd signals. Without one, reaping is
    // tried on every pass until it succeeds.
    if (pid_at >= 0 ? fds[pid_at].revents != 0 : !child.collected()) child.try_collect();
  }
  // Not done in time (or too much text): the helper, if still running, is
  // killed as `child` goes.
  if (!child.collected() || from_child.open()) return Read::of(ReadKind::TooBig);
  // The answer is decoded only after both the exit and end of file, so `out` is complete.
  return decode_answer(child.status(), out);
}

}  // namespace

Read extract_isolated(std::string_view bytes, std::chrono::milliseconds wait) {
  // The bytes go through a socket pair (input -1), and the deadline counts from this call.
  return run_helper(-1, bytes, std::chrono::steady_clock::now() + wait);
}

Read read_first_pages(const std::string& path) {
  struct stat st {};
  // stat follows links and refuses oversize files before any helper or map entry exists.
  if (::stat(path.c_str(), &st) != 0) return Read::of(ReadKind::Unreadable);
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes) return Read::of(ReadKind::TooBig);
  // All waits are measured from `started`, so a caller that waits on another's run also waits no
  // more than kWait in total.
  const auto started = std::chrono::steady_clock::now();
  const FileKey key{st.st_dev, st.st_ino};

  std::promise<Read> promise;
  {
    std::unique_lock lock(in_flight_lock);
    auto it = in_flight.find(key);
    // The lock is dropped before waiting, so the running caller can later take it to erase its
    // entry. A waiter that times out gets TooBig while the run goes on.
    if (it != in_flight.end()) {
      std::shared_future<Read> running = it->second;
      lock.unlock();
      if (running.wait_until(started + kWait) != std::future_status::ready) return Read::of(ReadKind::TooBig);
      return running.get();
    }
    // The future is published under the lock before any work starts, which is what lets concurrent
    // callers find it; the run itself happens outside the lock.
    in_flight.emplace(key, promise.get_future().share());
  }

  Read outcome = Read::of(ReadKind::Unreadable);
  // A std::exception from opening or running becomes Unreadable, so the promise still gets a value
  // and waiters are released.
  try {
    Fd file;
    if (std::optional<Read> failed = open_regular(path, file)) {
      outcome = std::move(*failed);
    } else {
      outcome = run_helper(file.get(), {}, started + kWait);
    }
  } catch (const std::exception&) {
    outcome = Read::of(ReadKind::Unreadable);
  }
  // The value is set before the entry is erased, so a caller arriving between the two gets this
  // same result at once.
  promise.set_value(outcome);
  std::lock_guard lock(in_flight_lock);
  in_flight.erase(key);
  return outcome;
}

std::optional<char32_t> fold_char(char32_t c) {
  // An empty result means the character is dropped. For example, 0x0663 gives '0' + 3, which is
  // '3', and 'A' gives 'a'.
  if (c == 0x0640 || unicode::is_combining_mark(c)) return std::nullopt;
  if (c == 0x00A0 || c == 0x2009 || c == 0x202F) return U' ';
  if (c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0671) return 0x0627;
  if (c == 0x0649) return 0x064A;
  if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);
  if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);
  return unicode::lower_first(c);
}

std::u32string fold(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // ASCII is its own normal form; most lines of most PDFs are ASCII.
  if (unicode::is_ascii(text)) {
    for (char c : text) out.push_back(unicode::lower_first(static_cast<char32_t>(c)));
    return out;
  }
  for (char32_t c : unicode::nfkc_then_nfd(text)) {
    if (auto f = fold_char(c)) out.push_back(*f);
  }
  return out;
}

std::vector<std::u32string> search_lines(std::string_view text) {
  std::vector<std::u32string> lines;
  size_t start = 0;
  // Splits on '\n' and removes one '\r' before it, so CRLF text gives the same lines. Lines that
  // fold to nothing or to white space only are dropped.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::u32string folded = fold(piece);
    if (std::all_of(folded.begin(), folded.end(), unicode::is_white_space)) continue;
    // The reversed copy is pushed before the line as extracted, so a Hebrew or Arabic line yields
    // two entries.
    if (has_rtl(folded)) lines.emplace_back(folded.rbegin(), folded.rend());
    lines.push_back(std::move(folded));
  }
  return lines;
}

// Tries every start position and accepts only a whole match: "bill" fails in "billing" at the end
// check and in "rebill" at the start check, but passes in "bill:". An empty line never matches.
bool word_in_line(std::u32string_view w, std::u32string_view h) {
  if (w.empty()) return false;
  const bool rtl = has_rtl(w);
  for (size_t s = 0; s < h.size(); ++s) {
    std::optional<size_t> end = match_at(w, h, s);
    if (!end) continue;
    size_t j = *end;
    // For an Arabic word, 0x0647 may follow without breaking the match.
    if (j < h.size() && unicode::is_alphanumeric(h[j]) && !(rtl && h[j] == 0x0647)) continue;
    if (s > 0 && unicode::is_alphanumeric(h[s - 1]) && !(rtl && arabic_prefix_before(h, s))) continue;
    return true;
  }
  return false;
}

bool looks_like_money(const std::vector<std::u32string>& lines) {
  // The test spans all lines, not only the line where the word was found.
  return std::any_of(lines.begin(), lines.end(), [](const std::u32string& l) { return line_looks_like_money(l); });
}

// Words are tried in the given order, each against every line, so the first listed word that
// occurs anywhere wins, not the earliest one in the text. A word that trims and folds to nothing
// is skipped. With `money` set, the first hit decides, and the answer is no match when no line
// looks like money. A failed read comes back as Failed with its kind.
Match matched_word(const std::string& path, const std::vector<std::string>& words, bool money) {
  Read read = read_first_pages(path);
  if (read.kind != ReadKind::Text) return Match::failed(std::move(read));
  const std::vector<std::u32string> lines = search_lines(read.text);
  for (const std::string& word : words) {
    const std::u32string folded = fold(unicode::trim(word));
    if (folded.empty()) continue;
    for (const std::u32string& line : lines) {
      if (!word_in_line(folded, line)) continue;
      if (money && !looks_like_money(lines)) return Match::no_match();
      return Match::found(word);
    }
  }
  return Match::no_match();
}

std::vector<std::string> default_words() {
  // Words are stored unfolded; matched_word folds each one when it is used and reports it as
  // given, so Found carries "reçu" even when the text read "RECU".
  return {"invoice", "receipt", "statement", "bill", "factura", "recibo", "extracto",
          "facture", "reçu",    "relevé",    "quittance", "فاتورة", "إيصال", "كشف حساب"};
}

}  // namespace drawlyne::pdftext
