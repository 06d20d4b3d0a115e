/*
 * Converts between UTF-8 bytes and code points and classifies, case-maps, normalises and trims
 * text on top of ICU. Ill-formed input is never an error: the private decoder next() turns it into
 * U+FFFD. code_points, decode_lossy, trim and is_blank all decode through next(). append_utf8 is
 * the only encoder, and to_utf8 and decode_lossy both use it. ASCII input takes shortcuts that
 * skip ICU in to_lower, is_alphanumeric and lower_first. No state is shared between calls; the
 * normalizer instances are fetched on each call.
 */
#include "rules/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ustring.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace drawlyne::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at i, advancing i; invalid input yields U+FFFD and
// skips the maximal ill-formed subpart, as ICU does.
char32_t next(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  // U8_NEXT moves pos past at least one byte even for an ill-formed sequence, so every caller's
  // loop makes progress.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  // A negative c marks an ill-formed sequence.
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// Only A to Z change, and bytes of 0x80 or more pass through, so multi-byte UTF-8 sequences are
// never altered.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  // Lone surrogates and values past U+10FFFF are encoded as U+FFFD, so the output is always
  // well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  // Stop at U+FFFD only when the input did not spell it.
  size_t i = 0;
  while (i < s.size()) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    // A literal U+FFFD in the input decodes to 0xFFFD, not a negative value, so it counts as
    // valid.
    if (c < 0) return false;
    i = static_cast<size_t>(pos);
  }
  return true;
}

std::string decode_lossy(std::string_view s) {
  // Valid input is returned as it stands, which skips decoding and re-encoding.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) append_utf8(out, next(s, i));
  return out;
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_ascii(std::string_view s) {
  // Eight bytes at a time: paths are long, and most are plain.
  size_t i = 0;
  // The mask tests the top bit of all eight bytes at once, and the loop condition cannot underflow
  // because i never exceeds the size.
  for (; s.size() - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080u) != 0) return false;
  }
  // The last zero to seven bytes are checked one at a time. Empty text gives true.
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool all_ascii_digits(std::string_view s) {
  // Empty text is false, and digits from other scripts fail.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string to_lower(std::string_view s) {
  // The ASCII result equals ICU's result for such text, so the conversion is skipped.
  if (is_ascii(s)) return ascii_lower(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The four-iterator form returns false when the lengths differ. Bytes outside A to Z must match
  // exactly.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  // OR-ing 0x20 folds upper case onto lower: 'G' (0x47) becomes 0x67 'g', while '@' (0x40) becomes
  // 0x60, which is outside a to z.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_combining_mark(char32_t cp) {
  // Code points below U+0300 are answered without a category lookup.
  return cp >= 0x300 && (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0;
}

char32_t lower_first(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  UChar in[2];
  int32_t in_len = 0;
  UBool error = false;
  // The error flag is set for values past U+10FFFF, and the input is then returned unchanged.
  U16_APPEND(in, in_len, 2, static_cast<UChar32>(cp), error);
  if (error) return cp;
  // A full mapping is at most three code points long.
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  // A mapping can lengthen the text: per the header, İ maps to i plus U+0307, and only the first
  // code point, i, is returned.
  int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
  // On failure or an empty mapping, the input code point is returned.
  if (U_FAILURE(status) || out_len <= 0) return cp;
  UChar32 first;
  int32_t i = 0;
  U16_NEXT(out, i, out_len, first);
  return static_cast<char32_t>(first);
}

std::u32string nfkc_then_nfd(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* kc = icu::Normalizer2::getNFKCInstance(status);
  const icu::Normalizer2* d = icu::Normalizer2::getNFDInstance(status);
  // Both getters share status, so a failure in either one falls back to plain decoding.
  if (U_FAILURE(status)) return code_points(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // NFKC folds compatibility forms, and NFD then splits base letters from marks. For example,
  // U+00E9 becomes e followed by U+0301.
  icu::UnicodeString composed = kc->normalize(u, status);
  icu::UnicodeString decomposed = d->normalize(composed, status);
  if (U_FAILURE(status)) return code_points(s);
  std::u32string out;
  out.reserve(static_cast<size_t>(decomposed.length()));
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // Each step advances by one or two UTF-16 units, so the index always lands on the start of a
    // code point.
    i += U16_LENGTH(c);
  }
  return out;
}

std::string trim(std::string_view s) {
  std::u32string cps = code_points(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  // Re-slice the original bytes when the input was valid, so nothing else changes.
  if (is_valid_utf8(s)) {
    // For valid input, each next() call steps over exactly one entry of cps, so b and e convert to
    // byte offsets.
    size_t i = 0, start = 0, idx = 0;
    while (idx < b) { next(s, i); ++idx; }
    start = i;
    while (idx < e) { next(s, i); ++idx; }
    return std::string(s.substr(start, i - start));
  }
  // Invalid input is re-encoded, so the result carries U+FFFD in place of bad bytes.
  return to_utf8(std::u32string_view(cps).substr(b, e - b));
}

bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Empty text is blank.
    if (!is_white_space(next(s, i))) return false;
  }
  return true;
}

}  // namespace drawlyne::unicode
