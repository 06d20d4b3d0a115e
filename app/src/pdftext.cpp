#include "app/src/pdftext.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "app/pdfhelper/protocol.h"
#include "app/src/files.h"
#include "app/src/pdfhelpers.h"
#include "rules/unicode.h"

namespace drawlyne::pdftext {

namespace {

namespace proto = protocol;
using files::Fd;

// ---- files whose extraction is running --------------------------------------

struct FileKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileKey&) const = default;
};

std::mutex in_flight_lock;  // guards in_flight
std::map<FileKey, std::shared_future<Read>> in_flight;

// Opens the file for the helper; a FIFO or device under a .pdf name is
// refused rather than waited on.
std::optional<Read> open_regular(const std::string& path, Fd& fd) {
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Read::of(ReadKind::Unreadable);
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes) return Read::of(ReadKind::TooBig);
  return std::nullopt;
}

// ---- folding and searching --------------------------------------------------

bool is_rtl(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool has_rtl(std::u32string_view s) { return std::any_of(s.begin(), s.end(), is_rtl); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

const std::array<std::u32string_view, 9> kArabicPrefixes = {
    U"\u0627\u0644", U"\u0648", U"\u0628", U"\u0641", U"\u0643",
    U"\u0644",       U"\u0648\u0627\u0644", U"\u0628\u0627\u0644", U"\u0644\u0644",
};

std::vector<std::u32string> fold_all(std::initializer_list<const char*> texts) {
  std::vector<std::u32string> out;
  for (const char* t : texts) out.push_back(fold(t));
  return out;
}

const std::vector<std::u32string>& currency_tokens() {
  static const std::vector<std::u32string> tokens = fold_all({
      "$", "€", "£", "¥", "₹", "usd", "eur", "gbp", "aed", "sar", "qar", "kwd", "bhd", "omr", "egp", "mad",
      "cad", "aud", "chf", "inr", "pkr", "\u062F.\u0627", "\u0631.\u0633", "\u062F\u0631\u0647\u0645",
  });
  return tokens;
}

const std::vector<std::u32string>& total_words() {
  static const std::vector<std::u32string> words = fold_all({
      "total", "amount", "balance", "subtotal", "importe", "saldo", "a pagar", "montant", "solde", "a payer",
      "ttc", "المبلغ", "الرصيد", "الاجمالي", "المجموع", "المستحق",
  });
  return words;
}

bool contains_any(std::u32string_view line, const std::vector<std::u32string>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const std::u32string& n) { return line.find(n) != std::u32string_view::npos; });
}

// A digit, "." or ",", exactly two digits, then the end or a non-digit.
bool has_two_decimal_amount(std::u32string_view line) {
  for (size_t i = 0; i + 3 < line.size(); ++i) {
    if (is_ascii_digit(line[i]) && (line[i + 1] == U'.' || line[i + 1] == U',') && is_ascii_digit(line[i + 2]) &&
        is_ascii_digit(line[i + 3]) && (i + 4 == line.size() || !is_ascii_digit(line[i + 4]))) {
      return true;
    }
  }
  return false;
}

bool line_looks_like_money(std::u32string_view line) {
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
    if (k > 0 && w[k - 1] != U' ' && j < h.size() && h[j] == U' ') ++j;
    if (j >= h.size() || h[j] != w[k]) return std::nullopt;
    ++j;
  }
  return j;
}

bool arabic_prefix_before(std::u32string_view h, size_t s) {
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
  return "unreadable";
}

std::string helper_path() {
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

Read extract_isolated(std::string_view bytes, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The helper reads files: the bytes become one, in memory.
  Fd memory(::memfd_create("drawlyne-pdf", MFD_CLOEXEC));
  if (!memory.open() || files::write_all(files::real_io(), memory.get(), bytes) != 0) {
    return Read::of(ReadKind::Unreadable);
  }
  return pdfhelpers::extract(memory.get(), deadline);
}

void stop_helpers() { pdfhelpers::stop_all(); }

Read read_first_pages(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Read::of(ReadKind::Unreadable);
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes) return Read::of(ReadKind::TooBig);
  const auto started = std::chrono::steady_clock::now();
  const FileKey key{st.st_dev, st.st_ino};

  std::promise<Read> promise;
  {
    std::unique_lock lock(in_flight_lock);
    auto it = in_flight.find(key);
    if (it != in_flight.end()) {
      std::shared_future<Read> running = it->second;
      lock.unlock();
      if (running.wait_until(started + kWait) != std::future_status::ready) return Read::of(ReadKind::TooBig);
      return running.get();
    }
    in_flight.emplace(key, promise.get_future().share());
  }

  Read outcome = Read::of(ReadKind::Unreadable);
  try {
    Fd file;
    if (std::optional<Read> failed = open_regular(path, file)) {
      outcome = std::move(*failed);
    } else {
      outcome = pdfhelpers::extract(file.get(), started + kWait);
    }
  } catch (const std::exception&) {
    outcome = Read::of(ReadKind::Unreadable);
  }
  promise.set_value(outcome);
  std::lock_guard lock(in_flight_lock);
  in_flight.erase(key);
  return outcome;
}

std::optional<char32_t> fold_char(char32_t c) {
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
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::u32string folded = fold(piece);
    if (std::all_of(folded.begin(), folded.end(), unicode::is_white_space)) continue;
    if (has_rtl(folded)) lines.emplace_back(folded.rbegin(), folded.rend());
    lines.push_back(std::move(folded));
  }
  return lines;
}

bool word_in_line(std::u32string_view w, std::u32string_view h) {
  if (w.empty()) return false;
  const bool rtl = has_rtl(w);
  for (size_t s = 0; s < h.size(); ++s) {
    std::optional<size_t> end = match_at(w, h, s);
    if (!end) continue;
    size_t j = *end;
    if (j < h.size() && unicode::is_alphanumeric(h[j]) && !(rtl && h[j] == 0x0647)) continue;
    if (s > 0 && unicode::is_alphanumeric(h[s - 1]) && !(rtl && arabic_prefix_before(h, s))) continue;
    return true;
  }
  return false;
}

bool looks_like_money(const std::vector<std::u32string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::u32string& l) { return line_looks_like_money(l); });
}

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
  return {"invoice", "receipt", "statement", "bill", "factura", "recibo", "extracto",
          "facture", "reçu",    "relevé",    "quittance", "فاتورة", "إيصال", "كشف حساب"};
}

}  // namespace drawlyne::pdftext
