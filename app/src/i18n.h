#pragma once
// Texts in the interface language.
//
// A text is found by its dotted key ("pill.moved_one.title") in the interface
// language, else in English, else the key itself stands for it: no lookup ever
// fails. The four string tables are compiled into the program from
// app/src/i18n/<code>.json and parsed once, on first use; after that every
// lookup is safe from any thread without locking.
//
// The language choice is one process-wide value behind a reader-writer lock.
// It starts empty, which reads as "system": the interface follows the system
// locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, read afresh at every call) until
// a choice is stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/result.h"

namespace drawlyne::i18n {

/// Placeholder values in order; the first pair with a name wins.
using Values = std::vector<std::pair<std::string, std::string>>;

// -- language choice ------------------------------------------------------------

/// True exactly for "en", "ar", "es", "fr" and "system" (case-sensitive).
bool is_choice(std::string_view value);

/// Stores the choice as given, without checking it; callers that take it from
/// a user check it with `is_choice` first.
void set_choice(std::string_view value);

/// The stored choice when `is_choice` accepts it, otherwise "system".
std::string choice();

/// The language code for a choice: "system" takes the locale (or "en" when
/// there is none) cut before its first '_' or '-' and ASCII-lower-cased; any
/// other choice is taken as it stands. "ar", "es" and "fr" map to themselves,
/// everything else (the empty choice included) to "en".
std::string_view resolve(std::string_view choice, std::optional<std::string_view> locale);

/// The system's preferred locale identifier (such as "fr_FR"), or none: the
/// first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG, whichever is first
/// set and not empty, without its ".codeset" and "@modifier". "C" and "POSIX"
/// mean none.
std::optional<std::string> system_locale();

/// `resolve` of "system" and the system locale.
std::string_view system_language();

/// The code in force: the system language when the choice is "system",
/// otherwise the chosen code.
std::string_view interface_language();

// -- lookup -----------------------------------------------------------------------

/// The key's text in that language, else in English, else the key itself.
std::string t_in(std::string_view code, std::string_view key);

/// `t_in` in the interface language.
std::string t(std::string_view key);

/// Replaces each "{name}" that has a value; placeholders without one, unclosed
/// braces and everything else stay exactly as written. Doubled braces are no
/// escape: "{{n}}" with n = 5 gives "{5}". Values go in exactly as given; the
/// texts meant to be shown are filled through `tv` and `tp`, which isolate them.
std::string fill(std::string_view templ, const Values& values);

/// True for the languages written right to left ("ar").
bool right_to_left(std::string_view code);

/// A value as it sits inside a shown text, in every language: between U+2068
/// (first-strong isolate) and U+2069 (pop directional isolate), so a file
/// name, a pattern, a count or a name keeps its own direction and order inside
/// the sentence (an Arabic word in an English sentence as much as a Latin name
/// in an Arabic one). Empty, and a value that already holds an isolate (a text
/// composed from isolated values, or `isolate_ltr`), are unchanged. Never for
/// texts that are not shown: names on disk, stored destinations, the logbook
/// and the tray's fixed labels are built from `t_in` alone.
std::string isolate(std::string_view value);

/// A path, a date or a year and month as it sits inside a shown text: between
/// U+2066 (left-to-right isolate) and U+2069, one unit read left to right in a
/// sentence of any direction; empty and already isolated values as `isolate`.
std::string isolate_ltr(std::string_view value);

/// The text with every directional isolate (U+2066 to U+2069) taken out: a
/// sentence for standard error, which a terminal shows as it is.
std::string without_isolates(std::string_view text);

/// `fill` of `t` of the key, every value isolated (`isolate`).
std::string tv(std::string_view key, const Values& values);

/// The plural category of n in a language: "zero", "one", "two", "few",
/// "many" or "other". Never "many" for Spanish or French: those forms are
/// there for the pages, which use the platform's rules.
std::string_view plural_category(std::string_view code, uint64_t n);

/// The plural form "<key>.<category>" of n in the interface language, or
/// "<key>.other" when that language's own table lacks the form, filled with
/// n as "{n}" followed by the caller's values, all isolated as `tv` does.
std::string tp(std::string_view key, uint64_t n, const Values& values = {});

/// Shown values joined for a sentence of the interface language, as the
/// window's list formatter joins them: none gives the empty text, one that
/// value; more are joined by ", " and then "list.and" before the last, except
/// in Arabic, where "list.and" joins each pair; Spanish takes "e" for "y"
/// before a value that starts with "i" or "hi" (not "hia", "hie"). Each value is
/// isolated on its own, so every reader meets them in their order.
std::string and_list(const std::vector<std::string>& items);

/// The display name of a rule: a shipped recipe's stored English name (also
/// "Create My Own" followed by a space and a number) in the interface
/// language; any other name unchanged.
std::string recipe_name(std::string_view stored_name);

// -- the tables themselves --------------------------------------------------------

namespace tables {

/// One embedded table text, as compiled in from app/src/i18n/<code>.json.
struct Source {
  std::string_view code;
  std::string_view text;
};

/// The embedded tables in the order en, ar, es, fr; a language without a
/// file is absent. Defined in the source generated at build time.
std::span<const Source> embedded();

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
using Tables = std::unordered_map<std::string, Table, Hash, std::equal_to<>>;

/// One table text: a single JSON object whose values are all texts. The error
/// names the file: "src/i18n/<code>.json is not a flat table: <why>".
Result<Table> parse(std::string_view code, std::string_view text);

/// Every source parsed; a source that is not a flat table stops the process
/// with the error of `parse`.
Tables build(std::span<const Source> sources);

/// The tables of the embedded sources, built on first use (once, whichever
/// thread asks first; the others wait) and read-only afterwards.
const Tables& TABLES();

/// `t_in` against given tables.
std::string text_in(const Tables& tables, std::string_view code, std::string_view key);

/// The key `tp` looks up for n in that language of the given tables.
std::string plural_key(const Tables& tables, std::string_view code, std::string_view key, uint64_t n);

}  // namespace tables

}  // namespace drawlyne::i18n
