/*
 * Checks the text helpers that matching relies on: ASCII detection, full lower-casing that ignores
 * the process locale, trimming by the White_Space property, lossy UTF-8 decoding and encoding,
 * ASCII-only folding, character properties, and compatibility-then-canonical decomposition.
 * Expected texts are written as UTF-8 byte escapes.
 */
#include "rules/unicode.h"

#include <clocale>

#include <gtest/gtest.h>

namespace drawlyne::unicode {
namespace {

// A high byte at each of the 20 positions must be found, covering both ends and everything
// between; 0x7f still counts as ASCII.
TEST(Unicode, AsciiIsToldWhereverAHighByteFalls) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii(std::string(40, '\x7f')));
  for (size_t at = 0; at < 20; ++at) {
    std::string s(20, 'a');
    s[at] = '\x80';
    EXPECT_FALSE(is_ascii(s)) << at;
  }
}

TEST(Unicode, LowerCaseIsFullAndLocaleFree) {
  // A Turkish process locale must not change the mapping.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"REPORT.PDF", "report.pdf"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},           // Été
      {"I", "i"},                                            // not dotless ı
      {"\xC4\xB0", "i\xCC\x87"},                             // İ -> i + combining dot: full mapping
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},              // ΣΑ
      {"\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A"},  // Arabic has no case
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  std::setlocale(LC_ALL, "C");
}

TEST(Unicode, TrimsByWhiteSpaceProperty) {
  // Only leading and trailing white space goes; the space inside the text stays.
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  EXPECT_TRUE(is_blank(" \xE2\x80\xA8\t"));
  // The empty text counts as blank; a dot among spaces does not.
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Unicode, DecodesLossily) {
  EXPECT_EQ(decode_lossy("ok"), "ok");
  // A lead byte with nothing after it at the end is replaced rather than dropped, while valid text
  // passes unchanged.
  EXPECT_EQ(decode_lossy("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(code_points("a\xF0\x9F\x98\x80"), (std::u32string{U'a', 0x1F600}));
  // A lone surrogate code point is encoded as the same replacement bytes that decode_lossy
  // produces for bad input.
  EXPECT_EQ(to_utf8(std::u32string{0x1F600, 0xD800}), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Unicode, AsciiFoldingTouchesOnlyAToZ) {
  EXPECT_EQ(ascii_lower("PDF\xC3\x89"), "pdf\xC3\x89");
  EXPECT_TRUE(ascii_iequals("WebLoc", "webloc"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

TEST(Unicode, CharacterProperties) {
  // Letters and numbers from several scripts count as alphanumeric. Spaces, punctuation, marks and
  // the other listed code points do not.
  for (char32_t c : {U'a', U'Z', U'7', char32_t{0x00E9}, char32_t{0x0641}, char32_t{0x0663}, char32_t{0x00BD},
                     char32_t{0x2167}, char32_t{0x4E2D}, char32_t{0x0640}}) {
    EXPECT_TRUE(is_alphanumeric(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U' ', U'.', U'$', char32_t{0x0301}, char32_t{0x202B}, char32_t{0x066B}}) {
    EXPECT_FALSE(is_alphanumeric(c)) << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_TRUE(is_combining_mark(0x0301));
  EXPECT_TRUE(is_combining_mark(0x064E));  // Arabic fatha
  EXPECT_TRUE(is_combining_mark(0x0903));  // a spacing mark (Mc)
  EXPECT_FALSE(is_combining_mark(0x0640));
  EXPECT_FALSE(is_combining_mark(U'a'));
  // lower_first gives the first code point of the full lower-case mapping and leaves caseless
  // characters unchanged.
  EXPECT_EQ(lower_first(U'Q'), U'q');
  EXPECT_EQ(lower_first(0x0130), U'i');  // full mapping "i" + U+0307
  EXPECT_EQ(lower_first(0x03A3), 0x03C3);
  EXPECT_EQ(lower_first(0x0627), 0x0627);
}

TEST(Unicode, CompatibilityThenCanonicalDecomposition) {
  // Results are code points, so decomposed output is compared as u32string values.
  EXPECT_EQ(nfkc_then_nfd("\xC3\xA9"), (std::u32string{U'e', 0x0301}));                 // é
  EXPECT_EQ(nfkc_then_nfd("\xEF\xAC\x81"), U"fi");                                     // ligature
  EXPECT_EQ(nfkc_then_nfd("\xEF\xBC\xA1\xC2\xA0"), U"A ");                           // full-width A, no-break space
  EXPECT_EQ(nfkc_then_nfd("\xEF\xBB\xB7"), (std::u32string{0x0644, 0x0627, 0x0654}));  // lam-alef-hamza ligature
}

}  // namespace
}  // namespace drawlyne::unicode
