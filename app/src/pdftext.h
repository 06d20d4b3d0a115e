#pragma once
// Words in the first pages of a PDF.
//
// The text comes from the helper program drawlyne-pdftext, which parses the
// bytes in a separate, resource-limited process: files in watched folders come
// from anywhere, and a parser crash or a file that makes it spin must cost one
// skipped file, never the application that runs for days. A helper serves
// one file after another (pdfhelpers.h).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drawlyne::pdftext {

/// Files above this many bytes (25 MiB) are not read at all.
inline constexpr uint64_t kMaxBytes = 26'214'400;
/// Only pages 1 and 2 are searched.
inline constexpr int kPages = 2;
/// How long a pass waits for the text of one PDF.
inline constexpr std::chrono::seconds kWait{3};

enum class ReadKind {
  Text,        // `text` holds the extracted text of the first pages
  NoText,      // opened, but the first pages hold no letter or digit
  Locked,      // encrypted, and the empty password does not open it
  TooBig,      // above kMaxBytes, or the text did not arrive within kWait (or ran past 16 MiB)
  Unreadable,  // the file could not be read, did not parse, or the extraction failed
};

/// The outcome of reading one PDF.
struct Read {
  ReadKind kind = ReadKind::Unreadable;
  std::string text;  // only for Text

  static Read of_text(std::string t) { return {ReadKind::Text, std::move(t)}; }
  static Read of(ReadKind k) { return {k, {}}; }
  bool operator==(const Read&) const = default;
};

/// Stable name of a kind, for diagnostics and tests.
std::string_view kind_name(ReadKind kind);

/// What the whole check found for one file.
struct Match {
  enum class Kind { Found, NoMatch, Failed };
  Kind kind = Kind::NoMatch;
  std::string word;  // Found: the word exactly as the rule stores it
  Read failure;      // Failed: why the text was not available (never Text)

  static Match found(std::string w) { return {Kind::Found, std::move(w), {}}; }
  static Match no_match() { return {Kind::NoMatch, {}, {}}; }
  static Match failed(Read r) { return {Kind::Failed, {}, std::move(r)}; }
  bool operator==(const Match&) const = default;
};

/// The check the engine runs for a PDF whose name leaves the decision to its
/// words: the first of `words` (in order) found in the first pages decides.
/// With `money` set (the "collect-money" recipe) the found word counts only
/// when some line also looks like a money amount; otherwise the answer is no
/// match, and later words are not tried.
Match matched_word(const std::string& path, const std::vector<std::string>& words, bool money);

/// Reads the file (links followed) under the size limit and extracts its first
/// pages in a helper process (see pdfhelpers.h), waiting at most kWait; the
/// open file itself is handed to the helper, so its bytes are read once and
/// never copied through a pipe. A second read of a file whose extraction is
/// still running waits for that one instead of starting another.
Read read_first_pages(const std::string& path);

/// Extracts bytes already in memory in a helper process, handed to it as a
/// file in memory, within `wait`. As for files: a helper that does not answer
/// in time is killed and gives TooBig; one that crashes, fails or cannot be
/// started gives Unreadable.
Read extract_isolated(std::string_view bytes, std::chrono::milliseconds wait = kWait);

/// Stops the helper processes kept for the next files; the next file starts
/// one again.
void stop_helpers();

/// Where the helper program is: $DRAWLYNE_PDFTEXT_HELPER when set, else beside
/// the running executable, else where the build put it.
std::string helper_path();

/// Text and words folded to one form for comparison: NFKC, then canonical
/// decomposition, then fold_char on every character.
std::u32string fold(std::string_view text);

/// Drops tatweel and combining marks, turns the no-break spaces into a space,
/// alef and yeh variants into their plain letter, Arabic-Indic digits into
/// ASCII ones, and any other character into the first character of its
/// lower-case mapping.
std::optional<char32_t> fold_char(char32_t c);

/// The folded, non-blank lines of the text in order; a line holding
/// right-to-left characters comes twice, reversed first, so text that the
/// extractor emitted in visual order still matches.
std::vector<std::u32string> search_lines(std::string_view text);

/// True when the folded word occurs in the folded line, whole (no letter or
/// digit right before or after it, save the Arabic prefixes and a trailing
/// heh for Arabic words), with any white-space run matching one space of the
/// word and one stray space tolerated between two of its letters.
bool word_in_line(std::u32string_view word, std::u32string_view line);

/// True when some line holds a currency token and an amount with two
/// decimals, or a total word and a digit.
bool looks_like_money(const std::vector<std::u32string>& lines);

/// The PDF words the invoice recipe ships with.
std::vector<std::string> default_words();

}  // namespace drawlyne::pdftext
