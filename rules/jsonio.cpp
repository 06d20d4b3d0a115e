/*
 * Parses JSON through the library's event interface into an ordered tree, and words the errors
 * that reach the user. StrictBuilder keeps a stack of open containers: each event places its value
 * into the top frame, or at the root. The first refusal stores its message and returns false,
 * which stops the parser. The typed readers turn a value into a C++ type, or fail with the shared
 * invalid_type and invalid_value wording.
 */
#include "rules/jsonio.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace drawlyne::jsonio {

namespace {

// Builds the tree itself so that it can refuse a repeated key before its
// value is read and an integer that overflowed into a fraction.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  // The finished tree, meaningful only when sax_parse returned true.
  Value root;
  // Set before a handler returns false; when it stays empty, parse falls back to "invalid JSON".
  std::string error;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(number_integer_t n) { return put(Value(n)); }
  bool number_unsigned(number_unsigned_t n) { return put(Value(n)); }
  // An integer literal too large for 64 bits reaches this handler as a float, with its written
  // text in raw. So "99999999999999999999" is refused, while "1e30" stays a fraction.
  bool number_float(number_float_t f, const string_t& raw) {
    if (auto refused = integer_out_of_range(raw)) {
      error = std::move(*refused);
      return false;
    }
    return put(Value(f));
  }
  bool string(string_t& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) {
    error = binary_refused();
    return false;
  }
  bool start_object(size_t) { return open(Value::object()); }
  // Each key of the open object is remembered in its frame, so a repeat is refused before its
  // value is read. The accepted key waits in the frame until place appends the value.
  bool key(string_t& k) {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) {
      error = duplicate_field(k);
      return false;
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() {
    // Only the frame is popped: open placed the container in its parent before filling it.
    stack_.pop_back();
    return true;
  }
  bool start_array(size_t) { return open(Value::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) what = what.substr(p + 2);
    error = what;
    return false;
  }

 private:
  // One open container: where it sits in the tree, the keys seen so far, and the key awaiting its
  // value. The pointer stays valid because a container's parent gets no new element while that
  // container is open.
  struct Frame {
    Value* v;
    std::unordered_set<std::string> keys;
    std::string key;
  };
  std::vector<Frame> stack_;

  // Places a value into the open container (or at the root); returns where it went.
  Value* place(Value&& v) {
    // No open container means this is the top-level value.
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.v->is_array()) {
      f.v->push_back(std::move(v));
      return &f.v->back();
    }
    // The key is known to be new, so append without the map's own linear
    // search for it (which made wide objects quadratic).
    auto& members = static_cast<Value::object_t::Container&>(f.v->get_ref<Value::object_t&>());
    members.emplace_back(std::move(f.key), std::move(v));
    return &members.back().second;
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Value&& v) {
    // Depth counts open containers: with 256 already open, the next "[" or "{" is refused before
    // anything is placed.
    if (stack_.size() >= kMaxDepth) {
      error = too_deep();
      return false;
    }
    Value* p = place(std::move(v));
    // The frame is pushed only after placing, so it points at the container in its final place.
    stack_.push_back(Frame{p, {}, {}});
    return true;
  }
};

// A whole float below 1e16 prints with ".0", so 3.0 is described as floating point `3.0` rather
// than as an integer. Other floats use to_chars' shortest round-trip form, e.g. 1.5.
std::string format_float(double f) {
  if (std::isfinite(f) && f == std::floor(f) && std::fabs(f) < 1e16) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed, 0);
    return std::string(buf, r.ptr) + ".0";
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

// Checks the value against T's maximum: 70000 read as u16 exceeds 65535 and is an invalid value. A
// fraction or a text is an invalid type.
template <class T>
Result<T> as_unsigned(const Value& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max()) return fail(invalid_value(v, name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    // `parse` stores every non-negative whole number unsigned, but a value
    // built in memory (`Value(30)`) holds it signed.
    const int64_t n = v.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<T>::max()) return fail(invalid_value(v, name));
    return static_cast<T>(n);
  }
  return fail(invalid_type(v, name));
}

}  // namespace

// A ".", "e" or "E" marks a written fraction, which is kept; without one, the float came from an
// overflowing integer literal.
std::optional<std::string> integer_out_of_range(std::string_view raw) {
  if (raw.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  return "number out of range: " + std::string(raw);
}

std::string binary_refused() { return "binary values are not JSON"; }

std::string too_deep() { return "nesting deeper than " + std::to_string(kMaxDepth) + " levels"; }

Result<Value> parse(std::string_view text) {
  StrictBuilder b;
  // The final true makes the parser require that the input ends after the value.
  bool ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.root);
}

std::string pretty(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }

std::string compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

// Strings go through compact, so their quotes and escapes appear as in JSON text. Floats go
// through format_float.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Value::value_t::string:
      return "string " + compact(v);
    case Value::value_t::object:
      return "map";
    case Value::value_t::array:
      return "sequence";
    // Any remaining type, such as binary, reads as "value".
    default:
      return "value";
  }
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected) {
  return unknown_variant(found, std::span<const std::string_view>(expected.begin(), expected.size()));
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  const size_t n = expected.size();
  // With no variants there is nothing to list, so the message gets a wording of its own.
  if (n == 0) return "unknown variant `" + std::string(found) + "`, there are no variants";
  if (n == 1) return out + quoted(expected[0]);
  if (n == 2) return out + quoted(expected[0]) + " or " + quoted(expected[1]);
  out += "one of ";
  bool first = true;
  for (std::string_view e : expected) {
    if (!first) out += ", ";
    out += quoted(e);
    first = false;
  }
  return out;
}

std::string invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Result<std::string> as_string(const Value& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> as_bool(const Value& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<uint64_t> as_u64(const Value& v) { return as_unsigned<uint64_t>(v, "u64"); }
Result<uint32_t> as_u32(const Value& v) { return as_unsigned<uint32_t>(v, "u32"); }
Result<uint16_t> as_u16(const Value& v) { return as_unsigned<uint16_t>(v, "u16"); }

Result<int64_t> as_i64(const Value& v) {
  // is_number_integer is true for unsigned values as well, so they are left out here and
  // range-checked below against int64's maximum.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail(invalid_value(v, "i64"));
    return static_cast<int64_t>(n);
  }
  return fail(invalid_type(v, "i64"));
}

Result<double> as_f64(const Value& v) {
  // Integers are converted to double, so whole numbers beyond 2^53 may lose precision.
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::vector<std::string>> as_string_list(const Value& v) { return as_list<std::string>(v, as_string); }

std::vector<std::string> to_strings(const Value& list) {
  std::vector<std::string> out;
  // Expects every element to be a string: unlike as_string_list, get throws on any other element
  // instead of returning a refusal.
  for (const Value& e : list) out.push_back(e.get<std::string>());
  return out;
}

Value from_strings(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

}  // namespace drawlyne::jsonio
