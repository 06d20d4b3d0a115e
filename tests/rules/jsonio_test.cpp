/*
 * Tests the JSON reader and writers. parse must refuse repeated keys, integers past 64 bits,
 * malformed text and nesting past kMaxDepth, while keeping integers apart from fractions and
 * members in their written order. pretty and compact must print as shown. describe,
 * unknown_variant, invalid_length and the typed as_ readers must produce messages in the exact
 * wording pinned here.
 */
#include "rules/jsonio.h"

#include <gtest/gtest.h>

namespace drawlyne::jsonio {
namespace {

// A repeat is reported even when nested, and in the third case it comes before the unterminated
// string, so the duplicate error wins over the syntax error.
TEST(JsonParse, RefusesRepeatedKeyAnywhere) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"id":1,"id":[1,2,3]}})", "duplicate field `id`"},
      {R"([{"k":1},{"k":2,"k":"unterminated)", "duplicate field `k`"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The same key in two different objects is fine.
  EXPECT_TRUE(parse(R"([{"k":1},{"k":2}])").ok());
}

// Numbers without a point or exponent stay integers, unsigned when not negative and signed when
// negative; 3.0 and 1e2 become floats, and both 64-bit extremes fit exactly.
TEST(JsonParse, KeepsWholeNumbersApartFromFractions) {
  auto r = parse(R"([3, 3.0, 1e2, -4, 18446744073709551615, -9223372036854775808])");
  ASSERT_TRUE(r.ok()) << r.error();
  const Value& v = *r;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_integer());
  EXPECT_EQ(v[4].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(v[5].get<int64_t>(), INT64_MIN);
}

// One past either extreme must fail with "out of range" instead of turning into a float.
TEST(JsonParse, RefusesIntegersPastSixtyFourBits) {
  for (const char* text : {"18446744073709551616", "[-9223372036854775809]", R"({"n":99999999999999999999999})"}) {
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find("out of range"), std::string::npos) << r.error();
  }
}

TEST(JsonParse, RefusesMalformedAndTooDeepInput) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "[1] x"}) {
    EXPECT_FALSE(parse(text).ok()) << text;
  }
  // Exactly kMaxDepth nested arrays parse; one more level fails.
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(parse(deep).ok());
  std::string fine(kMaxDepth, '[');
  fine += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(fine).ok());
}

// 50000 distinct keys must parse, and a duplicate "k7" appended after all of them must still be
// found.
TEST(JsonParse, ReadsWideObjects) {
  std::string text = "{";
  for (int i = 0; i < 50000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  auto r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 50000u);
  EXPECT_EQ((*r)["k49999"], 49999);
  EXPECT_EQ(parse(text.substr(0, text.size() - 1) + ",\"k7\":0}").error(), "duplicate field `k7`");
}

TEST(JsonParse, KeepsMemberOrder) {
  auto r = parse(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(compact(*r), R"({"z":1,"a":2,"m":3})");
}

// Empty arrays and objects print as [] and {} even in the indented form.
TEST(JsonWrite, PrettyUsesTwoSpacesAndCompactNone) {
  Value v = Value::object();
  v["b"] = Value::array({1, "x"});
  v["a"] = Value::array();
  v["c"] = Value::object();
  EXPECT_EQ(pretty(v), "{\n  \"b\": [\n    1,\n    \"x\"\n  ],\n  \"a\": [],\n  \"c\": {}\n}");
  EXPECT_EQ(compact(v), R"({"b":[1,"x"],"a":[],"c":{}})");
}

// The invalid byte is replaced by the bytes shown rather than making the writer throw.
TEST(JsonWrite, ReplacesInvalidUtf8InsteadOfThrowing) {
  Value v = std::string("a\xff" "b");
  EXPECT_EQ(compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

// Floats always show a fractional part, 3.0 not 3; strings are quoted with inner quotes escaped;
// two variants are joined with "or", three or more with "one of".
TEST(JsonDescribe, UsesTheReadersWording) {
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {Value(nullptr), "null"},
      {Value(true), "boolean `true`"},
      {Value(5u), "integer `5`"},
      {Value(-3), "integer `-3`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(3.0), "floating point `3.0`"},
      {Value("x\"y"), "string \"x\\\"y\""},
      {Value::object(), "map"},
      {Value::array(), "sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.v), c.text);
  EXPECT_EQ(unknown_variant("x", {"watch", "manual"}), "unknown variant `x`, expected `watch` or `manual`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(invalid_length(2, "struct Rule with 10 elements"), "invalid length 2, expected struct Rule with 10 elements");
}

// Range failures say "invalid value" and type failures "invalid type"; a float is refused as u64
// even when it is whole, as 3.0 is.
TEST(JsonTyped, NumbersByRange) {
  EXPECT_EQ(*as_u64(Value(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(as_u64(Value(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(as_u64(Value(3.0)).error(), "invalid type: floating point `3.0`, expected u64");
  EXPECT_EQ(as_u16(Value(70000u)).error(), "invalid value: integer `70000`, expected u16");
  // A value built in memory holds a whole number signed even when it is not negative.
  EXPECT_EQ(*as_u64(Value(INT64_MAX)), uint64_t{INT64_MAX});
  EXPECT_EQ(*as_u16(Value(7)), 7);
  EXPECT_EQ(as_u16(Value(70000)).error(), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(*as_u16(Value(65535u)), 65535);
  EXPECT_EQ(*as_i64(Value(-7)), -7);
  EXPECT_FALSE(as_i64(Value(UINT64_MAX)).ok());
  EXPECT_EQ(as_string_list(Value(nullptr)).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ(as_string_list(parse(R"(["a",1])").value()).error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace drawlyne::jsonio
