#pragma once
// The one JSON reader and writer of the program.
//
// `parse` is strict: a key given twice in one object is refused as soon as the
// key is read, whole numbers stay apart from fractions (3.0 and 1e2 are
// fractions), and an integer that fits no 64-bit type is refused. The typed
// readers and the describe functions give the descriptions that reach the user
// inside command errors, in the usual wording ("invalid type: string \"x\",
// expected a sequence").

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/result.h"

namespace drawlyne::jsonio {

/// Objects keep their members in the order read or inserted.
using Value = nlohmann::ordered_json;

/// Deepest nesting `parse` accepts; deeper input is refused, not recursed into.
inline constexpr size_t kMaxDepth = 256;

Result<Value> parse(std::string_view text);

/// Two-space indent, one member or element per line, no final line feed.
/// Invalid UTF-8 inside texts is replaced by U+FFFD; writing never throws.
std::string pretty(const Value& v);
/// The same without white space.
std::string compact(const Value& v);

// -- refusals of `parse`, for readers that work on the parser's events ------

/// A number the parser read as a fraction although written without ".", "e"
/// or "E" is an integer that fits no 64-bit type: its refusal, or none.
std::optional<std::string> integer_out_of_range(std::string_view raw);
/// Binary values, which JSON text cannot hold.
std::string binary_refused();
/// Nesting deeper than kMaxDepth.
std::string too_deep();

// -- descriptions ----------------------------------------------------------

/// What a value is, for "invalid type: ..." texts: null, boolean `true`,
/// integer `5`, floating point `1.5`, string "x", map, sequence.
std::string describe(const Value& found);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
/// `found`, then "expected `a`", "`a` or `b`", or "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected);
std::string invalid_length(size_t n, std::string_view expected);

// -- typed readers ---------------------------------------------------------

Result<std::string> as_string(const Value& v);
Result<bool> as_bool(const Value& v);
/// Whole numbers only; a negative one is an invalid value, a fraction an invalid type.
Result<uint64_t> as_u64(const Value& v);
Result<uint32_t> as_u32(const Value& v);
Result<uint16_t> as_u16(const Value& v);
Result<int64_t> as_i64(const Value& v);
/// Whole numbers and fractions alike.
Result<double> as_f64(const Value& v);
/// A JSON list read element by element with `read` (a typed reader giving
/// `Result<T>`); the first element it refuses fails the whole list, and null
/// or anything else that is no list is refused.
template <class T, class Read>
Result<std::vector<T>> as_list(const Value& v, Read&& read) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Value& e : v) {
    Result<T> r = read(e);
    if (!r.ok()) return fail(r.error());
    out.push_back(std::move(r).value());
  }
  return out;
}

/// A JSON list of texts; null and anything else are refused.
Result<std::vector<std::string>> as_string_list(const Value& v);

std::vector<std::string> to_strings(const Value& list);
Value from_strings(const std::vector<std::string>& list);

}  // namespace drawlyne::jsonio
