#include "app/src/model.h"

namespace drawlyne {

// ---- configuration --------------------------------------------------------

// ---- logbook record -------------------------------------------------------

namespace {

// Field numbers in key order; the positional form uses the same order.
enum EntryField : int { kId, kTs, kRule, kKind, kFrom, kTo, kUndone, kRedone, kPurged, kRun, kWhy, kFieldCount };
constexpr int kRequiredFields = 6;
constexpr std::string_view kEntryKeys[kFieldCount] = {"id",     "ts",     "rule",   "kind", "from", "to",
                                                       "undone", "redone", "purged", "run",  "why"};

int entry_field(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kEntryKeys[i] == key) return i;
  }
  return -1;
}

// Fills an entry straight from the parser's events, so a logbook line costs no
// tree. Values of unknown keys are walked over but still held to the strict
// reader's rules (no key twice, no integer past 64 bits, bounded nesting).
class EntryReader {
 public:
  using number_integer_t = jsonio::Value::number_integer_t;
  using number_unsigned_t = jsonio::Value::number_unsigned_t;
  using number_float_t = jsonio::Value::number_float_t;
  using string_t = jsonio::Value::string_t;
  using binary_t = jsonio::Value::binary_t;

  UndoEntry entry;
  std::string error;

  bool null() { return scalar(jsonio::Value(nullptr)); }
  bool boolean(bool b) {
    const int f = field();
    bool* slot = f == kUndone ? &entry.undone : f == kRedone ? &entry.redone : f == kPurged ? &entry.purged : nullptr;
    if (slot == nullptr) return other(jsonio::Value(b), f);
    *slot = b;
    return true;
  }
  bool number_integer(number_integer_t n) {
    const int f = field();
    if (f == kTs) {
      entry.ts = n;
      return true;
    }
    return other(jsonio::Value(n), f);
  }
  bool number_unsigned(number_unsigned_t n) {
    const int f = field();
    if (f == kTs && n <= static_cast<number_unsigned_t>(INT64_MAX)) {
      entry.ts = static_cast<int64_t>(n);
      return true;
    }
    if (f == kTs) return refuse(jsonio::invalid_value(jsonio::Value(n), "i64"));
    return other(jsonio::Value(n), f);
  }
  bool number_float(number_float_t x, const string_t& raw) {
    if (raw.find_first_of(".eE") == string_t::npos) return refuse("number out of range: " + raw);
    return other(jsonio::Value(x), field());
  }
  bool string(string_t& s) {
    const int f = field();
    std::string* slot = text_slot(f);
    if (slot == nullptr) return other(jsonio::Value(s), f);
    *slot = std::move(s);
    return true;
  }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(size_t) {
    if (depth_ == 0) {
      positional_ = false;
      objects_.emplace_back();
      return open(true);
    }
    if (!container_value(true)) return false;
    objects_.emplace_back();
    return open(true);
  }
  bool key(string_t& k) {
    std::vector<std::string>& keys = objects_.back();
    if (depth_ == 1) {
      key_field_ = entry_field(k);
      if (key_field_ >= 0) {
        if (seen_ & (1u << key_field_)) return refuse(jsonio::duplicate_field(k));
        seen_ |= 1u << key_field_;
        return true;
      }
    }
    for (const std::string& seen : keys) {
      if (seen == k) return refuse(jsonio::duplicate_field(k));
    }
    keys.push_back(std::move(k));
    return true;
  }
  bool end_object() {
    objects_.pop_back();
    return close();
  }
  bool start_array(size_t) {
    if (depth_ == 0) {
      positional_ = true;
      return open(false);
    }
    if (!container_value(false)) return false;
    return open(false);
  }
  bool end_array() { return close(); }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) what = what.substr(p + 2);
    return refuse(what);
  }

 private:
  static constexpr int kSkip = -1;  // inside a value this reader does not keep
  static constexpr int kBad = -2;   // no field: a bare value, or past the eleventh element

  int depth_ = 0;
  bool positional_ = false;
  int next_index_ = 0;  // positional form: the next element's field
  int key_field_ = kSkip;
  uint32_t seen_ = 0;
  std::vector<bool> kinds_;                      // open containers: true for objects
  std::vector<std::vector<std::string>> objects_;  // keys read in each open object

  bool refuse(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  // The field that the value now read belongs to.
  int field() {
    if (depth_ == 0) return kBad;
    if (depth_ > 1) return kSkip;
    if (!positional_) return key_field_;
    const int f = next_index_++;
    if (f >= kFieldCount) {
      refuse(jsonio::invalid_length(static_cast<size_t>(f) + 1, "at most 11 elements"));
      return kBad;
    }
    seen_ |= 1u << f;
    return f;
  }

  std::string* text_slot(int f) {
    switch (f) {
      case kId: return &entry.id;
      case kRule: return &entry.rule;
      case kKind: return &entry.kind;
      case kFrom: return &entry.from;
      case kTo: return &entry.to;
      case kRun: return &entry.run;
      case kWhy: return &entry.why;
      default: return nullptr;
    }
  }

  static std::string_view expected(int f) {
    if (f == kTs) return "i64";
    if (f >= kUndone && f <= kPurged) return "a boolean";
    return "a string";
  }

  bool wrong(const jsonio::Value& found, int f) {
    if (f == kBad) return refuse(jsonio::invalid_type(found, "a logbook entry"));
    return refuse(jsonio::invalid_type(found, expected(f)));
  }

  // A value that no field of its type takes: fine only where it is skipped.
  bool other(const jsonio::Value& found, int f) { return f == kSkip ? true : wrong(found, f); }
  bool scalar(const jsonio::Value& found) { return other(found, field()); }

  bool container_value(bool object) {
    const int f = field();
    if (f == kSkip) return true;
    return wrong(object ? jsonio::Value::object() : jsonio::Value::array(), f);
  }

  bool open(bool object) {
    if (static_cast<size_t>(depth_) >= jsonio::kMaxDepth) {
      return refuse("nesting deeper than " + std::to_string(jsonio::kMaxDepth) + " levels");
    }
    kinds_.push_back(object);
    ++depth_;
    return true;
  }

  bool close() {
    kinds_.pop_back();
    if (--depth_ > 0) return true;
    if (positional_ && next_index_ < kRequiredFields) {
      return refuse(jsonio::invalid_length(static_cast<size_t>(next_index_), "at least 6 elements"));
    }
    for (int f = 0; f < kRequiredFields; ++f) {
      if (!(seen_ & (1u << f))) return refuse(jsonio::missing_field(kEntryKeys[f]));
    }
    return true;
  }
};

}  // namespace

jsonio::Value UndoEntry::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["id"] = id;
  v["ts"] = ts;
  v["rule"] = rule;
  v["kind"] = kind;
  v["from"] = from;
  v["to"] = to;
  v["undone"] = undone;
  v["redone"] = redone;
  v["purged"] = purged;
  if (!run.empty()) v["run"] = run;
  if (!why.empty()) v["why"] = why;
  return v;
}

std::string UndoEntry::serialize() const { return jsonio::compact(to_json()); }

Result<UndoEntry> UndoEntry::parse(std::string_view line) {
  EntryReader reader;
  const bool ok = jsonio::Value::sax_parse(line.data(), line.data() + line.size(), &reader,
                                          nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  return std::move(reader.entry);
}

}  // namespace drawlyne
