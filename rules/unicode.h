#pragma once
// Unicode helpers shared by every module. All of them take UTF-8 and treat
// invalid sequences as U+FFFD rather than failing, and none depends on the
// process locale.

#include <string>
#include <string_view>
#include <vector>

namespace drawlyne::unicode {

/// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The code points of the text (invalid sequences become U+FFFD).
std::u32string code_points(std::string_view utf8);

/// UTF-8 of the code points; lone surrogates and values past U+10FFFF become U+FFFD.
std::string to_utf8(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

/// Full Unicode lower-case mapping with the root locale (so "İ" gives "i̇" and
/// no Turkish rules ever apply).
std::string to_lower(std::string_view utf8);

/// Every byte below 0x80 (the empty text included).
bool is_ascii(std::string_view s);

/// One or more of the digits 0 to 9 and nothing else.
bool all_ascii_digits(std::string_view s);

/// A to Z turned into a to z; every other byte unchanged.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

bool is_white_space(char32_t cp);  // the White_Space property

/// Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t cp);

/// General category M (Mn, Mc, Me).
bool is_combining_mark(char32_t cp);

/// The first code point of the full lower-case mapping (root locale).
char32_t lower_first(char32_t cp);

/// Normalisation form KC, then canonical decomposition of that result, as code points.
std::u32string nfkc_then_nfd(std::string_view utf8);

/// The text without White_Space characters at either end.
std::string trim(std::string_view utf8);

/// Empty after trimming.
bool is_blank(std::string_view utf8);

}  // namespace drawlyne::unicode
